#pragma once
// Holds the first-run guide's place until the guide exists: a welcome and a way past it.
#include <QWidget>

class GuidePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit GuidePlaceholder(QWidget *parent = nullptr);

signals:
    // The person is done with the guide; "guideDone" becomes true.
    void finished();
};
