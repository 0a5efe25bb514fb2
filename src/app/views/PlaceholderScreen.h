#pragma once
// A quiet stand-in for a screen that is not built yet: a title and one line.
#include <QWidget>

class QVBoxLayout;

class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    PlaceholderScreen(const QString &title, const QString &text, QWidget *parent = nullptr);
};
