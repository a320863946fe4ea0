#pragma once
// The X11 capture source: XRecord over all clients, with the XTEST fake-input requests, so that
// every event carries its source (a real device, another program's XTEST input, or input that
// this program's own injector sent). See own_input.h for how the injector is recognised.
#include "platform/capture.h"

#include <memory>
#include <string>

namespace vorn::x11 {

// A capture source for the display named `display` (empty: $DISPLAY). Nothing is opened until
// install() / the first keyboard query.
std::unique_ptr<CaptureSource> make_x11_capture(const std::string& display = {});

}  // namespace vorn::x11
