#pragma once
// The X client the injector tests aim at: the shared event-logging client
// (support/event_client.h) as one window covering the screen at (0, 0), holding the keyboard
// focus, with its keyboard description loaded before anything is injected.
#include "support/event_client.h"

#include <string>

namespace vorn::test {

using LoggedEvent = ClientEvent;

class EventLogWindow : public EventClient {
 public:
  explicit EventLogWindow(const std::string& display, int w = 1920, int h = 1080)
      : EventClient(display, EventClientOptions{.w = w, .h = h, .load_keymap_first = true, .poll_ms = 10}) {}
};

}  // namespace vorn::test
