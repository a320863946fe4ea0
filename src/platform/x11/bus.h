#pragma once
// Private D-Bus connections of the X11 desktop's services (the screen-lock question, the
// accessibility bus, RealtimeKit), each made within a time-out.
#include <gio/gio.h>

#include <string>

namespace vorn::x11 {

// A private connection to the message bus at `address` (authenticated, registered with it), or
// null when it cannot be had within `timeout_ms` (also a bus daemon that takes the connection and
// never answers). Unlike GIO's shared connections it does not end the process when the bus goes
// away. Runs a main context of its own on the calling thread while it waits.
GDBusConnection* connect_bus_within(const std::string& address, int timeout_ms);

// The address of the bus of `type` as GIO finds it (for the system bus DBUS_SYSTEM_BUS_ADDRESS,
// else the system's socket); empty when there is none.
std::string bus_address(GBusType type);

}  // namespace vorn::x11
