// Insert, load and list of 1,000 stored macros on a store in a temporary folder. Run by hand:
//   build/bench_store --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/db.h"
#include "common/log.h"

namespace {

constexpr int kMacros = 1000;

// Only the name depends on i, so the stored macros are nearly equal in size.
vorn::MacroFile bench_macro(int i) {
  vorn::MacroFile m;
  m.name = "Macro " + std::to_string(i);
  m.color = "c-blue";
  m.icon = "mouse";
  m.mode = "window";
  m.speed = 1.0;
  m.reps = 1;
  m.gap = 0;
  m.screen = {vorn::Mon{0, 0, 1920, 1080, 96, true}, vorn::Mon{1920, 0, 2560, 1440, 120, false}};
  m.win = vorn::Win{"firefox", "Navigator", 10, 20, 1280, 900, 96};
  // A typical short recording: clicks, a pointer track, typing.
  for (int s = 0; s < 40; ++s) {
    // The wait is the default: it stays when s % 4 is 3, so 40 steps hold ten each of clicks,
    // moves, texts and waits.
    vorn::Act act = vorn::Act::Wait{.ms = 500};
    switch (s % 4) {
      case 0: act = vorn::Act::Click{.b = 0, .x = 100 + s, .y = 200, .hold = 60, .n = 1, .gap = 0}; break;
      case 1: {
        vorn::Path path;
        for (int p = 0; p < 20; ++p) path.push_back({16, 100 + p * 3, 200 + p});
        act = vorn::Act::Move{.path = std::move(path)};
        break;
      }
      case 2: act = vorn::Act::Text{.s = "xin chao the gioi"}; break;
      default: break;
    }
    vorn::Step step{120, std::move(act)};
    m.steps.push_back(std::move(step));
  }
  return m;
}

// The store functions take no handle, so this redirects state shared by the whole process while it
// lives. Keep one instance at a time.
class TempStore {
 public:
  TempStore() {
    // mkdtemp overwrites the X characters in place, which is why it gets the string's own writable
    // buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "logs");
    // The data folder is switched before the database is reset and opened; the destructor resets
    // the database first and only then gives the folder back and deletes it.
    vorn::testing::override_data_dir(dir_);
    vorn::testing::reset_macro_db();
    vorn::open_macro_db(dir_ / "app.db");
  }
  ~TempStore() {
    vorn::testing::reset_macro_db();
    vorn::testing::override_data_dir({});
    // With an error code, a failed removal doesn't throw a filesystem error, which would end the
    // program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A macro that fails to insert adds no id, so a result shorter than the input tells the caller
  // that something failed.
  std::vector<std::int64_t> fill(const std::vector<vorn::MacroFile>& macros) {
    std::vector<std::int64_t> ids;
    for (const auto& m : macros) {
      auto id = vorn::insert_macro(m, true);
      if (id.ok()) ids.push_back(*id);
    }
    return ids;
  }

 private:
  std::filesystem::path dir_;
};

std::vector<vorn::MacroFile> macros() {
  std::vector<vorn::MacroFile> out;
  for (int i = 0; i < kMacros; ++i) out.push_back(bench_macro(i));
  return out;
}

void BM_Insert1000(benchmark::State& state) {
  // Built before the loop, so making the macros is not part of the insert time.
  const auto ms = macros();
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the store can be destroyed at a chosen point, while the timer is
    // paused.
    auto store = std::make_unique<TempStore>();  // a fresh, empty file each time
    state.ResumeTiming();
    auto ids = store->fill(ms);
    if (ids.size() != ms.size()) state.SkipWithError("insert failed");
    state.PauseTiming();
    store.reset();  // the removal is not measured
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMacros);
}
BENCHMARK(BM_Insert1000)->Unit(benchmark::kMillisecond);

void BM_Load1000(benchmark::State& state) {
  TempStore store;
  // Filled once before timing; each iteration then loads all the ids, so the time shown is for the
  // whole set and the item rate is per macro.
  const auto ids = store.fill(macros());
  for (auto _ : state) {
    for (auto id : ids) {
      auto rec = vorn::load_macro(id);
      if (!rec.ok()) state.SkipWithError(rec.error().c_str());
      benchmark::DoNotOptimize(rec);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMacros);
}
BENCHMARK(BM_Load1000)->Unit(benchmark::kMillisecond);

void BM_List1000(benchmark::State& state) {
  TempStore store;
  (void)store.fill(macros());
  for (auto _ : state) {
    auto list = vorn::list_macros();
    // The store starts empty and gets kMacros records, so any other count is reported as an error.
    if (!list.ok() || list->size() != kMacros) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kMacros);
}
BENCHMARK(BM_List1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
