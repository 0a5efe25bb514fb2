#pragma once
// "About Vantrel": the name, the version, what it does (and, for a server elsewhere, where
// the messages go), the licence and the project's page.
#include <QDialog>

class EngineManager;
class QLabel;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(const EngineManager &engine, QWidget *parent = nullptr);

private:
    void syncWhat();

    const EngineManager &engine_;
    QLabel *what_;
};
