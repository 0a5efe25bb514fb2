#pragma once
// This computer's memory, which the model library rates the models against. The product
// reads the real figure at start; tests and screenshots set their own.
#include <QObject>

class MachineMemory : public QObject {
    Q_OBJECT
public:
    explicit MachineMemory(QObject *parent = nullptr);

    quint64 bytes() const { return bytes_; }
    void setBytes(quint64 bytes);

    static quint64 physical();

signals:
    void changed();

private:
    quint64 bytes_ = 0;
};
