#pragma once
// A combo box that a screen reader names by its accessible name (its label), with the
// chosen entry as its value. Qt's own interface on Linux gives the chosen entry as the
// name, so a reader would say "4096 tokens" where the label says "Context length".
#include <QComboBox>

class NamedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit NamedComboBox(QWidget *parent = nullptr);
};
