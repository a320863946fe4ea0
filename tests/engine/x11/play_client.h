#pragma once
// The X client the playback tests aim at: the shared event-logging client (support/event_client.h)
// with a class name, at a chosen place, its keyboard description loaded before the playback as a
// program that has been running for a while has it (Xlib's own first load misses a keymap change
// made while it runs: a spare key lent just then read as nothing). Plus what the server holds
// down right now.
#include "support/event_client.h"

#include <string>
#include <vector>

namespace vorn::test {

class PlayClient : public EventClient {
 public:
  PlayClient(const std::string& display, int x, int y, int w, int h, const char* cls = "VornPlayTarget")
      : EventClient(display, EventClientOptions{.x = x,
                                                .y = y,
                                                .w = w,
                                                .h = h,
                                                .res_name = "vorn-play-target",
                                                .res_class = cls,
                                                .title = "play target",
                                                .load_keymap_first = true,
                                                .poll_ms = 5}) {}
};

// What the server holds down right now: keys (XQueryKeymap) and pointer buttons 1-5.
struct ServerHeld {
  std::vector<unsigned> keycodes;
  unsigned buttons = 0;  // Button1Mask ... Button5Mask bits of the pointer state
  bool empty() const { return keycodes.empty() && buttons == 0; }
};

inline ServerHeld server_held(const std::string& display) {
  ServerHeld out;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return out;
  char keys[32];
  XQueryKeymap(d, keys);
  for (unsigned kc = 0; kc < 256; ++kc)
    if (keys[kc / 8] & (1 << (kc % 8))) out.keycodes.push_back(kc);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  out.buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  XCloseDisplay(d);
  return out;
}

}  // namespace vorn::test
