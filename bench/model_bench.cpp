// The largest macro the limits allow (20,000 steps, total weight 200,000): reading, validating
// and writing its document, beside a plain nlohmann::json::parse of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "store/model/macro_file.h"
#include "store/model/validate.h"

namespace {

using namespace vorn;

// Four steps of weight 19 + 1 + 10 + 10 = 40, repeated: 20,000 steps of total weight 200,000.
MacroFile largest_macro() {
  MacroFile f;
  f.name = "largest";
  f.color = "c-blue";
  f.icon = "mouse";
  f.mode = "screen";
  // Two monitors side by side: the second starts at x 1920, where the first one's width ends.
  f.screen = {{0, 0, 1920, 1080, 96, true}, {1920, 0, 2560, 1440, 144, false}};
  f.win = Win{"app", "Main", 100, 100, 1280, 720, 96};
  f.steps.reserve(limits::kMaxSteps);
  // Each pass adds four steps, so the size check only ever sees multiples of four; the limit of
  // 20,000 is met exactly after 5,000 passes.
  for (std::size_t i = 0; f.steps.size() < limits::kMaxSteps; ++i) {
    // Wraps at 1,000 so that coordinates stay small however many passes run: the path's last point
    // (p = 18) is at base + 126, at most 1125.
    const auto base = static_cast<std::int32_t>(i % 1000);
    Path path;
    for (std::int32_t p = 0; p < 19; ++p) path.push_back({p == 0 ? 0u : 16u, base + p * 7, 500 - p * 3});
    f.steps.push_back({120, Act::Move{std::move(path)}});
    f.steps.push_back({40, Act::Click{kButtonLeft, base, 300, 80, 1, 0}});
    KeyEvents ev;
    // Each key is pressed and then released before the next, so five keys give ten events; codes
    // 65 to 69 are the letters of "abcde".
    for (std::uint16_t k = 0; k < 5; ++k) {
      ev.push_back(
          {k == 0 ? 0u : 30u, static_cast<std::uint16_t>(65 + k), static_cast<std::uint16_t>(30 + k), false, false});
      ev.push_back({20u, static_cast<std::uint16_t>(65 + k), static_cast<std::uint16_t>(30 + k), false, true});
    }
    f.steps.push_back({200, Act::Keys{std::move(ev), std::string("abcde")}});
    // Ten characters but eleven bytes, since the accented letter takes two in UTF-8; the tab has
    // to be escaped in JSON, so the writer and reader meet both cases.
    f.steps.push_back({10, Act::Text{"xin chào\t!"}});
  }
  return f;
}

// Built on the first call and kept for the whole run, so the benchmarks that read it share one
// text. They call it before their timed loop, which keeps the building out of the results.
const std::string& document() {
  static const std::string text = [] {
    const MacroFile f = largest_macro();
    std::uint64_t weight = 0;
    for (const Step& s : f.steps) {
      const StepCheck c = validate_step(s);
      if (!c.ok()) std::abort();
      weight += c.weight;
    }
    // 5,000 groups of weight 40 must give 200,000; any other total ends the program rather than
    // time a document that is not the largest.
    if (f.steps.size() != limits::kMaxSteps || weight != limits::kMaxWeight) std::abort();
    return write_macro_file_json(f);
  }();
  return text;
}

void BM_ReadValidateWrite(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto f = read_macro_file_json(text);
    if (!f) {
      state.SkipWithError(f.error().c_str());
      return;
    }
    std::uint64_t weight = 0;
    // Validation runs on the steps just read, and its summed weight goes to DoNotOptimize so that
    // the work can't be dropped.
    for (const Step& s : f->steps) weight += validate_step(s).weight;
    std::string out = write_macro_file_json(*f);
    benchmark::DoNotOptimize(weight);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadValidateWrite)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto f = read_macro_file_json(text);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  // The struct is built once outside the loop, so only the writing is timed.
  const MacroFile f = largest_macro();
  for (auto _ : state) {
    std::string out = write_macro_file_json(f);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
