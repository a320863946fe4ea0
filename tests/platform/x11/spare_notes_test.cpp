// The notes of the spare keys on the root window, as other copies of the program and later runs
// see them: notes that name keys of the layout, that are not notes at all, whose window belongs
// to another program or is gone, and the note of a live copy. Only what a run that is gone lent,
// and still holds as it lent it, is given back; the keys of a live copy are never taken, nor its
// notes lost however long the property grows; what the server refuses meanwhile is said. And a
// keeper whose thread cannot be started still works, without a crash or a lost connection.
#include <gtest/gtest.h>  // before the X headers (their None macro)

#include "platform/x11/inject_x11.h"
#include "platform/x11/spare_keys.h"
#include "support/open_sockets.h"
#include "support/x11_keymap.h"
#include "support/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "platform/x11/inject_client.h"
#undef Status

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <thread>

namespace vorn::x11 {
namespace {

using namespace std::chrono_literals;
using test::open_sockets;

constexpr long kMagic = 0x564E4F31;

struct NotedKey {
  unsigned kc;
  int width;
  std::array<KeySym, 4> syms;
};

// One run's note as the program writes it: magic, length, owner window, token, pid, the counts,
// then for each key its keycode, width and four keysyms, then the keyboards and their repeat.
std::vector<long> note(Window owner, unsigned long t0, unsigned long t1, const std::vector<NotedKey>& keys,
                       const std::vector<std::pair<int, bool>>& repeat = {}) {
  std::vector<long> v = {kMagic,
                         static_cast<long>(8 + keys.size() * 6 + repeat.size() * 2),
                         static_cast<long>(owner),
                         static_cast<long>(t0),
                         static_cast<long>(t1),
                         4242,
                         static_cast<long>(keys.size()),
                         static_cast<long>(repeat.size())};
  for (const NotedKey& k : keys) {
    v.push_back(k.kc);
    v.push_back(k.width);
    for (KeySym s : k.syms) v.push_back(static_cast<long>(s));
  }
  for (auto [dev, on] : repeat) {
    v.push_back(dev);
    v.push_back(on ? 1 : 0);
  }
  return v;
}

// The whole property of the root window.
std::vector<long> root_property(Display* d, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1L << 24, False, XA_CARDINAL, &type,
                         &format, &n, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    XFree(data);
  }
  return out;
}

void put_property(Display* d, const char* name, const std::vector<long>& v) {
  Atom a = XInternAtom(d, name, False);
  XChangeProperty(d, DefaultRootWindow(d), a, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()));
  XSync(d, False);
}

// A window id whose owner's connection has closed.
Window gone_window(const std::string& display) {
  Display* o = XOpenDisplay(display.c_str());
  Window w = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 1, 1, 0, 0, 0);
  XSync(o, False);
  XCloseDisplay(o);
  return w;
}

// The key mapped as a spare key of the program is: one group, four levels, FOUR_LEVEL_ALPHABETIC.
void map_four(Display* d, unsigned kc, const std::array<KeySym, 4>& syms) {
  XkbDescPtr x = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(XkbGetNames(d, XkbKeyTypeNamesMask, x), Success);
  Atom four = XInternAtom(d, "FOUR_LEVEL_ALPHABETIC", False);
  int ti = -1;
  for (int i = 0; i < x->map->num_types; ++i)
    if (x->map->types[i].name == four) ti = i;
  ASSERT_GE(ti, 0);
  int types[XkbNumKbdGroups] = {ti, 0, 0, 0};
  XkbMapChangesRec ch{};
  ASSERT_EQ(XkbChangeTypesOfKey(x, static_cast<KeyCode>(kc), 1, XkbGroup1Mask, types, &ch), Success);
  KeySym* at = XkbKeySymsPtr(x, kc);
  for (int l = 0; l < 4; ++l) at[l] = syms[static_cast<std::size_t>(l)];
  ch.changed |= XkbKeySymsMask;
  ch.first_key_sym = static_cast<KeyCode>(kc);
  ch.num_key_syms = 1;
  ASSERT_TRUE(XkbChangeMap(d, x, &ch));
  XkbFreeKeyboard(x, 0, True);
  XSync(d, False);
}

// Whether some key of the keymap gives the keysym.
bool keymap_has(Display* d, KeySym sym) {
  XkbDescPtr x = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  bool found = false;
  for (int kc = x->min_key_code; kc <= x->max_key_code; ++kc)
    for (int g = 0; g < XkbKeyNumGroups(x, kc); ++g)
      for (int l = 0; l < XkbKeyGroupWidth(x, kc, g); ++l) found = found || XkbKeySymEntry(x, kc, l, g) == sym;
  XkbFreeKeyboard(x, 0, True);
  return found;
}

KeySym first_sym(Display* d, unsigned kc) {
  XkbDescPtr x = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  KeySym s = XkbKeyNumGroups(x, kc) > 0 ? XkbKeySymEntry(x, kc, 0, 0) : NoSymbol;
  XkbFreeKeyboard(x, 0, True);
  return s;
}

void type_text(InputInjector& inj, std::u16string_view text) {
  ASSERT_TRUE(inj.begin_playback().ok());
  for (char16_t u : text) {
    Status st = inj.unicode(u);
    ASSERT_TRUE(st.ok()) << st.error();
    std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(inj.end_playback().ok());
}

TEST(SpareNotes, OnlyWhatAGoneRunLentIsGivenBackAndALiveCopysKeysAreLeftAlone) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const std::string before = test::xkb_text(x.display());
  ASSERT_FALSE(before.empty());
  const unsigned a = XKeysymToKeycode(d, XK_a), b = XKeysymToKeycode(d, XK_b), space = XKeysymToKeycode(d, XK_space);

  // Notes of the kinds another program, an older build or a dead run leave, that name keys of
  // the layout: a process that no longer exists, a name that is no process, a window that is
  // gone, each with the keys' own mappings.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::vector<long> pairs = {static_cast<long>(a),     XK_a,    static_cast<long>(b), XK_b,
                                   static_cast<long>(space), XK_space};
  put_property(d, ("_VORN_MACRO_SPARE_KEYS_" + std::to_string(gone)).c_str(), pairs);
  put_property(d, "_VORN_MACRO_SPARE_KEYS_abc", pairs);
  const Window dead = gone_window(x.display());
  std::vector<long> notes = note(dead, 1, 2,
                                 {{a, 2, {XK_a, XK_A, NoSymbol, NoSymbol}},
                                  {b, 2, {XK_b, XK_B, NoSymbol, NoSymbol}},
                                  {space, 2, {XK_space, NoSymbol, NoSymbol, NoSymbol}}});
  auto restored = restore_stale_spare_keys(x.display());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->keys, 0u);
  put_property(d, "_VORN_MACRO_NOTES", notes);
  restored = restore_stale_spare_keys(x.display());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->keys, 0u);
  // What is not a note at all: wrong magic, a length past the end.
  put_property(d, "_VORN_MACRO_NOTES",
               {0x12345678, 14, static_cast<long>(dead), 0, 0, 1, 1, 0, static_cast<long>(a), 4, XK_a, XK_A, 0, 0});
  ASSERT_TRUE(restore_stale_spare_keys(x.display()).ok());
  put_property(d, "_VORN_MACRO_NOTES", {kMagic, 99, static_cast<long>(dead), 0, 0, 1, 1, 0});
  ASSERT_TRUE(restore_stale_spare_keys(x.display()).ok());
  EXPECT_EQ(test::xkb_text(x.display()), before) << "keys of the layout were changed";

  // Keys lent the way the program lends them: 248 by a run whose window now belongs to another
  // program (it holds no token: that run is gone), 230 by a live copy, 222 by a gone run but
  // mapped again by someone else since.
  const std::array<KeySym, 4> lent248 = {XK_EuroSign, XK_ntilde, XK_ssharp, XK_aring};
  const std::array<KeySym, 4> lent230 = {XK_Greek_alpha, XK_Greek_beta, XK_Greek_gamma, XK_Greek_delta};
  const std::array<KeySym, 4> lent222 = {XK_Cyrillic_a, XK_Cyrillic_be, NoSymbol, NoSymbol};
  ASSERT_NO_FATAL_FAILURE(map_four(d, 248, lent248));
  ASSERT_NO_FATAL_FAILURE(map_four(d, 230, lent230));
  ASSERT_NO_FATAL_FAILURE(map_four(d, 222, {XK_Cyrillic_ve, XK_Cyrillic_ghe, NoSymbol, NoSymbol}));
  test::EventLogWindow other(x.display(), 10, 10);  // another program's window
  ASSERT_TRUE(other.ok());
  Window live = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  long token[3] = {77, 88, 4242};
  XChangeProperty(d, live, XInternAtom(d, "_VORN_MACRO_NOTE_OWNER", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(token), 3);
  notes = note(other.window(), 5, 6, {{248, 4, lent248}});
  auto more = note(live, 77, 88, {{230, 4, lent230}});
  notes.insert(notes.end(), more.begin(), more.end());
  more = note(dead, 3, 4, {{222, 4, lent222}});
  notes.insert(notes.end(), more.begin(), more.end());
  put_property(d, "_VORN_MACRO_NOTES", notes);
  restored = restore_stale_spare_keys(x.display());
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(restored->keys, 1u);
  EXPECT_EQ(first_sym(d, 248), static_cast<KeySym>(NoSymbol)) << "the gone run's key is given back";
  EXPECT_EQ(first_sym(d, 230), static_cast<KeySym>(XK_Greek_alpha)) << "the live copy keeps its key";
  EXPECT_EQ(first_sym(d, 222), static_cast<KeySym>(XK_Cyrillic_ve)) << "a key mapped again is not the gone run's";

  // Typing off-layout characters now works and never takes the live copy's key.
  {
    auto inj = make_x11_injector(x.display());
    ASSERT_TRUE(inj.ok()) << inj.error();
    ASSERT_NO_FATAL_FAILURE(type_text(**inj, u"àáảãạăằắẳẵặâầấẩẫậèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữự"));
    XkbDescPtr xk = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(XkbKeySymEntry(xk, 230, l, 0), lent230[static_cast<std::size_t>(l)]);
    XkbFreeKeyboard(xk, 0, True);
  }
  restore_all_spare_keys();
  EXPECT_EQ(first_sym(d, 230), static_cast<KeySym>(XK_Greek_alpha));
  // The live copy goes: its key comes back at the next look.
  XDestroyWindow(d, live);
  XSync(d, False);
  restored = restore_stale_spare_keys(x.display());
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(restored->keys, 1u);
  // 222 was mapped by someone else: that one gives it back.
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(d, 222, 2, none, 1);
  XSync(d, False);
  EXPECT_EQ(test::xkb_text(x.display()), before);
  XCloseDisplay(d);
}

// A copy dies while this one types: its note is found at this copy's next lend, its key given
// back, and the typing goes on.
TEST(SpareNotes, ACopyThatDiesMeanwhileIsCleanedUpAtTheNextLend) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  test::EventLogWindow win(x.display());
  ASSERT_TRUE(win.ok());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const std::string before = test::xkb_text(x.display());
  auto inj = make_x11_injector(x.display());
  ASSERT_TRUE(inj.ok()) << inj.error();
  ASSERT_NO_FATAL_FAILURE(type_text(**inj, u"€"));
  // What a copy killed meanwhile leaves: a key lent as the program lends, its window gone. Its
  // record goes next to this copy's own.
  const std::array<KeySym, 4> lent = {XK_Greek_alpha, XK_Greek_beta, NoSymbol, NoSymbol};
  ASSERT_NO_FATAL_FAILURE(map_four(d, 202, lent));
  Atom prop = XInternAtom(d, "_VORN_MACRO_NOTES", False);
  std::vector<long> dead = note(gone_window(x.display()), 9, 9, {{202, 4, lent}});
  XChangeProperty(d, DefaultRootWindow(d), prop, XA_CARDINAL, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(dead.data()), static_cast<int>(dead.size()));
  XSync(d, False);
  ASSERT_NO_FATAL_FAILURE(type_text(**inj, u"ñßå"));
  ASSERT_TRUE(win.wait_for([&](auto&) { return win.typed().size() >= 4; }));
  EXPECT_EQ(win.typed(), U"€ñßå");
  EXPECT_FALSE(keymap_has(d, XK_Greek_alpha)) << "the dead copy's key is given back";
  inj->reset();
  restore_all_spare_keys();
  EXPECT_EQ(test::xkb_text(x.display()), before);
  XCloseDisplay(d);
}

// The keeper's thread cannot be started (no thread to give): the injector is made all the same,
// types what the layout lacks, leaves no connection behind and gives the keys back when they
// are old enough, at its next use.
TEST(SpareNotes, AKeeperWithoutItsThreadWorksAndLeaksNothing) {
  vorn::x11::testing::set_spare_restore_age(std::chrono::milliseconds(5000));
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  test::EventLogWindow win(x.display());
  ASSERT_TRUE(win.ok());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const std::string before = test::xkb_text(x.display());
  const std::set<int> had = open_sockets();
  testing::fail_next_keeper_thread();
  Result<std::unique_ptr<InputInjector>> inj = err("not made");
  EXPECT_NO_THROW(inj = make_x11_injector(x.display()));
  ASSERT_TRUE(inj.ok()) << inj.error();
  EXPECT_EQ(open_sockets().size(), had.size() + 2) << "the injector's and the keeper's connections";
  ASSERT_NO_FATAL_FAILURE(type_text(**inj, u"€ñ"));
  ASSERT_TRUE(win.wait_for([&](auto&) { return win.typed().size() >= 2; }));
  EXPECT_EQ(win.typed(), U"€ñ");
  inj->reset();
  EXPECT_EQ(open_sockets().size(), had.size() + 1) << "the keeper stays for the display";
  // Old enough: the next use gives the keys back.
  std::this_thread::sleep_for(spare_restore_age() + 300ms);
  auto again = make_x11_injector(x.display());
  ASSERT_TRUE(again.ok());
  ASSERT_NO_FATAL_FAILURE(type_text(**again, u"ß"));
  EXPECT_FALSE(keymap_has(d, XK_EuroSign)) << "given back at the next use";
  EXPECT_TRUE(keymap_has(d, XK_ssharp));
  again->reset();
  restore_all_spare_keys();
  EXPECT_EQ(test::xkb_text(x.display()), before);
  XCloseDisplay(d);
}

// What the server refuses while the notes of a gone run are given back is said, not taken for
// success: a note that names a keyboard the server does not have (its auto-repeat cannot be
// read nor set). The note goes all the same.
TEST(SpareNotes, ARequestTheServerRefusesWhileGivingBackIsAnError) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  put_property(d, "_VORN_MACRO_NOTES", note(gone_window(x.display()), 1, 2, {}, {{99, true}}));
  auto restored = restore_stale_spare_keys(x.display());
  EXPECT_FALSE(restored.ok());
  restored = restore_stale_spare_keys(x.display());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->repeats, 0u);
  EXPECT_TRUE(root_property(d, "_VORN_MACRO_NOTES").empty());
  XCloseDisplay(d);
}

// The notes of live copies are read to their end before they are written back: 45 notes of 256
// keys each (1544 values a note) are more than one request of 65,536 values reads, and each of
// them stays, through a start's look and through a keeper's.
TEST(SpareNotes, NotesPastOneReadingOfThePropertyStay) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const Atom owner = XInternAtom(d, "_VORN_MACRO_NOTE_OWNER", False);
  std::vector<NotedKey> keys;
  for (unsigned j = 0; j < 256; ++j)
    keys.push_back({8 + j % 248, 4, {XK_Greek_alpha + j, NoSymbol, NoSymbol, NoSymbol}});
  std::vector<long> notes;
  for (long i = 0; i < 45; ++i) {
    Window live = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    long token[3] = {1000 + i, 2000 + i, 4242};
    XChangeProperty(d, live, owner, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(token), 3);
    const std::vector<long> one =
        note(live, static_cast<unsigned long>(token[0]), static_cast<unsigned long>(token[1]), keys);
    notes.insert(notes.end(), one.begin(), one.end());
  }
  ASSERT_GT(notes.size(), std::size_t{1} << 16);
  put_property(d, "_VORN_MACRO_NOTES", notes);
  auto restored = restore_stale_spare_keys(x.display());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(root_property(d, "_VORN_MACRO_NOTES"), notes) << "a start's look";
  {
    auto inj = make_x11_injector(x.display());
    ASSERT_TRUE(inj.ok()) << inj.error();
  }
  std::vector<long> after = root_property(d, "_VORN_MACRO_NOTES");
  ASSERT_GE(after.size(), notes.size());
  after.resize(notes.size());  // the keeper's own note follows the others
  EXPECT_EQ(after, notes) << "a keeper's look";
  restore_all_spare_keys();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vorn::x11
