// What playback types, as real programs read it: an xterm running `cat` and a GTK 3 entry, each
// stopped (SIGSTOP) for the whole playback and 1.5 s more, or for the first 5 s of a longer one,
// as a busy program reads its input late. Texts with many characters that are on no key of the
// layout go through spare keycodes, which must still give each character when the program
// finally reads its keys, also past what the spare keycodes carry where the program says when
// it has read them (and where it cannot, the log names what it may get changed). A pause or a
// stop acts at once also while a character waits for a spare keycode. Afterwards the keymap is
// the one from before.
#include "play_x11_fixture.h"

#include <X11/XKBlib.h>

#include <optional>
#include <set>

#include "common/utf8.h"
#include "platform/x11/spare_keys.h"
#include "support/readers.h"
#include "support/x11_keymap.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// 28 different letters that the US layout lacks.
const std::string kParagraph =
    "Hôm qua tôi đã đến thăm ông bà ở quê. Bà nấu cơm, ông kể chuyện ngày xưa; cả nhà cười vui vẻ dưới "
    "gốc cây nhãn, uống trà nóng và ăn bánh dẻo thơm lừng suốt buổi chiều. Đêm về, trăng sáng trên đồi, "
    "gió thổi nhẹ qua những luống rau xanh mướt.";
// 60 different letters that the US layout lacks.
const std::string kSixty = "àáảãạ ăằắẳẵ ặâầấẩ ẫậèéẻ ẽẹêềế ểễệìí ỉĩịòó ỏõọôồ ốổỗộơ ờớởỡợ ùúủũụ ưừứửữ";

// Every letter of the Vietnamese alphabet that a US keyboard lacks, in each case (67 each).
const std::string kVietnameseLower = "àáảãạăằắẳẵặâầấẩẫậđèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵ";
const std::string kVietnameseUpper = "ÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬĐÈÉẺẼẸÊỀẾỂỄỆÌÍỈĨỊÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢÙÚỦŨỤƯỪỨỬỮỰỲÝỶỸỴ";
// 100 Greek and Cyrillic letters.
const std::string kGreekCyrillic =
    "αβγδεζηθικλμνξοπρστυφχψωΓΔΘΛΞΠΣΦΨΩабвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";

std::u32string utf32_of(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_length(s.data() + i, s.size() - i);
    if (len == 0) return out;
    auto b = static_cast<unsigned char>(s[i]);
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += len;
  }
  return out;
}

std::size_t off_layout_letters(const std::string& utf8) {
  std::set<char32_t> seen;
  for (char32_t c : utf32_of(utf8))
    if (c > 0x7E) seen.insert(c);
  return seen.size();
}

class ReadersX11 : public X11PlayFixture {
 protected:
  std::unique_ptr<TextReader> reader(int kind) {
    if (kind == 0) return std::make_unique<XtermReader>(xvfb_.display());
    return std::make_unique<GtkEntryReader>(xvfb_.display(), VORN_GTK_ENTRY_APP);
  }
  static MacroFile text_macro(const std::string& text) { return macro_of({Step{0, Act::Text{text}}}); }

  // The characters that the log's line of this playback names as handed on without their
  // reader's word; none when there is no such line.
  std::optional<std::u32string> named_in_log(std::size_t lines_before) {
    const std::string head = "phim du phong dung lai truoc khi biet cua so da doc: ";
    const std::string tail = "cac ky tu ";
    const std::vector<std::string> lines = log_lines();
    for (std::size_t i = lines_before; i < lines.size(); ++i)
      if (std::size_t at = lines[i].find(head); at != std::string::npos) {
        std::size_t chars = lines[i].find(tail, at);
        return chars == std::string::npos ? U"" : utf32_of(lines[i].substr(chars + tail.size()));
      }
    return std::nullopt;
  }
};

TEST_F(ReadersX11, AReaderStoppedForTheWholePlaybackGetsEveryCharacter) {
  ASSERT_EQ(off_layout_letters(kParagraph), 28u);
  ASSERT_EQ(off_layout_letters(kSixty), 60u);
  const std::string before = xkb_text(xvfb_.display());
  ASSERT_FALSE(before.empty());
  for (int kind : {0, 1}) {
    for (const std::string* text : {&kParagraph, &kSixty}) {
      auto r = reader(kind);
      SCOPED_TRACE(std::string(r->name()) + ", " + std::to_string(off_layout_letters(*text)) + " letters");
      ASSERT_TRUE(r->ok());
      r->stop();
      ASSERT_TRUE(start(text_macro(*text)));
      EXPECT_EQ(wait_idle(60000), "done");
      std::this_thread::sleep_for(1500ms);
      r->cont();
      EXPECT_TRUE(r->wait_text(*text, 20000)) << r->text();
      expect_nothing_held();
      std::lock_guard<std::mutex> lock(idle_mu_);
      held_at_idle_.clear();
    }
  }
  x11::restore_all_spare_keys();
  EXPECT_EQ(xkb_text(xvfb_.display()), before);
}

// The whole Vietnamese alphabet and 100 Greek and Cyrillic letters in one playback: three times
// what Xvfb's 19 spare keycodes carry (four levels each). The GTK entry answers the window
// manager's ping (_NET_WM_PING), so a level goes to another letter only once it has read the
// keys before: stopped for the first 5 s, it gets every letter (the playback waits for it), and
// the log names nothing. An xterm cannot say: the playback goes on as the levels grow old, and
// the log names each letter that a late xterm may get changed. Neither reader gets a wrong
// letter when it is not stopped. A GTK entry that stays silent past the answer limit is taken
// for one that cannot say.
TEST_F(ReadersX11, PastTheSpareKeysALevelGoesOnOnceItsReaderHasReadIt) {
  ASSERT_EQ(off_layout_letters(kVietnameseLower), 67u);
  ASSERT_EQ(off_layout_letters(kVietnameseUpper), 67u);
  ASSERT_EQ(off_layout_letters(kGreekCyrillic), 100u);
  const std::string text = kVietnameseLower + kVietnameseUpper + kGreekCyrillic;
  ASSERT_EQ(off_layout_letters(text), 234u);
  const MacroFile macro =
      macro_of({Step{0, Act::Text{kVietnameseLower + kVietnameseUpper}}, Step{0, Act::Text{kGreekCyrillic}}});
  const std::string before = xkb_text(xvfb_.display());
  struct Case {
    int kind;
    bool stopped;
    std::chrono::milliseconds limit;  // the answer limit
  };
  for (const Case c :
       {Case{1, true, x11::kReaderAnswerLimit}, Case{0, true, x11::kReaderAnswerLimit},
        Case{1, false, x11::kReaderAnswerLimit}, Case{0, false, x11::kReaderAnswerLimit}, Case{1, true, 2000ms}}) {
    auto r = reader(c.kind);
    SCOPED_TRACE(std::string(r->name()) + (c.stopped ? ", stopped for 5 s" : "") + ", answer limit " +
                 std::to_string(c.limit.count()) + " ms");
    ASSERT_TRUE(r->ok());
    x11::testing::set_reader_answer_limit(c.limit);
    const std::size_t lines = log_lines().size();
    if (c.stopped) r->stop();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(macro));
    if (c.stopped) {
      std::this_thread::sleep_until(started + 5s);
      r->cont();
    }
    EXPECT_EQ(wait_idle(60000), "done");
    const std::u32string want = utf32_of(text);
    EXPECT_TRUE(poll_until([&] { return utf32_of(r->text()).size() >= want.size(); }, 20000, 20)) << r->text();
    const std::u32string got = utf32_of(r->text());
    const std::optional<std::u32string> named = named_in_log(lines);
    const bool says = c.kind == 1 && c.limit == x11::kReaderAnswerLimit;
    if (says || !c.stopped) {
      EXPECT_EQ(r->text(), text);
    }
    if (says) {
      EXPECT_FALSE(named) << "named: " << (named ? named->size() : 0) << " letters";
    } else {
      ASSERT_TRUE(named) << "no log line naming the letters";
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (i < got.size() && got[i] == want[i]) continue;
        EXPECT_NE(named->find(want[i]), std::u32string::npos) << "letter " << i << " came changed, unnamed";
      }
    }
    expect_nothing_held();
    {
      std::lock_guard<std::mutex> lock(idle_mu_);
      held_at_idle_.clear();
    }
    x11::restore_all_spare_keys();  // each case from the empty keycodes
  }
  x11::testing::set_reader_answer_limit(x11::kReaderAnswerLimit);
  EXPECT_EQ(xkb_text(xvfb_.display()), before);
}

// More different characters than the spare keys carry: past the capacity a character waits
// until a level can be handed on: until it is old enough, where the window cannot say whether it
// has read its keys, or for the window's answer, where it names _NET_WM_PING among its
// WM_PROTOCOLS (this one never answers, as a stopped program). A move of the user pauses the
// playback during that wait, and a stop ends it, without waiting for the spare key.
TEST_F(ReadersX11, APauseAndAStopActWhileASpareKeyIsAwaited) {
  // Every Vietnamese letter, and the Greek and Cyrillic alphabets: more than 19 keys carry.
  std::string many = "àáảãạăằắẳẵặâầấẩẫậèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵđ";
  many += "αβγδεζηθικλμνξοπρστυφχψω";
  many += "абвгдежзийклмнопрстуфхцчшщъыьэюя";
  ASSERT_GT(off_layout_letters(many), 76u);
  PlayClient client(xvfb_.display(), 0, 0, 1920, 1080);
  ASSERT_TRUE(client.ok());
  Display* dpy = static_cast<Display*>(user_->xdisplay());
  XSetInputFocus(dpy, client.window(), RevertToPointerRoot, CurrentTime);
  user_->sync();
  const std::string before = xkb_text(xvfb_.display());
  x11::testing::set_reader_answer_limit(3000ms);  // the wait ends sooner after the continue
  for (bool says : {false, true}) {
    if (says) {
      Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
      XSetWMProtocols(dpy, client.window(), &ping, 1);
      user_->sync();
    }
    for (const char* end : {"pause", "stop"}) {
      SCOPED_TRACE(std::string(end) + (says ? ", awaiting the window's answer" : ", awaiting the age"));
      client.clear();
      ASSERT_TRUE(start(text_macro(many)));
      // The typing stalls once every level is lent in this playback.
      std::size_t last = 0;
      auto since = std::chrono::steady_clock::now();
      ASSERT_TRUE(x_wait_until(
          [&] {
            std::size_t n = client.typed().size();
            if (n != last) {
              last = n;
              since = std::chrono::steady_clock::now();
            }
            return n > 0 && std::chrono::steady_clock::now() - since > 300ms;
          },
          30000));
      ASSERT_LT(last, utf32_of(many).size()) << "no stall";
      const auto moved = std::chrono::steady_clock::now();
      if (std::string(end) == "pause") {
        for (int i = 1; i <= 6; ++i) user_->move(600 + 40 * i, 500);
        ASSERT_TRUE(wait_state(kStatePause, 3000));
      } else {
        raise_stop_request();
        ASSERT_TRUE(wait_state(kStateIdle, 3000));
      }
      const auto took = std::chrono::steady_clock::now() - moved;
      EXPECT_LT(took, 700ms) << "the " << end << " waited for the spare key";
      EXPECT_EQ(client.typed().size(), last) << "a key arrived after the " << end;
      if (std::string(end) == "pause") {
        raise_continue_request();
        EXPECT_EQ(wait_idle(60000), "done");
        EXPECT_TRUE(client.wait_for([&](auto&) { return client.typed().size() >= utf32_of(many).size(); }, 10000));
        EXPECT_EQ(client.typed(), utf32_of(many));
      } else {
        EXPECT_EQ(wait_idle(), "user");
      }
    }
    x11::restore_all_spare_keys();
  }
  x11::testing::set_reader_answer_limit(x11::kReaderAnswerLimit);
  EXPECT_EQ(xkb_text(xvfb_.display()), before);
}

}  // namespace
}  // namespace vorn::test
