#pragma once
// The session side of the X11 desktop: the screen-lock state over D-Bus and the password-field
// probe over AT-SPI.
#include "platform/desktop.h"

#include <memory>

namespace vorn::x11 {

// Whether the session's screen is locked: org.freedesktop.ScreenSaver.GetActive on the session
// bus or logind's LockedHint of this session on the system bus (locked when either says so).
// False when neither answers.
// Answers are reused for 250 ms.
bool session_locked();

// A probe that asks the accessibility bus (the AT-SPI protocol, over a private D-Bus connection)
// for the focused object of the active window of every other program and whether its role is
// "password text". Where accessibility is not running, it always answers false.
std::unique_ptr<PasswordProbe> make_atspi_probe();

}  // namespace vorn::x11
