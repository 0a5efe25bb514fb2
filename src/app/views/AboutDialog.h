#pragma once
// "About Vantrel": the name, the version, the licence and the project's page.
#include <QDialog>

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};
