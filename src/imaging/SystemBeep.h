// The system beep, sounded when a set of adjustments cannot be saved.
#pragma once

#include <functional>

namespace imaging {

// Sounds the system beep (QApplication::beep); without a widget application
// there is nothing to sound it with and nothing happens.
void systemBeep();

// Replaces what systemBeep does (tests count beeps with it); an empty
// handler restores the system beep. Gives the previous handler. Main thread.
using BeepHandler = std::function<void()>;
BeepHandler setBeepHandler(BeepHandler handler);

} // namespace imaging
