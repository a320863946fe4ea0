#pragma once
// The injector of the no-input test mode: nothing reaches a desktop; every action becomes one
// line of the simulated desktop's feed log (at most kTestDeskLogMax lines, later ones dropped):
//   move x,y | btn i down | btn i up | wheel d | wheelH d | key vk down | key vk up | uni unit
// It keeps track of what it holds, so that tests can see that a playback left nothing down.
#include <memory>
#include <mutex>
#include <string>

#include "platform/inject.h"
#include "platform/sim/test_desk.h"

namespace vorn {

class SimInjector : public InputInjector {
 public:
  explicit SimInjector(TestDeskCell& desk) : desk_(desk) {}

  Status begin_playback() override;
  Status end_playback() override;
  Status move(int32_t x, int32_t y) override;
  Status button(uint8_t index, bool press) override;
  Status wheel(int32_t delta, bool horizontal) override;
  Status key(uint16_t vk, uint16_t scan, bool extended, bool release) override;
  Status unicode(uint16_t unit) override;
  Status flush() override { return {}; }
  Status release_all() override;
  bool key_down_now(uint16_t vk) override;
  HeldInput held_now() override;

 private:
  void line(std::string text);

  TestDeskCell& desk_;
  std::mutex mu_;
  HeldInput held_;  // what this injector holds (keys in press order)
};

std::unique_ptr<InputInjector> make_sim_injector(TestDeskCell& desk);

}  // namespace vorn
