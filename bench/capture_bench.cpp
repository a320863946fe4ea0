// Capture under load: a steady stream of 1,000 pointer events per second for 30 seconds, and a
// burst of 5,000 events sent as fast as the connection takes them. Reports the events lost (the
// goal is none) and the capture thread's CPU time per event.
//
//   bench_capture [--benchmark_filter=Burst]
#include <benchmark/benchmark.h>

#include "platform/capture.h"
#include "platform/x11/x11_capture.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A capture on a hook thread of its own that keeps every event, as the engine's queue would.
class Sink {
 public:
  explicit Sink(const std::string& display) : src_(vorn::x11::make_x11_capture(display)) {
    events_.reserve(64 * 1024);
    std::promise<bool> started;
    auto fut = started.get_future();
    thread_ = std::thread([this, &started] {
      auto r = src_->install([this](const vorn::RawInputEvent& e) {
        events_.push_back(e);
        count_.fetch_add(1, std::memory_order_release);
      });
      started.set_value(r.ok());
      uint64_t t0 = thread_cpu_ns();
      if (r.ok()) src_->run();
      cpu_ns_ = thread_cpu_ns() - t0;
      src_->uninstall();
    });
    ok_ = fut.get();
  }
  ~Sink() { stop(); }
  bool ok() const { return ok_; }
  size_t count() const { return count_.load(std::memory_order_acquire); }
  bool wait_for(size_t n, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (count() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return count() >= n;
  }
  // Stops the thread; gives the capture thread's CPU time while it ran.
  uint64_t stop() {
    if (thread_.joinable()) {
      src_->post_quit();
      thread_.join();
    }
    return cpu_ns_;
  }

 private:
  std::unique_ptr<vorn::CaptureSource> src_;
  std::thread thread_;
  std::vector<vorn::RawInputEvent> events_;
  std::atomic<size_t> count_{0};
  uint64_t cpu_ns_ = 0;
  bool ok_ = false;
};

void report(benchmark::State& state, size_t sent, size_t got, uint64_t cpu_ns) {
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["lost"] = static_cast<double>(sent > got ? sent - got : 0);
  state.counters["extra"] = static_cast<double>(got > sent ? got - sent : 0);
  state.counters["cpu_ns_per_event"] = got ? static_cast<double>(cpu_ns) / static_cast<double>(got) : 0.0;
}

// 1,000 physical pointer moves per second (through the Xvfb mouse) for 30 seconds.
void BM_CaptureStream1kHz30s(benchmark::State& state) {
  vorn::test::Xvfb x;
  if (!x.ok()) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  vorn::test::FakeUser user(x.display());
  for (auto _ : state) {
    Sink sink(x.display());
    if (!sink.ok() || !user.ok()) {
      state.SkipWithError("capture or fake user not ready");
      return;
    }
    constexpr size_t kEvents = 30000;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kEvents; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
      user.move(100 + static_cast<int>(i % 1000), 100 + static_cast<int>(i % 500));
    }
    sink.wait_for(kEvents, 5s);
    size_t got = sink.count();
    uint64_t cpu = sink.stop();
    report(state, kEvents, got, cpu);
  }
}
BENCHMARK(BM_CaptureStream1kHz30s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 5,000 XTest moves written without waiting, then one round trip.
void BM_CaptureBurst5000(benchmark::State& state) {
  vorn::test::Xvfb x;
  if (!x.ok()) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  Display* dpy = XOpenDisplay(x.display().c_str());
  if (!dpy) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    Sink sink(x.display());
    if (!sink.ok()) {
      state.SkipWithError("capture not ready");
      break;
    }
    constexpr size_t kEvents = 5000;
    for (size_t i = 0; i < kEvents; ++i)
      XTestFakeMotionEvent(dpy, -1, 10 + static_cast<int>(i % 1500), 10 + static_cast<int>(i % 2), CurrentTime);
    XSync(dpy, False);
    sink.wait_for(kEvents, 10s);
    size_t got = sink.count();
    uint64_t cpu = sink.stop();
    report(state, kEvents, got, cpu);
  }
  XCloseDisplay(dpy);
}
BENCHMARK(BM_CaptureBurst5000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
