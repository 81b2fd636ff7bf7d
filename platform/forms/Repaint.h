#pragma once

namespace forms {

// Repaints every visible window now from what its widgets hold (a PaintBox's canvas
// included), synchronously and without dispatching any event: no input, no timer, no
// call runs. For a program that may not dispatch for a while but should not leave its
// windows frozen. Does nothing without a QApplication.
void repaintWindows();

} // namespace forms
