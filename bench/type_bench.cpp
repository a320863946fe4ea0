// Typing text under Xvfb through the player and the X11 injector.
//
// BM_TypeText: a 229-character Vietnamese sentence with 31 different letters that the US layout
// lacks (typed through spare keycodes) against an English sentence of the same length, in
// alternating rounds, each Vietnamese round with every spare key given back first (the worst
// case: every letter needs a new mapping). Prints the median time of each and their ratio
// (goal <= 1.3x), and the longest gap between two characters of the Vietnamese sentence.
//
// BM_TypeAlphabet: the whole Vietnamese alphabet off a US keyboard (134 letters, 67 in each
// case: more than the spare keys carry, so levels are handed on) against 134 ASCII letters, in
// alternating rounds, each alphabet round with every spare key given back first, into a window
// that answers the window manager's ping as GTK does (a level goes on once the window says it
// has read its keys), and once more into one that cannot say (a level goes on once it is old
// enough). Prints the median time of each and the ratios.
//
// BM_GuardDuringText: the user moves the mouse 200 px while such a text is typed; the time from
// the move to the pause, and how many characters arrived after the move (goal: the pause within
// 50 ms). Once while the characters fit the spare keys, once while a character waits for a spare
// key (a text with more different letters than the spare keys carry).
//
// Run by hand: bench_type [--benchmark_filter=...].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "platform/x11/spare_keys.h"
#include "support/event_client.h"
#undef Status  // Xlib's macro; vorn::Status is meant below
#include "support/xvfb.h"
#include "x11_bench_desk.h"

namespace vorn {
namespace {

const std::string kVietnamese =
    "Sáng nay trời trong xanh, chúng tôi đạp xe dọc bờ sông Hồng, ghé quán nhỏ uống cà phê sữa đá, ngắm thuyền "
    "chở hàng lướt chậm qua cầu Long Biên; chiều về, mẹ nấu canh chua cá lóc, bố kể chuyện cũ, em vẽ đồng lúa rực "
    "rỡ, thật vui í";
const std::string kEnglish =
    "The quick brown fox jumps over the lazy dog near the river bank, while children play football in the park and "
    "their parents sit on wooden benches, talking about the weather, the news, the prices at the market and the new "
    "holiday.";
// More different letters than the spare keys of Xvfb's keymap carry (19 keys, 4 levels each).
const std::string kMany = "àáảãạăằắẳẵặâầấẩẫậèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵđαβγδεζηθικλμνξοπρστυφχψω";

// Every letter of the Vietnamese alphabet that a US keyboard lacks, in each case.
const std::string kAlphabet =
    "àáảãạăằắẳẵặâầấẩẫậđèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵ"
    "ÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬĐÈÉẺẼẸÊỀẾỂỄỆÌÍỈĨỊÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢÙÚỦŨỤƯỪỨỬỮỰỲÝỶỸỴ";
// ASCII letters, as many.
const std::string kAscii =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyzABCD";

// Notes when each character was done.
class NotingInjector : public bench::PassingInjector {
 public:
  NotingInjector(std::unique_ptr<InputInjector> inner, std::vector<double>* chars, std::mutex* mu)
      : PassingInjector(std::move(inner)), chars_(chars), mu_(mu) {}
  Status unicode(uint16_t u) override {
    Status s = inner_->unicode(u);
    if (s.ok()) {  // not one that gave way to the guard: nothing of it was sent
      std::lock_guard lk(*mu_);
      chars_->push_back(clock_ms());
    }
    return s;
  }

 private:
  std::vector<double>* chars_;
  std::mutex* mu_;
};

struct Desk {
  bench::X11BenchDesk desk;
  test::Xvfb& xvfb = desk.xvfb;
  std::mutex mu;
  std::vector<double> chars;  // under mu

  std::string start(bool pause_on_move) {
    return desk.start(
        [this](std::unique_ptr<InputInjector> inj) {
          return std::make_unique<NotingInjector>(std::move(inj), &chars, &mu);
        },
        pause_on_move);
  }

  // Plays one text step on the calling thread; the reason it ended.
  std::string play(const std::string& text) {
    {
      std::lock_guard lk(mu);
      chars.clear();
    }
    return desk.play({Step{0, Act::Text{text}}});
  }
  std::vector<double> char_times() {
    std::lock_guard lk(mu);
    return chars;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_TypeText(benchmark::State& state) {
  Desk desk;
  if (auto failure = desk.start(false); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<double> vi, en, gaps;
    for (int round = 0; round < 3; ++round) {
      double t = clock_ms();
      if (desk.play(kEnglish) != "done") {
        state.SkipWithError("the English text did not finish");
        return;
      }
      en.push_back(clock_ms() - t);
      x11::restore_all_spare_keys();
      t = clock_ms();
      if (desk.play(kVietnamese) != "done") {
        state.SkipWithError("the Vietnamese text did not finish");
        return;
      }
      vi.push_back(clock_ms() - t);
      std::vector<double> at = desk.char_times();
      for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    }
    state.counters["english_ms"] = median(en);
    state.counters["vietnamese_ms"] = median(vi);
    state.counters["ratio"] = median(en) > 0 ? median(vi) / median(en) : 0;
    state.counters["longest_gap_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  }
}
BENCHMARK(BM_TypeText)->Iterations(1)->Unit(benchmark::kMillisecond);

// The median times of the alphabet and of as many ASCII letters, typed into a window of its own
// that holds the focus and answers pings or not.
struct AlphabetTimes {
  double alphabet_ms = 0, ascii_ms = 0;
  std::string failure;
};

AlphabetTimes type_alphabet(Desk& desk, bool answer_ping) {
  AlphabetTimes out;
  test::EventClient reader(desk.xvfb.display(), test::EventClientOptions{.w = 800,
                                                                         .h = 600,
                                                                         .res_name = "bench-reader",
                                                                         .res_class = "BenchReader",
                                                                         .title = "reader",
                                                                         .load_keymap_first = true,
                                                                         .poll_ms = 2,
                                                                         .answer_ping = answer_ping});
  if (!reader.ok()) {
    out.failure = "no reader window";
    return out;
  }
  std::vector<double> alphabet, ascii;
  for (int round = 0; round < 3; ++round) {
    double t = clock_ms();
    if (desk.play(kAscii) != "done") out.failure = "the ASCII letters did not finish";
    ascii.push_back(clock_ms() - t);
    x11::restore_all_spare_keys();
    t = clock_ms();
    if (desk.play(kAlphabet) != "done") out.failure = "the alphabet did not finish";
    alphabet.push_back(clock_ms() - t);
  }
  out.alphabet_ms = median(alphabet);
  out.ascii_ms = median(ascii);
  return out;
}

void BM_TypeAlphabet(benchmark::State& state) {
  Desk desk;
  if (auto failure = desk.start(false); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  for (auto _ : state) {
    const AlphabetTimes says = type_alphabet(desk, true);
    const AlphabetTimes silent = type_alphabet(desk, false);
    for (const AlphabetTimes* t : {&says, &silent})
      if (!t->failure.empty()) {
        state.SkipWithError(t->failure.c_str());
        return;
      }
    state.counters["alphabet_ms"] = says.alphabet_ms;
    state.counters["ascii_ms"] = says.ascii_ms;
    state.counters["ratio"] = says.ascii_ms > 0 ? says.alphabet_ms / says.ascii_ms : 0;
    state.counters["cannot_say_alphabet_ms"] = silent.alphabet_ms;
    state.counters["cannot_say_ratio"] = silent.ascii_ms > 0 ? silent.alphabet_ms / silent.ascii_ms : 0;
  }
}
BENCHMARK(BM_TypeAlphabet)->Iterations(1)->Unit(benchmark::kMillisecond);

// The user moves the mouse once `after` characters have arrived (0: once the typing stalls).
struct Reaction {
  double pause_ms = -1;  // from the first move to the pause
  int late_chars = 0;    // characters done after the move
};

Reaction react(Desk& desk, const std::string& text, std::size_t after) {
  Reaction out;
  test::FakeUser user(desk.xvfb.display());
  if (!user.ok()) return out;
  user.move(100, 500);
  std::thread player([&] { (void)desk.play(text); });
  std::size_t last = 0;
  double since = clock_ms();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::size_t n = desk.char_times().size();
    if (n != last) {
      last = n;
      since = clock_ms();
    }
    if (after > 0 ? n >= after : (n > 0 && clock_ms() - since > 200)) break;
    if (clock_ms() - since > 20000) break;
  }
  const double moved = clock_ms();
  for (int i = 1; i <= 5; ++i) user.move(100 + 40 * i, 500);
  while (engine_snapshot().state != kStatePause && clock_ms() - moved < 5000)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  out.pause_ms = clock_ms() - moved;
  for (double t : desk.char_times()) out.late_chars += t > moved;
  raise_stop_request();
  player.join();
  return out;
}

void BM_GuardDuringText(benchmark::State& state) {
  Desk desk;
  if (auto failure = desk.start(true); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  for (auto _ : state) {
    x11::restore_all_spare_keys();
    Reaction fits = react(desk, kVietnamese, 120);
    x11::restore_all_spare_keys();
    Reaction stall = react(desk, kMany, 0);
    state.counters["pause_ms_text"] = fits.pause_ms;
    state.counters["late_chars_text"] = fits.late_chars;
    state.counters["pause_ms_awaiting_key"] = stall.pause_ms;
    state.counters["late_chars_awaiting_key"] = stall.late_chars;
  }
}
BENCHMARK(BM_GuardDuringText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
