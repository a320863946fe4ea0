#pragma once
// Which X client connections are this program's own injector. X events carry no "extra
// information" field, so the capture side recognises the program's own input by the connection
// that sent the XTEST request behind it: the injector registers its connection here right after
// opening it and unregisters it before closing it. Any other connection's XTEST input counts as
// injected by another program, even a connection of this same process (tests play "another
// program" that way).
#include <X11/Xlib.h>

#include <cstdint>

namespace vorn::x11 {

// The connection's resource-id base, the client id that XRecord reports for its requests.
uint32_t connection_id_base(Display* dpy);

// Mark / unmark a connection as the program's own injector. Thread-safe.
void register_own_connection(Display* dpy);
void unregister_own_connection(Display* dpy);

// Whether a client id base (as XRecord reports it) belongs to a registered connection to the
// same display server as `same_server` (client ids repeat between servers).
bool is_own_client(Display* same_server, uint32_t id_base);

}  // namespace vorn::x11
