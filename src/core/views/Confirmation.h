#pragma once
// The question a destructive action asks first: a window-modal warning with the action and a
// button that keeps things as they are, the default and the Escape key.
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace Confirmation {

struct Texts {
    QString objectName; // of the box; its buttons are named `action` and `keep` below
    QString question;   // the title and the main text
    QString detail;
    QString action;
    QString actionObjectName;
    QString keep;
    QString keepObjectName;
    bool wide = false; // wide enough that a longer detail reads in two lines, not five
};

// Opens the box with open() and calls `finished` once, with whether the action was chosen.
// The box deletes itself when closed.
QMessageBox *ask(QWidget *parent, const Texts &texts, std::function<void(bool)> finished);

} // namespace Confirmation
