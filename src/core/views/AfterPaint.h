#pragma once
// Work that can wait until something is on screen.
#include <functional>

class QWidget;

namespace AfterPaint {

// Runs `then` once, soon after the first paint of `widget` or of any widget inside it has
// been handled; never if the widget goes first.
void run(QWidget *widget, std::function<void()> then);

} // namespace AfterPaint
