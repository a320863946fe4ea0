#pragma once
// A test suite whose tests share one Xvfb: started before the suite's first test (with Xlib
// made thread-safe first, as the suite's clients use threads) and stopped after its last.
//
//   class InjectX11 : public vorn::test::SharedXvfbTest<InjectX11> { ... xvfb_->display() ... };
//
// No X11 types appear here, so that it can come before the X headers.
#include <gtest/gtest.h>

#include "support/xvfb.h"

namespace vorn::test {

// XInitThreads, for tests that cannot include Xlib where they need it.
void init_x_threads();

template <class Suite>
class SharedXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_x_threads();
    xvfb_ = new Xvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  static inline Xvfb* xvfb_ = nullptr;
};

}  // namespace vorn::test
