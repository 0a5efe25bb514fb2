#pragma once
// Adopting a program the user picked, once it has shown that it runs. The latest choice
// wins; owned by EngineManager, which shows its outcome.
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class ManualChoice : public QObject {
    Q_OBJECT
public:
    explicit ManualChoice(QObject *parent = nullptr);

    // Checks the program at `path` (nothing for an empty path: the dialog was closed).
    QCoro::Task<> choose(QString path);

signals:
    // The program runs and is now the stored manual choice.
    void chosen(const QString &program, const QString &version);
    void failed(const QString &sentence);

private:
    quint64 serial_ = 0; // the latest choice wins
};
