#pragma once
// What the focus brings with it, in every window of the application: a widget that takes
// the focus from the keyboard (or from code) is scrolled into view in each scroll area
// around it, and a flat push button, which the style draws with no focus look at all, gets
// a ring. Any other widget asks for the ring with the property "focusRing" set to true.
namespace FocusFollow {

// Once per application; later calls do nothing.
void install();

} // namespace FocusFollow
