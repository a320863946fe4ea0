// What playback types, as real programs read it: an xterm running `cat` and a GTK 3 entry, each
// stopped (SIGSTOP) for the whole playback and 1.5 s more, as a busy program reads its input
// late. Texts with many characters that are on no key of the layout go through spare keycodes,
// which must still give each character when the program finally reads its keys. A pause or a
// stop acts at once also while a character waits for a spare keycode. Afterwards the keymap is
// the one from before.
#include "play_x11_fixture.h"

#include <X11/XKBlib.h>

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
const std::string kSixty =
    "àáảãạ ăằắẳẵ ặâầấẩ ẫậèéẻ ẽẹêềế ểễệìí ỉĩịòó ỏõọôồ ốổỗộơ ờớởỡợ ùúủũụ ưừứửữ";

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

// More different characters than the spare keys carry: past the capacity a character waits
// until a level is old enough to be handed on. A move of the user pauses the playback during
// that wait, and a stop ends it, without waiting for the spare key.
TEST_F(ReadersX11, APauseAndAStopActWhileASpareKeyIsAwaited) {
  // Every Vietnamese letter, and the Greek and Cyrillic alphabets: more than 19 keys carry.
  std::string many = "àáảãạăằắẳẵặâầấẩẫậèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵđ";
  many += "αβγδεζηθικλμνξοπρστυφχψω";
  many += "абвгдежзийклмнопрстуфхцчшщъыьэюя";
  ASSERT_GT(off_layout_letters(many), 76u);
  PlayClient client(xvfb_.display(), 0, 0, 1920, 1080);
  ASSERT_TRUE(client.ok());
  XSetInputFocus(static_cast<Display*>(user_->xdisplay()), client.window(), RevertToPointerRoot, CurrentTime);
  user_->sync();
  const std::string before = xkb_text(xvfb_.display());
  for (const char* end : {"pause", "stop"}) {
    SCOPED_TRACE(end);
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
  EXPECT_EQ(xkb_text(xvfb_.display()), before);
}

}  // namespace
}  // namespace vorn::test
