#pragma once
// A global-shortcut facility without a desktop: it keeps what is registered and lets a test
// press a combination as if the user had. Combinations can be marked as held by "another
// program", so that registering them is refused.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shortcuts.h"

namespace vorn {

class SimHotkeys : public HotkeyService {
 public:
  Result<uint32_t> register_shortcut(const Shortcut& shortcut, PressHandler on_press) override;
  void unregister_shortcut(uint32_t id) override;
  void unregister_all() override;

  // Tests: refuse this combination from now on, as if another program held it.
  void mark_taken(const Shortcut& shortcut);
  // Tests: what is registered now, in registration order.
  std::vector<Shortcut> registered();
  // Tests: the user presses (and releases) the combination. False when nothing is registered
  // for it. The handler runs on the calling thread, outside the service's lock.
  bool press(const Shortcut& shortcut);

 private:
  struct Entry {
    Shortcut shortcut;
    PressHandler handler;
  };
  std::mutex mu_;
  std::map<uint32_t, Entry> entries_;
  std::vector<Shortcut> taken_;
  uint32_t next_id_ = 1;
};

}  // namespace vorn
