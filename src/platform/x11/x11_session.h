#pragma once
// The session side of the X11 desktop: the screen-lock state over D-Bus and the password-field
// probe over AT-SPI.
#include "platform/desktop.h"

#include <memory>
#include <string>

namespace vorn::x11 {

// Whether the session's screen is locked: org.freedesktop.ScreenSaver.GetActive on the session
// bus or logind's LockedHint of this session on the system bus (locked when either says so).
// False when neither answers. Asked on a thread of its own (each connect and call within 200 ms):
// answers are reused for 250 ms; a caller waits at most 20 ms for a newer one (1 s for the
// first) and otherwise gets the last one. While callers keep asking (the guard, about three
// times a second), the thread asks again 150 ms after each answer, so that they find one fresh.
bool session_locked();

// A probe that asks the accessibility bus (the AT-SPI protocol, over a private D-Bus connection)
// for the focused object of the active window of every other program and whether its role is
// "password text". The bus is looked for as accessible programs look for it (AT_SPI_BUS_ADDRESS,
// the launcher on the session bus, which starts it on demand, the address published on the
// display `display`, empty: $DISPLAY), each connect within 2 s (a bus daemon that hangs is given
// up); none when no bus with a registry that answers can be had, so that nothing is recorded
// without password detection.
std::unique_ptr<PasswordProbe> make_atspi_probe(const std::string& display = {});

}  // namespace vorn::x11
