// Which back-end shows the windows of a program. Tests get the headless one (their session
// installs it); a program gets the X11 one when it is asked for:
//   $VESK_BACKEND  "x11" or "headless"; when unset, the program's own setting decides.
//   $DISPLAY       the X server ("x11" without a display stays headless, with a line in
//                  the log).
#pragma once

#include <string>

#include "platform/windows/backend.h"

namespace vesk::x11 {

enum class BackendKind { Headless, X11 };

// The choice from the setting ("x11", "headless" or empty), $VESK_BACKEND's value and
// $DISPLAY's value (nulls: unset). An unknown name chooses headless; *why says what was not
// understood or missing (empty when nothing was).
BackendKind ChooseBackend(const char* setting, const char* envBackend, const char* envDisplay,
                          std::string* why);

// The back-end the environment and `setting` ask for, opened once and kept until the process
// ends; nullptr for headless (also when the X server does not answer: a line in the log
// says why). Later calls answer the first call's result.
windows::Backend* ConfiguredBackend(const char* setting = nullptr);

}  // namespace vesk::x11
