// Playback timing under Xvfb: a 60-second macro with a 1,000 Hz mouse path and key bursts is
// played through the X11 injector; each action's injection time (when the server has it) is
// compared with its deadline on the playback's own schedule. Reported as counters: median,
// 99th percentile and maximum error of the actions, and the error of the total duration.
// Run by hand: bench_play [--benchmark_filter=...]. Set VORN_PLAY_BENCH_SECONDS for a shorter
// macro while trying things out.
//
// BM_KeyGaps plays the same macro's key bursts quiet and then with every core kept busy by
// spinning threads (ordinary priority), and compares each gap between two keys with the gap the
// recording has: the 99th percentile of that error, quiet and loaded, and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "engine/play/actions.h"
#include "x11_bench_desk.h"

namespace vorn {
namespace {

// Notes when each action was done (clock_ms after the call returned).
class TimingInjector : public bench::PassingInjector {
 public:
  TimingInjector(std::unique_ptr<InputInjector> inner, std::vector<double>* done, double* begin,
                 std::vector<double>* keys_done = nullptr)
      : PassingInjector(std::move(inner)), done_(done), begin_(begin), keys_done_(keys_done) {}
  Status begin_playback() override {
    *begin_ = clock_ms();
    return inner_->begin_playback();
  }
  Status move(int32_t x, int32_t y) override { return note(inner_->move(x, y)); }
  Status button(uint8_t i, bool p) override { return note(inner_->button(i, p)); }
  Status wheel(int32_t d, bool h) override { return note(inner_->wheel(d, h)); }
  Status key(uint16_t vk, uint16_t scan, bool ext, bool rel) override {
    Status r = note(inner_->key(vk, scan, ext, rel));
    if (keys_done_) keys_done_->push_back(done_->back());
    return r;
  }
  Status unicode(uint16_t u) override { return note(inner_->unicode(u)); }

 private:
  Status note(Status s) {
    done_->push_back(clock_ms());
    return s;
  }
  std::vector<double>* done_;
  double* begin_;
  std::vector<double>* keys_done_;
};

// Per second: 800 ms of pointer path at 1 kHz (a circle), then a burst of 10 keys, 10 ms apart.
StepList bench_steps(int seconds) {
  StepList steps;
  for (int s = 0; s < seconds; ++s) {
    Act::Move move;
    for (int i = 0; i < 800; ++i) {
      double a = (s * 800 + i) * 0.01;
      move.path.push_back(PathPoint{i == 0 ? 0u : 1u, static_cast<std::int32_t>(960 + 400 * std::cos(a)),
                                    static_cast<std::int32_t>(540 + 300 * std::sin(a))});
    }
    steps.push_back(Step{s == 0 ? 0u : 1u, Act{std::move(move)}});
    Act::Keys keys;
    for (int k = 0; k < 10; ++k) {
      std::uint16_t vk = static_cast<std::uint16_t>('A' + k);
      keys.ev.push_back(KeyEvent{k == 0 ? 0u : 10u, vk, 0, false, false});
      keys.ev.push_back(KeyEvent{10, vk, 0, false, true});
    }
    steps.push_back(Step{1, Act{std::move(keys)}});
    steps.push_back(Step{0, Act::Wait{1}});
  }
  return steps;
}

// The offsets of every action from the start of the schedule (only of key actions with
// `keys_only`).
std::vector<double> nominal_offsets(const StepList& steps, bool keys_only = false) {
  std::vector<double> out;
  std::vector<TimedInput> actions;
  double t = 0;
  for (const Step& s : steps) {
    double trailing = build_step_actions(s, PointMapping::identity(), 1, actions);
    for (const TimedInput& a : actions) {
      t += a.delay;
      if (!keys_only || a.action.kind == kActKey) out.push_back(t);
    }
    t += trailing;
  }
  if (!keys_only) out.push_back(t);  // the end of the run
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(std::min<double>(v.size() - 1, std::ceil(p * v.size()) - 1));
  return v[i];
}

// The benchmark's desktop with the injector noting when each action (and each key action) was
// done, and the player's timing as the program has it.
struct BenchDesk {
  bench::X11BenchDesk desk;
  std::vector<double> done, keys_done;
  double begin = 0;

  // Empty when it is ready, else why not.
  std::string start() {
    return desk.start(
        [this](std::unique_ptr<InputInjector> inj) {
          return std::make_unique<TimingInjector>(std::move(inj), &done, &begin, &keys_done);
        },
        false);
  }

  // Plays `steps` once on the calling thread; false when the playback did not end with "done".
  bool play(const StepList& steps) {
    done.clear();
    keys_done.clear();
    return desk.play(steps) == "done";
  }
};

int bench_seconds(int fallback) {
  const char* s = std::getenv("VORN_PLAY_BENCH_SECONDS");
  return s ? std::max(1, std::atoi(s)) : fallback;
}

void BM_PlayTiming(benchmark::State& state) {
  BenchDesk desk;
  if (auto failure = desk.start(); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const StepList steps = bench_steps(bench_seconds(60));
  const std::vector<double> offsets = nominal_offsets(steps);
  for (auto _ : state) {
    desk.done.reserve(offsets.size());
    double started = clock_ms();
    if (!desk.play(steps)) {
      state.SkipWithError(("playback ended with " + engine_snapshot().why).c_str());
      break;
    }
    double ended = clock_ms();
    const auto& done = desk.done;
    const double begin = desk.begin;
    std::size_t n = std::min(done.size(), offsets.size() - 1);
    std::vector<double> errors;
    errors.reserve(n);
    for (std::size_t i = 0; i < n; ++i) errors.push_back(done[i] - (begin + offsets[i]));
    std::vector<double> abs_errors;
    for (double e : errors) abs_errors.push_back(std::fabs(e));
    state.counters["actions"] = static_cast<double>(n);
    state.counters["median_err_ms"] = percentile(errors, 0.5);
    state.counters["p99_err_ms"] = percentile(abs_errors, 0.99);
    state.counters["max_err_ms"] = abs_errors.empty() ? 0 : *std::max_element(abs_errors.begin(), abs_errors.end());
    state.counters["total_err_ms"] = (done.empty() ? 0 : done.back() - begin) - offsets[n - 1];
    state.counters["wall_ms"] = ended - started;
  }
}
BENCHMARK(BM_PlayTiming)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps every core busy with spinning threads while it lives.
class CpuLoad {
 public:
  CpuLoad() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~CpuLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void BM_KeyGaps(benchmark::State& state) {
  BenchDesk desk;
  if (auto failure = desk.start(); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const StepList steps = bench_steps(bench_seconds(20));
  const std::vector<double> key_offsets = nominal_offsets(steps, true);

  // The 99th percentile of |gap played - gap recorded| between two keys of one burst; the
  // player on a thread of its own, as in the program (its tuning stays with that thread).
  auto play_once = [&](bool loaded) -> double {
    bool ok = false;
    std::thread player([&] {
      std::unique_ptr<CpuLoad> load;
      if (loaded) load = std::make_unique<CpuLoad>();
      ok = desk.play(steps);
    });
    player.join();
    if (!ok) return -1;
    std::vector<double> errors;
    const auto& keys = desk.keys_done;
    const std::size_t n = std::min(keys.size(), key_offsets.size());
    for (std::size_t i = 1; i < n; ++i) {
      const double recorded = key_offsets[i] - key_offsets[i - 1];
      if (recorded > 50) continue;  // the pause between two bursts
      errors.push_back(std::fabs((keys[i] - keys[i - 1]) - recorded));
    }
    return percentile(errors, 0.99);
  };

  for (auto _ : state) {
    const double quiet = play_once(false);
    const double loaded = play_once(true);
    if (quiet < 0 || loaded < 0) {
      state.SkipWithError("playback did not finish");
      break;
    }
    state.counters["quiet_p99_ms"] = quiet;
    state.counters["loaded_p99_ms"] = loaded;
    state.counters["ratio"] = quiet > 0 ? loaded / quiet : 0;
  }
}
BENCHMARK(BM_KeyGaps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
