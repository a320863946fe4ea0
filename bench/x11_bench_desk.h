#pragma once
// What the playback benchmarks share: a desktop of their own (Xvfb) with the X11 platform
// installed as the program has it, playbacks of a step list on the calling thread, and an
// injector that passes every action on to the X11 one (a benchmark's own notes what it needs).
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/platform.h"
#include "engine/state.h"
#include "engine/play/player.h"
#include "engine/play/prepare.h"
#include "settings/settings_store.h"
#include "platform/inject.h"
#include "platform/x11/inject_x11.h"
#include "platform/x11/spare_keys.h"
#include "platform/x11/thread_timing_linux.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_desktop.h"
#include "support/xvfb.h"

namespace vorn::bench {

// Passes every call on to the injector it wraps.
class PassingInjector : public InputInjector {
 public:
  explicit PassingInjector(std::unique_ptr<InputInjector> inner) : inner_(std::move(inner)) {}
  void set_wait_check(std::function<bool()> check) override { inner_->set_wait_check(std::move(check)); }
  Status begin_playback() override { return inner_->begin_playback(); }
  Status end_playback() override { return inner_->end_playback(); }
  Status move(int32_t x, int32_t y) override { return inner_->move(x, y); }
  Status button(uint8_t i, bool p) override { return inner_->button(i, p); }
  Status wheel(int32_t d, bool h) override { return inner_->wheel(d, h); }
  Status key(uint16_t vk, uint16_t scan, bool ext, bool rel) override { return inner_->key(vk, scan, ext, rel); }
  Status unicode(uint16_t u) override { return inner_->unicode(u); }
  Status flush() override { return inner_->flush(); }
  Status release_all() override { return inner_->release_all(); }
  bool key_down_now(uint16_t vk) override { return inner_->key_down_now(vk); }
  HeldInput held_now() override { return inner_->held_now(); }

 protected:
  std::unique_ptr<InputInjector> inner_;
};

class NullShell : public Shell {};

struct X11BenchDesk {
  // Wraps each X11 injector the player takes.
  using Wrap = std::function<std::unique_ptr<InputInjector>(std::unique_ptr<InputInjector>)>;

  test::Xvfb xvfb;
  NullShell shell;

  // Installs the platform on the Xvfb, with the "pauseOnMove" setting given. Empty when it is
  // ready, else why not.
  std::string start(Wrap wrap, bool pause_on_move) {
    ::unsetenv("VORN_MACRO_NO_INPUT");
    if (!xvfb.ok()) return xvfb.error();
    xvfb.apply_env();
    const std::string display = xvfb.display();
    Platform p;
    p.new_capture = [display] { return x11::make_x11_capture(display); };
    p.desktop = std::shared_ptr<Desktop>(x11::make_x11_desktop(display));
    p.new_injector = [display, wrap = std::move(wrap)]() -> std::unique_ptr<InputInjector> {
      auto inj = x11::make_x11_injector(display);
      if (!inj.ok()) return nullptr;
      return wrap(std::move(inj.value()));
    };
    p.timing = x11::make_linux_thread_timing();
    install_platform(std::move(p));
    auto s = lock_settings();
    s->app["pauseOnMove"] = pause_on_move;
    return {};
  }
  ~X11BenchDesk() {
    x11::restore_all_spare_keys();
    install_platform(Platform{});
  }

  // Plays `steps` once, on the calling thread; why the playback ended.
  std::string play(StepList steps) {
    vorn::testing::reset_engine_for_tests();
    PlayJob job;
    job.shell = &shell;
    job.macro.body.name = "bench";
    job.macro.body.mode = "screen";
    job.macro.body.speed = 1;
    job.macro.body.reps = 1;
    job.macro.body.steps = std::move(steps);
    job.opts = nlohmann::json::object();
    job.id = 1;
    if (!engine_begin(shell, kStateReady, 1, "bench").ok()) return "not started";
    play_loop(job);
    return engine_snapshot().why;
  }
};

}  // namespace vorn::bench
