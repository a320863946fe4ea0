// National keyboard layouts for real under Xvfb: the user types through Xvfb's own keyboard
// by keycode under a layout set with setxkbmap, the recorder stores the keys and the text the
// user saw, and playback into the same layout types that text again. A held key repeats on
// playback as often as it did while recorded.
#include "play_x11_fixture.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <optional>

#include "engine/record/record.h"
#include "common/utf8.h"
#include "platform/x11/spare_keys.h"
#include "platform/x11/vk_table.h"
#include "support/readers.h"
#include "support/x11_keymap.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Keycodes of a PC keyboard (evdev code + 8).
constexpr unsigned kRAlt = 108;

struct KeyOp {
  unsigned kc;
  char op;  // 't' tap, 'd' down, 'u' up
};

struct LayoutCase {
  const char* layout;
  std::vector<KeyOp> keys;
  const char* seen;  // what the user saw, UTF-8
};

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// The text a window shows for its key presses: the keysyms as the client read them, dead keys
// composed with the compose rules, as toolkits do.
class Composer {
 public:
  Composer() {
    ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (ctx_) table_ = xkb_compose_table_new_from_locale(ctx_, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  ~Composer() {
    if (table_) xkb_compose_table_unref(table_);
    if (ctx_) xkb_context_unref(ctx_);
  }
  bool ok() const { return table_ != nullptr; }

  std::string text_of(const std::vector<ClientEvent>& events) {
    xkb_compose_state* st = xkb_compose_state_new(table_, XKB_COMPOSE_STATE_NO_FLAGS);
    std::u32string out;
    for (const ClientEvent& e : events) {
      if (e.type != KeyPress) continue;
      auto sym = static_cast<xkb_keysym_t>(e.keysym);
      if (xkb_compose_state_feed(st, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        auto status = xkb_compose_state_get_status(st);
        if (status == XKB_COMPOSE_COMPOSING) continue;
        if (status == XKB_COMPOSE_CANCELLED) {
          xkb_compose_state_reset(st);
          continue;
        }
        if (status == XKB_COMPOSE_COMPOSED) {
          out += static_cast<char32_t>(xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(st)));
          xkb_compose_state_reset(st);
          continue;
        }
      }
      uint32_t c = xkb_keysym_to_utf32(sym);
      if (c >= 0x20 && c != 0x7F) out += static_cast<char32_t>(c);
    }
    xkb_compose_state_unref(st);
    return utf8(out);
  }

 private:
  xkb_context* ctx_ = nullptr;
  xkb_compose_table* table_ = nullptr;
};

class LayoutsX11 : public X11PlayFixture {
 protected:
  void set_layout(const std::string& layout) {
    std::string cmd = "setxkbmap -display " + xvfb_.display() + " " + layout;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  void press(const std::vector<KeyOp>& keys) {
    for (const KeyOp& k : keys) {
      if (k.op == 't') {
        user_->tap(k.kc);
      } else {
        user_->key(k.kc, k.op == 'd');
      }
      std::this_thread::sleep_for(25ms);
    }
  }

  // One recording: `act` plays the user once the capture runs; then the stop request ends it.
  StepList record(const std::function<void()>& act) {
    {
      auto g = lock_engine_state();
      g->state = std::string(kStateIdle);
    }
    EXPECT_TRUE(engine_begin(shell_, kStateCount, 0, "").ok());
    std::optional<RecordOutcome> out;
    std::thread t([&] {
      try {
        out = record_run(shell_);
      } catch (...) {
      }
    });
    EXPECT_TRUE(x_wait_until([] { return engine_snapshot().state == kStateRec; }, 10000));
    std::this_thread::sleep_for(100ms);
    act();
    user_->sync();
    std::this_thread::sleep_for(300ms);
    raise_stop_request();
    t.join();
    if (!out || !out->stored) {
      ADD_FAILURE() << "not stored: " << (out ? out->why : "<threw>");
      return {};
    }
    auto m = load_macro(out->id);
    if (!m.ok()) {
      ADD_FAILURE() << m.error();
      return {};
    }
    {
      auto g = lock_engine_state();
      g->state = std::string(kStateIdle);
    }
    return m->body.steps;
  }

  // The key steps alone (waits go: playback is paced by the key events' own times).
  static StepList key_steps(const StepList& steps) {
    StepList out;
    for (const Step& s : steps)
      if (s.a.is<Act::Keys>()) out.push_back(s);
    return out;
  }

  static std::string stored_text(const StepList& steps) {
    std::string out;
    for (const Step& s : steps)
      if (auto* k = s.a.get_if<Act::Keys>()) out += k->txt ? *k->txt : std::string("<none>");
    return out;
  }

  static std::size_t presses(const StepList& steps) {
    std::size_t n = 0;
    for (const Step& s : steps)
      if (auto* k = s.a.get_if<Act::Keys>())
        for (const KeyEvent& e : k->ev) n += !e.up;
    return n;
  }
};

TEST_F(LayoutsX11, EachLayoutPlaysBackWhatTheUserSaw) {
  Composer composer;
  ASSERT_TRUE(composer.ok());
  const LayoutCase cases[] = {
      {"de", {{34, 't'}, {47, 't'}, {48, 't'}, {20, 't'}, {35, 't'}, {51, 't'}}, "üöäß+#"},
      {"de", {{kRAlt, 'd'}, {24, 't'}, {26, 't'}, {kRAlt, 'u'}}, "@€"},
      {"de", {{21, 't'}, {26, 't'}}, "é"},
      {"fr", {{kRAlt, 'd'}, {19, 't'}, {26, 't'}, {kRAlt, 'u'}, {34, 't'}, {26, 't'}}, "@€ê"},
      {"ru", {{47, 't'}, {48, 't'}, {59, 't'}, {60, 't'}}, "жэбю"},
      {"pl", {{kRAlt, 'd'}, {38, 't'}, {26, 't'}, {39, 't'}, {46, 't'}, {52, 't'}, {kRAlt, 'u'}}, "ąęśłż"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.seen);
    ASSERT_NO_FATAL_FAILURE(set_layout(c.layout));
    PlayClient client(xvfb_.display(), 0, 0, 1920, 1080);
    ASSERT_TRUE(client.ok());
    StepList steps = key_steps(record([&] { press(c.keys); }));
    ASSERT_FALSE(steps.empty());
    std::size_t want_presses = 0;
    for (const KeyOp& k : c.keys) want_presses += k.op != 'u';
    ASSERT_TRUE(client.wait_for([&](const std::vector<ClientEvent>& ev) {
      std::size_t n = 0;
      for (auto& e : ev) n += e.type == KeyPress;
      return n >= want_presses;
    }));
    EXPECT_EQ(composer.text_of(client.events()), c.seen) << "what the user saw";
    EXPECT_EQ(stored_text(steps), c.seen) << "stored text";

    client.clear();
    ASSERT_TRUE(start(macro_of(steps)));
    EXPECT_EQ(wait_idle(), "done");
    client.wait_for([&](const std::vector<ClientEvent>& ev) { return composer.text_of(ev) == c.seen; }, 3000);
    EXPECT_EQ(composer.text_of(client.events()), c.seen) << "played back";
    expect_nothing_held();
    {
      std::lock_guard<std::mutex> lock(idle_mu_);
      held_at_idle_.clear();
    }
  }
}

TEST_F(LayoutsX11, HeldKeyRepeatsAsRecorded) {
  ASSERT_NO_FATAL_FAILURE(set_layout("us"));
  PlayClient client(xvfb_.display(), 0, 0, 1920, 1080);
  ASSERT_TRUE(client.ok());
  constexpr unsigned kK = 45;
  StepList steps = key_steps(record([&] {
    user_->key(kK, true);
    std::this_thread::sleep_for(2000ms);
    user_->key(kK, false);
  }));
  std::size_t recorded = presses(steps);
  EXPECT_GE(recorded, 25u) << "the server's auto-repeat was recorded";
  auto seen = client.of_type(KeyPress);
  EXPECT_NEAR(static_cast<double>(seen.size()), static_cast<double>(recorded), 2.0);

  client.clear();
  ASSERT_TRUE(start(macro_of(steps)));
  EXPECT_EQ(wait_idle(), "done");
  ASSERT_TRUE(
      client.wait_for([](const std::vector<ClientEvent>& ev) { return !ev.empty() && ev.back().type == KeyRelease; }));
  std::this_thread::sleep_for(100ms);
  std::size_t typed = 0;
  for (auto& e : client.of_type(KeyPress)) typed += e.keysym == XK_k;
  EXPECT_NEAR(static_cast<double>(typed), static_cast<double>(recorded), 3.0);
  expect_nothing_held();
}

// A document made elsewhere, or recorded with the layout's virtual level-3 key: AltGr is
// virtual key 0xA5 with no scan code. It plays as the layout's level-3 key, into an xterm and a
// GTK entry, exactly as typed.
struct Press {
  std::uint16_t vk;
  std::uint16_t scan;
  bool ext;
  char op;  // 't' tap, 'd' down, 'u' up
};
constexpr std::uint16_t kAltGr = 0xA5, kShiftL = 0xA0;

// One key step of the presses; op '|' starts another key step, `vk` ms after the last key.
StepList key_doc(const std::vector<Press>& presses) {
  StepList out{Step{0, Act::Keys{}}};
  for (const Press& p : presses) {
    if (p.op == '|') {
      out.push_back(Step{p.vk, Act::Keys{}});
      continue;
    }
    auto& ev = out.back().a.get_if<Act::Keys>()->ev;
    if (p.op != 'u') ev.push_back(KeyEvent{20, p.vk, p.scan, p.ext, false});
    if (p.op != 'd') ev.push_back(KeyEvent{20, p.vk, p.scan, p.ext, true});
  }
  return out;
}

TEST_F(LayoutsX11, AltGrWithoutAScanCodePlaysAsTheLevel3Key) {
  const std::string before = xkb_text(xvfb_.display());
  struct Doc {
    const char* layout;
    std::vector<Press> presses;
    std::string xterm, entry;  // what each shows
  };
  const Doc docs[] = {
      {"de",
       {{'D', 0x20, false, 't'},
        {'E', 0x12, false, 't'},
        {kShiftL, 0x2A, false, 'd'},
        {0xBE, 0x34, false, 't'},
        {kShiftL, 0x2A, false, 'u'},
        {'A', 0x1E, false, 't'},
        {kAltGr, 0, false, 'd'},
        {'Q', 0x10, false, 't'},
        {kAltGr, 0, false, 'u'},
        {'B', 0x30, false, 't'},
        {kAltGr, 0, false, 'd'},
        {'E', 0x12, false, 't'},
        {kAltGr, 0, false, 'u'},
        {'C', 0x2E, false, 't'}},
       "de:a@b€c",
       "de:a@b€c"},
      {"-layout vn -variant us",
       {{kShiftL, 0x2A, false, 'd'}, {'X', 0x2D, false, 't'}, {kShiftL, 0x2A, false, 'u'}, {'I', 0x17, false, 't'},
        {'N', 0x31, false, 't'},     {' ', 0x39, false, 't'}, {'C', 0x2E, false, 't'},     {'H', 0x23, false, 't'},
        {0xC0, 0x29, false, 't'},    {'A', 0x1E, false, 't'}, {'O', 0x18, false, 't'},     {0xBC, 0x33, false, 't'},
        {' ', 0x39, false, 't'},     {'T', 0x14, false, 't'}, {kAltGr, 0, false, 'd'},     {'O', 0x18, false, 't'},
        {kAltGr, 0, false, 'u'},     {'I', 0x17, false, 't'}, {' ', 0x39, false, 't'},     {'L', 0x26, false, 't'},
        {0xC0, 0x29, false, 't'},    {'A', 0x1E, false, 't'}, {' ', 0x39, false, 't'},     {kAltGr, 0, false, 'd'},
        {kShiftL, 0x2A, false, 'd'}, {'D', 0x20, false, 't'}, {kShiftL, 0x2A, false, 'u'}, {kAltGr, 0, false, 'u'},
        {0xDE, 0x28, false, 't'},    {kAltGr, 0, false, 'd'}, {'U', 0x16, false, 't'},     {kAltGr, 0, false, 'u'},
        {'C', 0x2E, false, 't'},     {kAltGr, 0, false, 'd'}, {0xBE, 0x34, false, 't'},    {kAltGr, 0, false, 'u'},
        {0x0D, 0x1C, false, 't'}},
       "Xin chào, tôi là Đức.\r",
       ""},
      // The GTK entry composes no dead acute with ư: another name for the entry.
      {"-layout vn -variant us",
       {{kShiftL, 0x2A, false, 'd'}, {'T', 0x14, false, 't'},     {kShiftL, 0x2A, false, 'u'},
        {kAltGr, 0, false, 'd'},     {'O', 0x18, false, 't'},     {kAltGr, 0, false, 'u'},
        {'I', 0x17, false, 't'},     {' ', 0x39, false, 't'},     {'L', 0x26, false, 't'},
        {0xC0, 0x29, false, 't'},    {'A', 0x1E, false, 't'},     {' ', 0x39, false, 't'},
        {kAltGr, 0, false, 'd'},     {kShiftL, 0x2A, false, 'd'}, {'D', 0x20, false, 't'},
        {kShiftL, 0x2A, false, 'u'}, {kAltGr, 0, false, 'u'},     {kAltGr, 0, false, 'd'},
        {'O', 0x18, false, 't'},     {kAltGr, 0, false, 'u'},     {'N', 0x31, false, 't'},
        {'G', 0x22, false, 't'},     {kAltGr, 0, false, 'd'},     {0xBE, 0x34, false, 't'},
        {kAltGr, 0, false, 'u'},     {0x0D, 0x1C, false, 't'}},
       "Tôi là Đông.\r",
       "Tôi là Đông."},
  };
  for (const Doc& doc : docs) {
    ASSERT_NO_FATAL_FAILURE(set_layout(doc.layout));
    for (int kind : {0, 1}) {
      if (kind == 1 && doc.entry.empty()) continue;
      std::unique_ptr<TextReader> r;
      if (kind == 0)
        r = std::make_unique<XtermReader>(xvfb_.display());
      else
        r = std::make_unique<GtkEntryReader>(xvfb_.display(), VORN_GTK_ENTRY_APP);
      SCOPED_TRACE(std::string(doc.layout) + ", " + r->name());
      ASSERT_TRUE(r->ok());
      ASSERT_TRUE(start(macro_of(key_doc(doc.presses))));
      EXPECT_EQ(wait_idle(), "done");
      const std::string& want = kind == 0 ? doc.xterm : doc.entry;
      EXPECT_TRUE(r->wait_text(want, 5000)) << r->text();
      expect_nothing_held();
      std::lock_guard<std::mutex> lock(idle_mu_);
      held_at_idle_.clear();
    }
  }
  // Where the layout has no level 3, right Alt is Alt.
  ASSERT_NO_FATAL_FAILURE(set_layout("us"));
  PlayClient client(xvfb_.display(), 0, 0, 1920, 1080);
  ASSERT_TRUE(client.ok());
  XSetInputFocus(static_cast<Display*>(user_->xdisplay()), client.window(), RevertToPointerRoot, CurrentTime);
  user_->sync();
  ASSERT_TRUE(start(macro_of(key_doc({{kAltGr, 0, false, 'd'}, {'Q', 0x10, false, 't'}, {kAltGr, 0, false, 'u'}}))));
  EXPECT_EQ(wait_idle(), "done");
  ASSERT_TRUE(client.wait_for([](const std::vector<ClientEvent>& ev) { return ev.size() >= 4; }));
  auto presses = client.of_type(KeyPress);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].keysym, static_cast<KeySym>(XK_Alt_R));
  EXPECT_EQ(presses[0].keycode, kRAlt);
  EXPECT_TRUE(presses[1].state & Mod1Mask);
  x11::restore_all_spare_keys();
  EXPECT_EQ(xkb_text(xvfb_.display()), before);
}

// A keyboard layout set for the XTEST keyboard alone: the injected keys still play by the
// user's keyboard.
TEST_F(LayoutsX11, KeysPlayByTheUsersKeymap) {
  ASSERT_NO_FATAL_FAILURE(set_layout("de"));
  const int xtest = xtest_keyboard(static_cast<Display*>(user_->xdisplay()));
  ASSERT_GE(xtest, 0);
  std::string cmd = "setxkbmap -display " + xvfb_.display() + " -device " + std::to_string(xtest) + " us";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  XtermReader r(xvfb_.display());
  ASSERT_TRUE(r.ok());
  // Z and Y trade places on a German keyboard; AltGr+Q is @.
  ASSERT_TRUE(start(macro_of(key_doc({{'Z', 0x15, false, 't'},
                                      {'Y', 0x2C, false, 't'},
                                      {kAltGr, 0x38, true, 'd'},
                                      {'Q', 0x10, false, 't'},
                                      {kAltGr, 0x38, true, 'u'},
                                      {0xBD, 0x0C, false, 't'}}))));
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_TRUE(r.wait_text("zy@ß", 5000)) << r.text();
  expect_nothing_held();
}

// ---- Keys as the documents' platform records them ----------------------------------------------

// There AltGr is two keys, pressed and released together: left Ctrl (not extended) and right Alt
// (extended); Ctrl with AltGr types the key's AltGr character.
constexpr Press kCtrlL{0xA2, 0x1D, false, 'd'}, kRAltExt{0xA5, 0x38, true, 'd'};
constexpr Press up(Press p) { return Press{p.vk, p.scan, p.ext, 'u'}; }

std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Taps of letters (upper case: with the left Shift), digits and spaces, by their US scan codes.
std::vector<Press> typed(std::string_view text) {
  std::vector<Press> out;
  for (char c : text) {
    const bool shift = c >= 'A' && c <= 'Z';
    const auto vk = static_cast<std::uint16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (shift) out.push_back({kShiftL, 0x2A, false, 'd'});
    out.push_back({vk, x11::vk_to_scan(vk).scan, false, 't'});
    if (shift) out.push_back({kShiftL, 0x2A, false, 'u'});
  }
  return out;
}

// How the two keys of one AltGr chord come and go.
enum class Chord {
  ctrl_up_first,   // released Ctrl first
  altgr_up_first,  // released right Alt first
  ctrl_apart,      // the Ctrl down in a key step of its own, 30 ms before the next
};

// The character key `key` (a letter, upper case with Shift) with AltGr.
std::vector<Press> altgr(char key, Chord how = Chord::ctrl_up_first) {
  std::vector<Press> out{kCtrlL};
  if (how == Chord::ctrl_apart) out.push_back({30, 0, false, '|'});
  out.push_back(kRAltExt);
  out = out + typed(std::string(1, key));
  if (how == Chord::altgr_up_first) return out + std::vector<Press>{up(kRAltExt), up(kCtrlL)};
  return out + std::vector<Press>{up(kCtrlL), up(kRAltExt)};
}

class WindowsKeysX11 : public LayoutsX11 {
 protected:
  std::unique_ptr<TextReader> reader(int kind) {
    if (kind == 0) return std::make_unique<XtermReader>(xvfb_.display());
    return std::make_unique<GtkEntryReader>(xvfb_.display(), VORN_GTK_ENTRY_APP);
  }
  static std::vector<std::string> shortcuts_of(TextReader& r) {
    if (auto* entry = dynamic_cast<GtkEntryReader*>(&r)) return entry->shortcuts();
    return {};
  }
  void next_playback() {
    std::lock_guard<std::mutex> lock(idle_mu_);
    held_at_idle_.clear();
  }
};

// Under a layout with a level 3, Ctrl with the right Alt types the key's level-3 character:
// the Ctrl reaches no reader, whichever of the two keys is let go first and however far apart
// the two downs are.
TEST_F(WindowsKeysX11, AnAltGrChordTypesTheLevel3Character) {
  struct Doc {
    const char* layout;
    std::vector<Press> presses;
    const char* text;
  };
  const Doc docs[] = {
      {"de", typed("a") + altgr('q') + typed("b") + altgr('e', Chord::altgr_up_first) + typed("c"), "a@b€c"},
      {"de", typed("a") + altgr('q', Chord::ctrl_apart) + typed("b") + altgr('e', Chord::ctrl_apart) + typed("c"),
       "a@b€c"},
      {"-layout vn -variant us",
       altgr('D') + altgr('u', Chord::altgr_up_first) + typed("ng t") + altgr('o', Chord::ctrl_apart) + typed("i ") +
           altgr('d') + altgr('a') + typed("u ") + altgr('s', Chord::altgr_up_first) + typed("n ") + altgr('p') +
           typed("n k") + altgr('e'),
       "Đưng tôi đâu ăn ơn kê"},
  };
  for (const Doc& doc : docs) {
    ASSERT_NO_FATAL_FAILURE(set_layout(doc.layout));
    for (int kind : {0, 1}) {
      auto r = reader(kind);
      SCOPED_TRACE(std::string(doc.layout) + ", " + doc.text + ", " + r->name());
      ASSERT_TRUE(r->ok());
      ASSERT_TRUE(start(macro_of(key_doc(doc.presses))));
      EXPECT_EQ(wait_idle(), "done");
      EXPECT_TRUE(r->wait_text(doc.text, 5000)) << r->text();
      EXPECT_EQ(shortcuts_of(*r), std::vector<std::string>{});
      expect_nothing_held();
      next_playback();
    }
  }
}

// Ctrl stays Ctrl with the left Alt, with a key that has no level-3 character and under a
// layout without a level 3: the reader gets the shortcut.
TEST_F(WindowsKeysX11, CtrlWithoutALevel3CharacterIsAShortcut) {
  constexpr Press kAltL{0xA4, 0x38, false, 'd'}, kHome{0x24, 0x47, true, 't'};
  struct Doc {
    const char* layout;
    const char* what;
    std::vector<Press> presses;
    std::string xterm;                  // what xterm gets
    std::vector<std::string> shortcut;  // what the GTK entry reports
  };
  const Doc docs[] = {
      {"de", "Ctrl+C", std::vector<Press>{kCtrlL} + typed("c") + std::vector<Press>{up(kCtrlL)}, "\x03", {"Control+c"}},
      {"de",
       "Ctrl+left Alt+T",
       std::vector<Press>{kCtrlL, kAltL} + typed("t") + std::vector<Press>{up(kAltL), up(kCtrlL)},
       "\xc2\x94",
       {"Control+Alt+t"}},
      {"de",
       "Ctrl+AltGr+Home",
       std::vector<Press>{kCtrlL, kRAltExt, kHome, up(kRAltExt), up(kCtrlL)},
       "\x1b[1;5H",
       {"Control+Home"}},
      {"us", "Ctrl+right Alt+Q", altgr('q'), "\xc2\x91", {"Control+Alt+q"}},
  };
  for (const Doc& doc : docs) {
    ASSERT_NO_FATAL_FAILURE(set_layout(doc.layout));
    for (int kind : {0, 1}) {
      auto r = reader(kind);
      SCOPED_TRACE(std::string(doc.layout) + ", " + doc.what + ", " + r->name());
      ASSERT_TRUE(r->ok());
      ASSERT_TRUE(start(macro_of(key_doc(doc.presses))));
      EXPECT_EQ(wait_idle(), "done");
      if (kind == 0) {
        EXPECT_TRUE(r->wait_text(doc.xterm, 5000)) << r->text();
      } else {
        EXPECT_TRUE(poll_until([&] { return shortcuts_of(*r).size() >= doc.shortcut.size(); }, 5000, 20));
        EXPECT_EQ(shortcuts_of(*r), doc.shortcut);
        EXPECT_EQ(r->text(), "");
      }
      expect_nothing_held();
      next_playback();
    }
  }
}

// A pause or a stop between an AltGr chord's keys: the server holds nothing while paused or
// after the stop; after the pause the chord goes on and types its character.
TEST_F(WindowsKeysX11, APauseOrAStopInAChordLeavesNothingHeld) {
  ASSERT_NO_FATAL_FAILURE(set_layout("de"));
  const std::vector<Press> doc = typed("a") + std::vector<Press>{kCtrlL, kRAltExt, {1500, 0, false, '|'}} + typed("q") +
                                 std::vector<Press>{up(kRAltExt), up(kCtrlL)} + typed("b");
  for (const char* end : {"pause", "stop"}) {
    SCOPED_TRACE(end);
    GtkEntryReader r(xvfb_.display(), VORN_GTK_ENTRY_APP);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(start(macro_of(key_doc(doc))));
    EXPECT_TRUE(r.wait_text("a", 5000)) << r.text();
    // Within the chord: the level-3 key is down, the Ctrl is not.
    ASSERT_TRUE(x_wait_until(
        [&] {
          const auto down = server_held(xvfb_.display()).keycodes;
          return std::find(down.begin(), down.end(), kRAlt) != down.end();
        },
        5000));
    EXPECT_EQ(server_held(xvfb_.display()).keycodes, std::vector<unsigned>{kRAlt});
    if (std::string(end) == "pause") {
      for (int i = 1; i <= 6; ++i) user_->move(600 + 40 * i, 500);
      ASSERT_TRUE(wait_state(kStatePause, 3000));
      EXPECT_TRUE(server_held(xvfb_.display()).empty());
      raise_continue_request();
      EXPECT_EQ(wait_idle(), "done");
      EXPECT_TRUE(r.wait_text("a@b", 5000)) << r.text();
    } else {
      raise_stop_request();
      EXPECT_EQ(wait_idle(), "user");
      EXPECT_EQ(r.text(), "a");
    }
    EXPECT_EQ(r.shortcuts(), std::vector<std::string>{});
    expect_nothing_held();
    next_playback();
  }
}

}  // namespace
}  // namespace vorn::test
