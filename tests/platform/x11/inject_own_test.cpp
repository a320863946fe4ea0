// What the injector sends is seen by the capture side as the program's own input, every kind of
// it; the user's input beside it stays physical.
#include <gtest/gtest.h>  // before the X headers (their None macro)

#include "platform/capture.h"
#include "platform/x11/inject_x11.h"
#include "platform/x11/x11_capture.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::x11 {
namespace {

TEST(InjectOwn, EverythingTheInjectorSendsIsOwn) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto capture = make_x11_capture(x.display());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RawInputEvent> got;
  std::promise<bool> installed;
  std::thread hook([&] {
    auto r = capture->install([&](const RawInputEvent& e) {
      std::lock_guard lk(mu);
      got.push_back(e);
      cv.notify_all();
    });
    installed.set_value(r.ok());
    if (r.ok()) capture->run();
    capture->uninstall();
  });
  ASSERT_TRUE(installed.get_future().get());

  auto inj = make_x11_injector(x.display());
  ASSERT_TRUE(inj.ok()) << inj.error();
  auto& in = **inj;
  ASSERT_TRUE(in.move(40, 50).ok());
  ASSERT_TRUE(in.button(0, true).ok());
  ASSERT_TRUE(in.button(0, false).ok());
  ASSERT_TRUE(in.wheel(120, false).ok());
  ASSERT_TRUE(in.key('A', 0, false, false).ok());
  ASSERT_TRUE(in.key('A', 0, false, true).ok());
  ASSERT_TRUE(in.unicode(u'ư').ok());  // through a spare key
  test::FakeUser user(x.display());
  ASSERT_TRUE(user.ok());
  user.tap(user.keycode_of(XK_b));

  std::vector<RawInputEvent> all;
  {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(3), [&] {  // the user's key comes last
      return !got.empty() && got.back().kind == InputKind::key && got.back().vk == 'B' && !got.back().pressed;
    });
    all = got;
  }
  capture->post_quit();
  hook.join();

  size_t own = 0, physical = 0;
  for (auto& e : all) {
    if (e.kind == InputKind::key && e.vk == 'B') {
      EXPECT_EQ(e.source, InputSource::physical);
      ++physical;
    } else {
      EXPECT_EQ(e.source, InputSource::own) << "kind " << int(e.kind) << " vk " << e.vk;
      ++own;
    }
  }
  EXPECT_EQ(physical, 2u);
  EXPECT_GE(own, 6u);  // move, press, release, wheel, A down/up (a key without a virtual key,
                       // like the spare one, may not be reported at all)
}

}  // namespace
}  // namespace vorn::x11
