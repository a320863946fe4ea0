#include "platform/x11/spare_keys.h"

#include "common/log.h"
#include "common/utf8.h"
#include "platform/inject.h"
#include "platform/x11/inject_errors.h"
#include "platform/x11/key_levels.h"
#include "platform/x11/thread_timing_linux.h"
#include "platform/x11/xerror.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; vorn::Status is meant below

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Keycodes one run lends at most, taken from the keycodes without a keysym, the highest first.
constexpr std::size_t kMaxKeys = 64;
// How often a character that waits looks at the server again (for keys other copies gave back).
constexpr auto kServerLookEvery = 100ms;

constexpr long kNoteMagic = 0x564E4F31;      // "VNO1"
constexpr std::size_t kNoteHead = 8;         // magic, length, owner, token (2), pid, keys, repeats
constexpr std::size_t kNoteKeyLongs = 6;     // keycode, width, four keysyms
constexpr std::size_t kNoteRepeatLongs = 2;  // device, its state (kRepeatOn, kRepeatOther)
constexpr long kRepeatOn = 1;                // auto-repeat was on
constexpr long kRepeatOther = 2;             // another keyboard of the master of the one noted before it

std::atomic<bool> g_fail_next_thread{false};
std::atomic<std::int64_t> g_restore_age_ms{kSpareRestoreAge.count()};
std::atomic<std::int64_t> g_answer_limit_ms{kReaderAnswerLimit.count()};

// ---- The notes ---------------------------------------------------------------------------------

struct NoteKey {
  unsigned kc = 0;
  int width = 0;  // 4 (four-level type) or 2 (two-level type)
  KeySym syms[4] = {NoSymbol, NoSymbol, NoSymbol, NoSymbol};
};

// A keyboard whose auto-repeat a run switched off: its state before, and the state then of the
// other keyboards of its master (the user's setting: where one of them has changed since, the
// user set auto-repeat meanwhile).
struct RepeatNote {
  int device = 0;
  bool before = true;
  std::vector<std::pair<int, bool>> others;
};

struct Note {
  Window owner = None;
  unsigned long token[2] = {0, 0};
  long pid = 0;
  std::vector<NoteKey> keys;
  std::vector<RepeatNote> repeat;
};

struct Atoms {
  Atom notes = None;
  Atom owner = None;
  Atom four_level = None;  // "FOUR_LEVEL_ALPHABETIC"
  Atom two_level = None;   // "ALPHABETIC"
  Atom protocols = None;   // "WM_PROTOCOLS"
  Atom ping = None;        // "_NET_WM_PING"
};

Atoms atoms_of(Display* dpy) {
  Atoms a;
  a.notes = XInternAtom(dpy, "_VORN_MACRO_NOTES", False);
  a.owner = XInternAtom(dpy, "_VORN_MACRO_NOTE_OWNER", False);
  a.four_level = XInternAtom(dpy, "FOUR_LEVEL_ALPHABETIC", False);
  a.two_level = XInternAtom(dpy, "ALPHABETIC", False);
  a.protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  a.ping = XInternAtom(dpy, "_NET_WM_PING", False);
  return a;
}

unsigned long u32(long v) { return static_cast<unsigned long>(v) & 0xFFFFFFFFu; }

// The keys and the repeat states of one note, from `k` on; false when they are malformed.
bool parse_note_body(const long* k, std::size_t nkeys, std::size_t nrep, Note& note) {
  for (std::size_t j = 0; j < nkeys; ++j, k += kNoteKeyLongs) {
    NoteKey nk;
    nk.kc = static_cast<unsigned>(k[0]);
    nk.width = static_cast<int>(k[1]);
    if (k[0] < 8 || k[0] > 255 || (nk.width != 2 && nk.width != 4)) return false;
    for (int l = 0; l < 4; ++l) nk.syms[l] = static_cast<KeySym>(u32(k[2 + l]));
    note.keys.push_back(nk);
  }
  for (std::size_t j = 0; j < nrep; ++j, k += kNoteRepeatLongs) {
    const long state = k[1];
    if (state < 0 || state > (kRepeatOn | kRepeatOther)) return false;
    const bool on = (state & kRepeatOn) != 0;
    if (!(state & kRepeatOther)) {
      note.repeat.push_back(RepeatNote{static_cast<int>(k[0]), on, {}});
    } else {
      if (note.repeat.empty()) return false;
      note.repeat.back().others.emplace_back(static_cast<int>(k[0]), on);
    }
  }
  return note.owner != None;
}

// The well-formed notes of the property's data; anything malformed ends the reading (what
// follows it cannot be trusted to be where a note starts).
std::vector<Note> parse_notes(const long* v, std::size_t n) {
  std::vector<Note> out;
  std::size_t i = 0;
  while (i + kNoteHead <= n) {
    if (v[i] != kNoteMagic) break;
    const std::size_t len = u32(v[i + 1]), nkeys = u32(v[i + 6]), nrep = u32(v[i + 7]);
    if (nkeys > 256 || nrep > 64 || len != kNoteHead + nkeys * kNoteKeyLongs + nrep * kNoteRepeatLongs || i + len > n)
      break;
    Note note;
    note.owner = static_cast<Window>(u32(v[i + 2]));
    note.token[0] = u32(v[i + 3]);
    note.token[1] = u32(v[i + 4]);
    note.pid = v[i + 5];
    if (!parse_note_body(v + i + kNoteHead, nkeys, nrep, note)) break;
    out.push_back(std::move(note));
    i += len;
  }
  return out;
}

// The whole property of the root window as 32-bit values (in pieces: a server hands out at most
// what one request asks for); empty when it is not a CARDINAL property of format 32.
std::vector<long> read_root_longs(Display* dpy, Atom prop) {
  std::vector<long> out;
  constexpr long kPiece = 1L << 16;
  for (long offset = 0;;) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, offset, kPiece, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) != Success)
      return {};
    const bool fits = type == XA_CARDINAL && format == 32;
    if (fits && data)
      out.insert(out.end(), reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + n);
    if (data) XFree(data);
    if (!fits) return {};
    if (after == 0 || n == 0) return out;
    offset += static_cast<long>(n);
  }
}

std::vector<Note> read_notes(Display* dpy, Atom prop) {
  const std::vector<long> v = read_root_longs(dpy, prop);
  return parse_notes(v.data(), v.size());
}

std::size_t repeat_longs(const RepeatNote& r) { return (1 + r.others.size()) * kNoteRepeatLongs; }

void write_note(std::vector<long>& v, const Note& note) {
  std::size_t nrep = 0, rep_longs = 0;
  for (const RepeatNote& r : note.repeat) {
    nrep += 1 + r.others.size();
    rep_longs += repeat_longs(r);
  }
  v.push_back(kNoteMagic);
  v.push_back(static_cast<long>(kNoteHead + note.keys.size() * kNoteKeyLongs + rep_longs));
  v.push_back(static_cast<long>(note.owner));
  v.push_back(static_cast<long>(note.token[0]));
  v.push_back(static_cast<long>(note.token[1]));
  v.push_back(note.pid);
  v.push_back(static_cast<long>(note.keys.size()));
  v.push_back(static_cast<long>(nrep));
  for (const NoteKey& k : note.keys) {
    v.push_back(static_cast<long>(k.kc));
    v.push_back(k.width);
    for (KeySym s : k.syms) v.push_back(static_cast<long>(s));
  }
  for (const RepeatNote& r : note.repeat) {
    v.push_back(r.device);
    v.push_back(r.before ? kRepeatOn : 0);
    for (auto [dev, on] : r.others) {
      v.push_back(dev);
      v.push_back(kRepeatOther | (on ? kRepeatOn : 0));
    }
  }
}

void write_notes(Display* dpy, Atom prop, const std::vector<Note>& notes) {
  std::vector<long> v;
  for (const Note& note : notes)
    if (!note.keys.empty() || !note.repeat.empty()) write_note(v, note);
  Window root = DefaultRootWindow(dpy);
  if (v.empty())
    XDeleteProperty(dpy, root, prop);
  else
    XChangeProperty(dpy, root, prop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v.data()),
                    static_cast<int>(v.size()));
}

// The windows on the root window now (a note's window is one of them while its run is alive).
std::vector<Window> root_children(Display* dpy) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n) && kids) {
    out.assign(kids, kids + n);
    XFree(kids);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the run of a note is alive: its window exists (one of `windows`) and holds its token.
// Under a server grab no window goes in between, so no request here meets a missing window.
bool alive(Display* dpy, const Atoms& a, const Note& note, const std::vector<Window>& windows) {
  if (!std::binary_search(windows.begin(), windows.end(), note.owner)) return false;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  int st = XGetWindowProperty(dpy, note.owner, a.owner, 0, 2, False, XA_CARDINAL, &type, &format, &n, &after, &data);
  bool same = false;
  if (st == Success && data && type == XA_CARDINAL && format == 32 && n >= 2) {
    const long* v = reinterpret_cast<const long*>(data);
    same = (static_cast<unsigned long>(v[0]) & 0xFFFFFFFFu) == note.token[0] &&
           (static_cast<unsigned long>(v[1]) & 0xFFFFFFFFu) == note.token[1];
  }
  if (data) XFree(data);
  return same;
}

// ---- The keymap --------------------------------------------------------------------------------

struct Keymap {
  XkbDescPtr d = nullptr;
  Keymap() = default;
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;
  Keymap(Keymap&& o) noexcept : d(o.d) { o.d = nullptr; }
  Keymap& operator=(Keymap&& o) noexcept {
    std::swap(d, o.d);
    return *this;
  }
  ~Keymap() {
    if (d) XkbFreeKeyboard(d, 0, True);
  }
  static Keymap fetch(Display* dpy) {
    Keymap k;
    k.d = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (k.d && (!k.d->map || XkbGetNames(dpy, XkbKeyTypeNamesMask, k.d) != Success)) {
      XkbFreeKeyboard(k.d, 0, True);
      k.d = nullptr;
    }
    return k;
  }
};

int type_index(XkbDescPtr d, Atom name) {
  if (!d || !d->map || name == None) return -1;
  for (int i = 0; i < d->map->num_types; ++i)
    if (d->map->types[i].name == name) return i;
  return -1;
}

bool key_in_range(XkbDescPtr d, unsigned kc) { return d && kc >= d->min_key_code && kc <= d->max_key_code; }

bool key_empty(XkbDescPtr d, unsigned kc) {
  if (!key_in_range(d, kc)) return false;
  const int groups = XkbKeyNumGroups(d, kc);
  for (int g = 0; g < groups; ++g)
    for (int l = 0; l < XkbKeyGroupWidth(d, kc, g); ++l)
      if (XkbKeySymEntry(d, kc, l, g) != NoSymbol) return false;
  return true;
}

// Whether the key is mapped exactly as noted: one group of the noted width, the key type the
// keeper lends with, the noted keysyms.
bool as_noted(XkbDescPtr d, const Atoms& a, const NoteKey& k) {
  if (!key_in_range(d, k.kc) || XkbKeyNumGroups(d, k.kc) != 1) return false;
  if (XkbKeyGroupWidth(d, k.kc, 0) != k.width) return false;
  if (XkbKeyKeyTypeIndex(d, k.kc, 0) != type_index(d, k.width == 4 ? a.four_level : a.two_level)) return false;
  for (int l = 0; l < k.width; ++l)
    if (XkbKeySymEntry(d, k.kc, l, 0) != k.syms[l]) return false;
  for (int l = k.width; l < 4; ++l)
    if (k.syms[l] != NoSymbol) return false;
  return true;
}

bool change_key(Display* dpy, XkbDescPtr d, unsigned kc, int type, int width, const KeySym* syms) {
  XkbMapChangesRec ch{};
  int types[XkbNumKbdGroups] = {type, 0, 0, 0};
  const KeyCode code = static_cast<KeyCode>(kc);
  if (XkbChangeTypesOfKey(d, code, syms ? 1 : 0, XkbGroup1Mask, types, &ch) != Success) return false;
  if (syms) {
    if (XkbKeyGroupWidth(d, code, 0) != width) return false;
    KeySym* at = XkbKeySymsPtr(d, code);
    for (int l = 0; l < width; ++l) at[l] = syms[l];
  }
  ch.changed |= XkbKeySymsMask;
  ch.first_key_sym = code;
  ch.num_key_syms = 1;
  return XkbChangeMap(dpy, d, &ch) == True;
}

// The empty mapping (no group, no keysym) again.
void empty_key(Display* dpy, XkbDescPtr d, unsigned kc) {
  if (!change_key(dpy, d, kc, 0, 0, nullptr)) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy, static_cast<int>(kc), 2, none, 1);
  }
}

// ---- Auto-repeat -------------------------------------------------------------------------------

// The auto-repeat state of a keyboard device; none when the server does not give it (no such
// keyboard: the request fails, which the caller's trap sees).
std::optional<bool> repeat_state(Display* dpy, int device) {
  std::optional<bool> on;
  if (XkbDescPtr d = XkbAllocKeyboard()) {
    d->device_spec = static_cast<unsigned short>(device);
    if (XkbGetControls(dpy, XkbControlsEnabledMask, d) == Success && d->ctrls)
      on = (d->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    XkbFreeKeyboard(d, 0, True);
  }
  return on;
}

// Set on a master, the state reaches each of its slaves too.
void set_repeat(Display* dpy, int device, bool on) {
  XkbChangeEnabledControls(dpy, static_cast<unsigned>(device), XkbRepeatKeysMask, on ? XkbRepeatKeysMask : 0);
}

// The keyboards of the server (XInput 2): each device with its master (a master with itself).
// Empty without XInput 2.
std::map<int, int> keyboards(Display* dpy) {
  std::map<int, int> out;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
  for (int i = 0; info && i < n; ++i) {
    if (info[i].use == XIMasterKeyboard) out[info[i].deviceid] = info[i].deviceid;
    if (info[i].use == XISlaveKeyboard) out[info[i].deviceid] = info[i].attachment;
  }
  if (info) XIFreeDeviceInfo(info);
  return out;
}

// The master of the slave keyboard `device`, or -1.
int master_of(const std::map<int, int>& kbs, int device) {
  auto it = kbs.find(device);
  return it == kbs.end() || it->second == device ? -1 : it->second;
}

// The other slave keyboards of the master of `device`, with their auto-repeat state now.
std::vector<std::pair<int, bool>> other_keyboards(Display* dpy, int device) {
  std::vector<std::pair<int, bool>> out;
  const auto kbs = keyboards(dpy);
  const int master = master_of(kbs, device);
  for (auto [dev, m] : kbs)
    if (master >= 0 && m == master && dev != master && dev != device)
      if (auto on = repeat_state(dpy, dev)) out.emplace_back(dev, *on);
  return out;
}

// Switches the keyboard's auto-repeat off for a playback; what is to come back: its state
// before and the other keyboards' state now, or what a live copy that switched it off first
// noted. None when it was off already (nothing is switched then).
std::optional<RepeatNote> switch_repeat_off(Display* dpy, int device, const std::vector<Note>& others) {
  for (const Note& n : others)
    for (const RepeatNote& r : n.repeat)
      if (r.device == device) {
        set_repeat(dpy, device, false);
        return r;
      }
  const std::optional<bool> on = repeat_state(dpy, device);
  if (!on || !*on) return std::nullopt;
  RepeatNote r{device, true, other_keyboards(dpy, device)};
  set_repeat(dpy, device, false);
  return r;
}

// Gives the keyboard its auto-repeat state from before while it is still off as the playback
// left it and the other keyboards of its master still have the state noted (where one of them
// changed, the user set auto-repeat meanwhile, which reaches every keyboard: that stays). Then
// its master takes the state too where that changes none of the master's keyboards: a master
// has the state of the keyboard that typed last, so the playback's own keys left it off.
// Whether the state came back.
bool give_repeat_back(Display* dpy, const RepeatNote& r) {
  const std::optional<bool> now = repeat_state(dpy, r.device);
  if (!now || *now) return false;
  const auto kbs = keyboards(dpy);
  for (auto [dev, on] : r.others)
    if (kbs.count(dev) && repeat_state(dpy, dev) != on) return false;
  set_repeat(dpy, r.device, r.before);
  const int master = master_of(kbs, r.device);
  if (master < 0 || repeat_state(dpy, master) == r.before) return true;
  for (auto [dev, m] : kbs)
    if (m == master && dev != master && dev != r.device && repeat_state(dpy, dev) != r.before) return true;
  set_repeat(dpy, master, r.before);
  return true;
}

// Whether a live run (or the caller, `held`) has the keyboard switched off.
bool held_off(int device, const std::vector<Note>& live, const std::vector<int>& held) {
  if (std::find(held.begin(), held.end(), device) != held.end()) return true;
  for (const Note& n : live)
    for (const RepeatNote& r : n.repeat)
      if (r.device == device) return true;
  return false;
}

// The server grabbed for the life of the object: no other client's request runs in between.
class ServerGrab {
 public:
  explicit ServerGrab(Display* dpy) : dpy_(dpy) { XGrabServer(dpy_); }
  ~ServerGrab() {
    XUngrabServer(dpy_);
    XSync(dpy_, False);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* dpy_;
};

// Splits `notes` into the live ones (kept) and the dead ones, whose keys (still as noted) get
// their empty mapping and whose repeat states come back (give_repeat_back) where no live run
// (nor `held`, the devices the caller holds off) has the keyboard off.
StaleNotes give_back_dead(Display* dpy, XkbDescPtr d, const Atoms& a, std::vector<Note>& notes,
                          const std::vector<int>& held) {
  StaleNotes out;
  std::vector<Note> live, dead;
  const std::vector<Window> windows = root_children(dpy);
  for (Note& n : notes) (alive(dpy, a, n, windows) ? live : dead).push_back(std::move(n));
  for (const Note& n : dead) {
    for (const NoteKey& k : n.keys) {
      // Changed since: not that run's any more. A key of two levels looks like any letter key
      // of a layout (a note can name anything): only the four-level keys are given back.
      if (k.width != 4 || !as_noted(d, a, k)) continue;
      empty_key(dpy, d, k.kc);
      ++out.keys;
    }
    for (const RepeatNote& r : n.repeat)
      if (!held_off(r.device, live, held) && give_repeat_back(dpy, r)) ++out.repeats;
  }
  notes = std::move(live);
  return out;
}

// ---- The readers -------------------------------------------------------------------------------

// The Unicode character of a keysym (Latin-1 and the direct Unicode keysyms), 0 for none.
char32_t char_of(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
  if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0x00FFFFFF);
  return 0;
}

// When a level may go to another character (`at`; min: now), whether a late reader may then
// get the other character, and a window to ask meanwhile whether it has read the level's last
// key press.
struct Handover {
  Clock::time_point at{};
  bool unsure = false;
  Window ask = None;
};

// The windows that read the key presses through the spare keys, and what they said about them:
// a client answers a _NET_WM_PING once it has handled every event sent to it before the ping.
// Used on the keeper's connection, under its lock.
class Readers {
 public:
  Readers(Display* dpy, const Atoms& atoms, unsigned long token) : dpy_(dpy), atoms_(atoms), token_(token) {}

  // The number of a key press that has reached the server (they grow from 1).
  std::uint64_t count_press() { return ++presses_; }

  // The window that reads key presses now and can say when it has read them: the one of the
  // focus (or, when the focus follows the pointer, of the top window under it), or its first
  // ancestor, that names _NET_WM_PING among its WM_PROTOCOLS. None when there is none.
  Window now() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == PointerRoot) {
      Window root = None, child = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      focus = XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask) ? child : None;
    }
    if (focus == None || focus == DefaultRootWindow(dpy_)) return None;
    auto [it, fresh] = ping_window_.try_emplace(focus, None);
    if (fresh) it->second = pingable(focus);
    if (it->second != None) readers_.try_emplace(it->second);
    return it->second;
  }

  // When a level whose last key press (numbered `press`, 0: none) went to `reader` may go to
  // another character: at once once the reader said it has read it; while it may still say,
  // when it answers or lets reader_answer_limit() pass; else (it cannot say, or let the limit
  // pass) at `by_age`, and unsure.
  Handover handover(Window reader, std::uint64_t press, Clock::time_point by_age) const {
    if (press == 0) return {by_age, false};
    auto it = readers_.find(reader);
    if (reader == None || it == readers_.end() || it->second.silent) return {by_age, true};
    const Reader& r = it->second;
    if (r.read >= press) return {Clock::time_point::min(), false};
    if (r.asked != 0) return {r.asked_at + reader_answer_limit(), false};
    return {Clock::now() + reader_answer_limit(), false, reader};
  }

  // Asks the window's client whether it has read every key press that reached the server so
  // far, unless a question to it is open.
  void ask(Window w) {
    Reader& r = readers_[w];
    if (r.asked != 0 || connection_lost(dpy_)) return;
    watch_answers(true);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atoms_.protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atoms_.ping);
    serial_ = serial_ % 0x7FFFFFFF + 1;  // never 0, which is "none"
    ev.xclient.data.l[1] = static_cast<long>(serial_);
    ev.xclient.data.l[2] = static_cast<long>(w);
    ev.xclient.data.l[3] = static_cast<long>(token_);
    ErrorTrap trap(dpy_);
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    if (trap.error_code() != 0) {
      r.silent = true;  // gone: it says nothing any more
      return;
    }
    r.asked = serial_;
    r.asked_upto = presses_;
    r.asked_at = Clock::now();
  }

  // Reads what the connection has been sent unasked (keymap notices, the root window's events
  // while answers are awaited) and notes the answers. Whether one came.
  bool take_events() {
    bool answered = false;
    while (!connection_lost(dpy_) && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == ClientMessage && note_answer(ev.xclient)) answered = true;
    }
    if (answered && std::none_of(readers_.begin(), readers_.end(), [](const auto& r) { return r.second.asked != 0; }))
      watch_answers(false);
    return answered;
  }

  // A reader asked reader_answer_limit() ago without an answer is silent until it answers.
  void expire(Clock::time_point now) {
    for (auto& [w, r] : readers_)
      if (r.asked != 0 && now - r.asked_at >= reader_answer_limit()) r.silent = true;
  }

  // A playback of the process begins (`first`) or the last one ends: the questions still open
  // are dropped (their answers are not awaited while no playback runs); a new playback looks at
  // the windows anew.
  void playbacks_change(bool first) {
    for (auto& [w, r] : readers_) {
      r.asked = 0;
      if (first) r.silent = false;
    }
    if (first) ping_window_.clear();
    watch_answers(false);
  }

 private:
  struct Reader {
    std::uint64_t read = 0;        // it has read every key press up to this number
    unsigned long asked = 0;       // the open question's number (0: none)
    std::uint64_t asked_upto = 0;  // the key presses that question came after
    Clock::time_point asked_at{};
    bool silent = false;  // a question went unanswered for reader_answer_limit()
  };

  // `w` or the first of its ancestors that names _NET_WM_PING among its WM_PROTOCOLS; None.
  Window pingable(Window w) {
    ErrorTrap trap(dpy_);  // the window may go meanwhile
    const Window root = DefaultRootWindow(dpy_);
    for (int depth = 0; w != None && w != root && depth < 64; ++depth) {
      Atom* protocols = nullptr;
      int n = 0;
      if (XGetWMProtocols(dpy_, w, &protocols, &n) && protocols) {
        const bool ping = std::find(protocols, protocols + n, atoms_.ping) != protocols + n;
        XFree(protocols);
        if (ping) return w;
      }
      Window r = None, parent = None, *kids = nullptr;
      unsigned nk = 0;
      if (!XQueryTree(dpy_, w, &r, &parent, &kids, &nk)) return None;
      if (kids) XFree(kids);
      w = parent;
    }
    return None;
  }

  // The answers come to the root window (as a window manager gets them): watched only while a
  // question is open, so that nothing piles up on an idle connection.
  void watch_answers(bool on) {
    if (on == watching_ || connection_lost(dpy_)) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), on ? SubstructureNotifyMask : NoEventMask);
    watching_ = on;
  }

  bool note_answer(const XClientMessageEvent& m) {
    if (m.message_type != atoms_.protocols || m.format != 32 || static_cast<Atom>(u32(m.data.l[0])) != atoms_.ping ||
        u32(m.data.l[3]) != token_)
      return false;
    auto it = readers_.find(static_cast<Window>(u32(m.data.l[2])));
    if (it == readers_.end() || it->second.asked == 0 || it->second.asked != u32(m.data.l[1])) return false;
    Reader& r = it->second;
    r.read = std::max(r.read, r.asked_upto);
    r.asked = 0;
    r.silent = false;
    return true;
  }

  Display* dpy_;
  Atoms atoms_;
  unsigned long token_;
  std::uint64_t presses_ = 0;
  unsigned long serial_ = 0;
  bool watching_ = false;
  std::map<Window, Reader> readers_;
  std::map<Window, Window> ping_window_;  // focus -> the window asked for it (None: cannot say)
};

// ---- The keeper --------------------------------------------------------------------------------

struct Level {
  KeySym sym = NoSymbol;  // NoSymbol: free
  Clock::time_point used{};
  bool pending = false;     // lent to a key press that has not reached the server yet
  std::uint64_t press = 0;  // the number of the last key press through it (Readers; 0: none)
  Window reader = None;     // the window that reads that press (None: one that cannot say)
};

struct Key {
  unsigned kc = 0;
  bool whole = false;  // one keysym on every level: a key held down
  bool held = false;   // a press through it has not been released
  Level levels[4];
  Clock::time_point last_use() const {
    Clock::time_point t{};
    for (const Level& l : levels) t = std::max(t, l.used);
    return t;
  }
};

// The key type the keeper lends with, as the present keymap has it.
struct LendType {
  int index = -1;
  int width = 0;
  std::shared_ptr<const KeyLevels> levels = std::make_shared<KeyLevels>();

  // The modifiers to add to `state` to reach `level`; none when it cannot be reached.
  std::optional<unsigned> mods_for(int level, unsigned state) const { return levels->mods_for(level, state); }
};

class Keeper final : public SpareKeys {
 public:
  Keeper(Display* dpy, std::string name) : dpy_(dpy), name_(std::move(name)), atoms_(atoms_of(dpy)) {
    std::random_device rd;
    token_[0] = rd() & 0xFFFFFFFFu;
    token_[1] = rd() & 0xFFFFFFFFu;
    readers_.emplace(dpy_, atoms_, token_[0]);
    int xi_major = 2, xi_minor = 0;
    (void)XIQueryVersion(dpy_, &xi_major, &xi_minor);  // before any other XInput 2 request
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                         CWOverrideRedirect, &attrs);
    long owner[3] = {static_cast<long>(token_[0]), static_cast<long>(token_[1]), static_cast<long>(::getpid())};
    XChangeProperty(dpy_, win_, atoms_.owner, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(owner),
                    3);
    {
      std::lock_guard lk(mu_);
      (void)transact([](XkbDescPtr, std::vector<Note>&) {});
    }
    // Without its thread the keeper still works: the keys are given back at its next use once
    // they are old enough, and at the end of the program.
    try {
      if (g_fail_next_thread.exchange(false))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      thread_ = std::thread([this] { aging_loop(); });
    } catch (const std::system_error&) {
    }
  }

  ~Keeper() override {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    restore_all();
    forget_connection_loss(dpy_);
    if (connection_lost(dpy_)) {
      ::close(ConnectionNumber(dpy_));  // Xlib cannot close a lost connection safely
    } else {
      XDestroyWindow(dpy_, win_);
      close_quiet_display(dpy_);
    }
  }

  const std::string& name() const { return name_; }
  bool lost() { return connection_lost(dpy_); }
  // Whether the server still answers (a server that went away is noticed only by a request).
  bool answers() {
    std::lock_guard lk(mu_);
    if (lost()) return false;
    XSync(dpy_, False);
    readers_->take_events();
    return !lost();
  }

  Result<Place> lend(KeySym sym, bool hold, unsigned state, const std::function<bool()>& give_up) override {
    std::unique_lock lk(mu_);
    if (!thread_.joinable()) age(Clock::now());
    std::optional<Clock::time_point> deadline;  // while only other copies' keys could give way
    auto next_look = Clock::time_point{};
    for (;;) {
      if (lost()) return err("X connection lost");
      if (auto p = find_lent(sym, hold, state)) return *p;
      if (readers_->take_events()) next_look = {};
      const auto now = Clock::now();
      if (now >= next_look) {
        std::optional<Clock::time_point> ready;
        Result<std::optional<Place>> made = look(sym, hold, state, ready);
        if (!made.ok()) return std::move(made).take_error();
        if (*made) {
          cv_.notify_all();
          return **made;
        }
        next_look = std::min(now + kServerLookEvery, ready.value_or(Clock::time_point::max()));
        if (ready)
          deadline.reset();
        else if (!deadline)
          deadline = now + kSpareWaitLimit;
      }
      if (deadline && now >= *deadline) return err("every spare keycode is lent to another program");
      // A late reader may still look the lent mappings up: wait (the caller may give way).
      lk.unlock();
      const bool stop = give_up && give_up();
      lk.lock();
      if (stop) return err(std::string(kInjectGaveWay));
      cv_.wait_for(lk, 5ms);
    }
  }

  void sent(const Place& place) override {
    std::lock_guard lk(mu_);
    if (lost() || place.whole || place.level < 0 || place.level >= type_.width) return;
    for (Key& k : keys_) {
      if (k.kc != place.keycode || k.whole) continue;
      Level& l = k.levels[place.level];
      if (l.sym == NoSymbol) return;
      const Window r = readers_->now();
      // Read by two windows: an answer of one says nothing of the other.
      const bool earlier_read = l.press == 0 || l.reader == r || handover(l).at == Clock::time_point::min();
      l.reader = earlier_read ? r : None;
      l.press = readers_->count_press();
      l.pending = false;
      return;
    }
  }

  void let_go(unsigned keycode) override {
    std::lock_guard lk(mu_);
    for (Key& k : keys_)
      if (k.kc == keycode) {
        k.held = false;
        for (Level& l : k.levels) l.used = Clock::now();
      }
    cv_.notify_all();
  }

  std::bitset<256> lent_keys() override {
    std::lock_guard lk(set_mu_);
    return lent_set_;
  }

  void notice_keymap_change() override {
    std::lock_guard lk(mu_);
    if (lost()) return;
    std::vector<Note> notes = read_notes(dpy_, atoms_.notes);
    std::erase_if(notes, [&](const Note& n) { return n.owner == win_; });
    readers_->take_events();
    publish_lent(notes);
  }

  void playback_begins() override {
    std::lock_guard lk(mu_);
    if (playbacks_++ == 0) {
      unsure_.clear();
      readers_->playbacks_change(true);
    }
  }

  void playback_ends() override {
    std::lock_guard lk(mu_);
    if (playbacks_ > 0 && --playbacks_ == 0) {
      log_unsure();
      readers_->playbacks_change(false);
    }
    ended_ = Clock::now();
    if (!thread_.joinable()) age(Clock::now());
    cv_.notify_all();
  }

  Result<void> repeat_off(int device) override {
    std::lock_guard lk(mu_);
    Repeat& r = repeat_[device];
    if (r.count++ > 0) return {};
    const bool ok =
        transact([&](XkbDescPtr, std::vector<Note>& others) { r.note = switch_repeat_off(dpy_, device, others); });
    if (!ok) return err(lost() ? "X connection lost" : "auto-repeat could not be switched off");
    return {};
  }

  void repeat_back(int device) override {
    std::lock_guard lk(mu_);
    auto it = repeat_.find(device);
    if (it == repeat_.end() || --it->second.count > 0) return;
    const Repeat r = it->second;
    repeat_.erase(it);
    if (!r.note) return;
    (void)transact([&](XkbDescPtr, std::vector<Note>& others) { put_back(*r.note, others); });
  }

  void restore_all() {
    std::lock_guard lk(mu_);
    if (lost() || (keys_.empty() && repeat_.empty())) return;
    (void)transact([&](XkbDescPtr d, std::vector<Note>& others) {
      for (const Key& k : keys_) empty_key(dpy_, d, k.kc);
      keys_.clear();
      for (const auto& [device, r] : repeat_)
        if (r.note) put_back(*r.note, others);
      repeat_.clear();
    });
  }

 private:
  struct Repeat {
    int count = 0;
    std::optional<RepeatNote> note;  // none: it was off already, nothing to give back
  };

  // The repeat state before, unless another live copy still has the keyboard off (the last
  // playback to end puts it back).
  void put_back(const RepeatNote& r, const std::vector<Note>& others) {
    if (!held_off(r.device, others, {})) (void)give_repeat_back(dpy_, r);
  }

  // The characters whose levels went on without their reader's word, named in the log when the
  // last playback ends.
  void note_unsure(KeySym sym) {
    if (std::find(unsure_.begin(), unsure_.end(), sym) == unsure_.end()) unsure_.push_back(sym);
  }
  void log_unsure() {
    std::string chars;
    for (KeySym s : unsure_)
      if (char32_t c = char_of(s)) append_utf8(chars, c);
    unsure_.clear();
    if (!chars.empty())
      write_log_line("INFO",
                     "phim du phong dung lai truoc khi biet cua so da doc: chuong trinh doc cham co the nhan sai "
                     "cac ky tu " +
                         chars);
  }

  // Under mu_: grabs the server, reads the notes, gives back what dead runs left, drops the own
  // keys whose mapping someone else changed, runs `change` (with the fresh keymap and the live
  // notes of the others), writes the own note and lets the server go. False when the connection
  // or a request failed.
  template <class F>
  bool transact(F&& change) {
    if (lost()) return false;
    ErrorTrap trap(dpy_);
    {
      ServerGrab grab(dpy_);
      Keymap km = Keymap::fetch(dpy_);
      if (!km.d) return false;
      std::vector<Note> notes = read_notes(dpy_, atoms_.notes);
      std::erase_if(notes, [&](const Note& n) { return n.owner == win_; });
      std::vector<int> held;
      for (const auto& [device, r] : repeat_)
        if (r.note) held.push_back(device);
      (void)give_back_dead(dpy_, km.d, atoms_, notes, held);
      read_type(km.d);
      // A key whose mapping is no longer the one lent was taken by another program: it is not
      // this run's to change or give back any more.
      std::erase_if(keys_, [&](const Key& k) { return !as_noted(km.d, atoms_, note_key(k)); });
      change(km.d, notes);
      notes.push_back(own_note());
      write_notes(dpy_, atoms_.notes, notes);
      notes.pop_back();
      publish_lent(notes);
    }
    const bool ok = trap.error_code() == 0 && !lost();
    readers_->take_events();
    return ok;
  }

  // One look under the grab for a spare key for `sym`, then the questions to the readers that
  // it found to ask. None when none is free yet (`ready`: when one of this run's will be).
  Result<std::optional<Place>> look(KeySym sym, bool hold, unsigned state, std::optional<Clock::time_point>& ready) {
    std::optional<Place> made;
    bool no_type = false;
    readers_->expire(Clock::now());
    asks_.clear();
    const bool ok = transact([&](XkbDescPtr d, std::vector<Note>& others) {
      if (type_.index < 0) {
        no_type = true;
        return;
      }
      made = hold ? lend_whole(d, others, sym, ready) : lend_level(d, others, sym, state, ready);
    });
    if (!ok) return err(lost() ? "X connection lost" : "the keymap could not be changed");
    if (no_type) return err("the keymap has no key type for spare keys");
    for (Window w : asks_) readers_->ask(w);
    return made;
  }

  void read_type(XkbDescPtr d) {
    LendType t;
    t.index = type_index(d, atoms_.four_level);
    t.width = 4;
    if (t.index < 0) {
      t.index = type_index(d, atoms_.two_level);
      t.width = 2;
    }
    if (t.index >= 0 && d->map->types[t.index].num_levels < t.width) t.index = -1;
    // The level-3 modifier: that of a key whose first keysym is ISO_Level3_Shift, where the type
    // reads it.
    unsigned level3 = 0;
    if (d->map->modmap)
      for (unsigned kc = d->min_key_code; kc <= d->max_key_code && !level3; ++kc)
        if (XkbKeyNumGroups(d, kc) > 0 && XkbKeySymEntry(d, kc, 0, 0) == XK_ISO_Level3_Shift)
          level3 = d->map->modmap[kc] & (Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
    if (t.index >= 0) {
      const XkbKeyTypeRec& kt = d->map->types[t.index];
      t.levels = std::make_shared<KeyLevels>(KeyLevels::of(kt, (kt.mods.mask & level3) ? level3 : 0));
    }
    type_ = std::move(t);
  }

  NoteKey note_key(const Key& k) const {
    NoteKey n;
    n.kc = k.kc;
    n.width = type_.width;
    for (int l = 0; l < type_.width; ++l) n.syms[l] = k.levels[l].sym;
    return n;
  }

  Note own_note() const {
    Note n;
    n.owner = win_;
    n.token[0] = token_[0];
    n.token[1] = token_[1];
    n.pid = static_cast<long>(::getpid());
    for (const Key& k : keys_) n.keys.push_back(note_key(k));
    for (const auto& [device, r] : repeat_)
      if (r.note) n.repeat.push_back(*r.note);
    return n;
  }

  void publish_lent(const std::vector<Note>& others) {
    std::bitset<256> set;
    for (const Key& k : keys_) set.set(k.kc);
    for (const Note& n : others)
      for (const NoteKey& k : n.keys) set.set(k.kc);
    std::lock_guard lk(set_mu_);
    lent_set_ = set;
  }

  Place place_of(const Key& k, int level, unsigned mods) const {
    Place p;
    p.keycode = k.kc;
    p.mods = mods;
    p.level = level;
    p.whole = k.whole;
    p.levels = type_.levels;
    return p;
  }

  // A level lent to `sym` already that can be reached under `state`, its mapping checked on
  // the server.
  std::optional<Place> find_lent(KeySym sym, bool hold, unsigned state) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      Key& k = keys_[i];
      if (hold && !k.whole) continue;
      for (int l = 0; l < type_.width; ++l) {
        if (k.levels[l].sym != sym) continue;
        std::optional<unsigned> mods = k.whole ? std::optional<unsigned>(0) : type_.mods_for(l, state);
        if (!mods) continue;
        if (!still_mapped(k)) {
          keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
          return std::nullopt;  // the next look under the grab finds another
        }
        k.levels[l].used = Clock::now();
        k.levels[l].pending = !k.whole;
        if (hold) k.held = true;
        return place_of(k, l, *mods);
      }
    }
    return std::nullopt;
  }

  // What the key holds on the server now is what this run lent (its keysyms and levels; the
  // key type is checked under the grab, at every change).
  bool still_mapped(const Key& k) {
    Keymap km;
    km.d = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!km.d || lost() || !key_in_range(km.d, k.kc) || XkbKeyNumGroups(km.d, k.kc) != 1) return false;
    const NoteKey n = note_key(k);
    if (XkbKeyGroupWidth(km.d, k.kc, 0) != n.width) return false;
    for (int l = 0; l < n.width; ++l)
      if (XkbKeySymEntry(km.d, k.kc, l, 0) != n.syms[l]) return false;
    return true;
  }

  // A keycode that is empty on the server and that no other live copy notes, the highest first.
  std::optional<unsigned> free_keycode(XkbDescPtr d, const std::vector<Note>& others) {
    if (keys_.size() >= kMaxKeys) return std::nullopt;
    for (unsigned kc = d->max_key_code; kc >= d->min_key_code && kc >= 8; --kc) {
      if (!key_empty(d, kc)) continue;
      bool taken = std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return k.kc == kc; });
      for (const Note& n : others)
        for (const NoteKey& k : n.keys) taken = taken || k.kc == kc;
      if (!taken) return kc;
    }
    return std::nullopt;
  }

  bool map_key(XkbDescPtr d, Key& k) {
    KeySym syms[4];
    for (int l = 0; l < type_.width; ++l) syms[l] = k.levels[l].sym;
    return change_key(dpy_, d, k.kc, type_.index, type_.width, syms);
  }

  // When the level may go to another character (Readers::handover; a key held down once goes
  // by age, its presses are not followed).
  Handover handover(const Level& l) const {
    const auto by_age = l.used + kSpareReuseAge;
    if (l.pending) return {by_age, l.press != 0};  // its key press may come any moment
    return readers_->handover(l.reader, l.press, by_age);
  }
  Handover handover(const Key& k, int level) {
    Handover h = k.whole ? Handover{k.last_use() + kSpareReuseAge} : handover(k.levels[level]);
    if (h.ask != None) asks_.push_back(h.ask);
    return h;
  }

  // The level to hand on past the capacity: of those that can go first, the one used the
  // longest ago. Null key when no level of this run can be reached under `state`.
  struct Pick {
    Key* key = nullptr;
    int level = 0;
    unsigned mods = 0;
    Handover when;
  };
  Pick pick_level(unsigned state) {
    Pick best;
    for (Key& k : keys_) {
      if (k.held) continue;
      for (int l = 0; l < type_.width; ++l) {
        if (k.whole && l > 0) break;
        auto mods = k.whole ? std::optional<unsigned>(0) : type_.mods_for(l, state);
        if (!mods) continue;
        const Handover h = handover(k, l);
        if (!best.key || h.at < best.when.at ||
            (h.at == best.when.at && k.levels[l].used < best.key->levels[best.level].used))
          best = Pick{&k, l, *mods, h};
      }
    }
    return best;
  }

  std::optional<Place> lend_level(XkbDescPtr d, const std::vector<Note>& others, KeySym sym, unsigned state,
                                  std::optional<Clock::time_point>& ready) {
    const auto now = Clock::now();
    auto put = [&](Key& k, int level, unsigned mods) -> std::optional<Place> {
      k.levels[level] = Level{sym, now, true, 0, None};
      if (!map_key(d, k)) return std::nullopt;
      return place_of(k, level, mods);
    };
    // A free level of a key lent already.
    for (Key& k : keys_) {
      if (k.whole) continue;
      for (int l = 0; l < type_.width; ++l)
        if (k.levels[l].sym == NoSymbol)
          if (auto mods = type_.mods_for(l, state)) return put(k, l, *mods);
    }
    // A new key.
    if (auto kc = free_keycode(d, others)) {
      for (int l = 0; l < type_.width; ++l) {
        auto mods = type_.mods_for(l, state);
        if (!mods) continue;
        keys_.push_back(Key{*kc, false, false, {}});
        auto placed = put(keys_.back(), l, *mods);
        if (!placed) keys_.pop_back();
        return placed;
      }
    }
    // A level that can go to another character.
    const Pick pick = pick_level(state);
    if (!pick.key) return std::nullopt;
    if (pick.when.at > now) {
      ready = pick.when.at;
      return std::nullopt;
    }
    if (pick.when.unsure) note_unsure(pick.key->levels[pick.level].sym);
    if (pick.key->whole) {
      // A key that was held once carries characters again.
      pick.key->whole = false;
      for (Level& l : pick.key->levels) l = Level{};
    }
    return put(*pick.key, pick.level, pick.mods);
  }

  // The key whose every level can go first (a key to be held down takes all of them); null when
  // none is free of a held press.
  Key* pick_key(Handover& when) {
    Key* pick = nullptr;
    for (Key& k : keys_) {
      if (k.held) continue;
      Handover all{Clock::time_point::min()};
      for (int l = 0; l < (k.whole ? 1 : type_.width); ++l) {
        if (!k.whole && k.levels[l].sym == NoSymbol) continue;
        const Handover h = handover(k, l);
        all.at = std::max(all.at, h.at);
        all.unsure = all.unsure || h.unsure;
      }
      if (!pick || all.at < when.at || (all.at == when.at && k.last_use() < pick->last_use())) {
        pick = &k;
        when = all;
      }
    }
    return pick;
  }

  std::optional<Place> lend_whole(XkbDescPtr d, const std::vector<Note>& others, KeySym sym,
                                  std::optional<Clock::time_point>& ready) {
    const auto now = Clock::now();
    auto put = [&](Key& k) -> std::optional<Place> {
      k.whole = true;
      k.held = true;
      for (int l = 0; l < 4; ++l) k.levels[l] = Level{l < type_.width ? sym : NoSymbol, now};
      if (!map_key(d, k)) {
        k.held = false;
        return std::nullopt;
      }
      return place_of(k, 0, 0);
    };
    if (auto kc = free_keycode(d, others)) {
      keys_.push_back(Key{*kc, false, false, {}});
      auto placed = put(keys_.back());
      if (!placed) keys_.pop_back();
      return placed;
    }
    Handover when;
    Key* pick = pick_key(when);
    if (!pick) return std::nullopt;
    if (when.at > now) {
      ready = when.at;
      return std::nullopt;
    }
    if (when.unsure && !pick->whole)
      for (int l = 0; l < type_.width; ++l)
        if (handover(pick->levels[l]).unsure) note_unsure(pick->levels[l].sym);
    return put(*pick);
  }

  // Under mu_: gives back the keys whose last use and the end of the last playback are
  // spare_restore_age() old (none while a playback runs). Gives when the next one will be.
  Clock::time_point age(Clock::time_point now) {
    auto next = Clock::time_point::max();
    if (playbacks_ > 0 || keys_.empty() || lost()) return next;
    const auto restore_age = spare_restore_age();
    std::vector<unsigned> due;
    for (const Key& k : keys_) {
      if (k.held) continue;
      const auto at = std::max(k.last_use(), ended_) + restore_age;
      if (at <= now)
        due.push_back(k.kc);
      else
        next = std::min(next, at);
    }
    if (!due.empty()) {
      (void)transact([&](XkbDescPtr d, std::vector<Note>&) {
        std::erase_if(keys_, [&](const Key& k) {
          if (std::find(due.begin(), due.end(), k.kc) == due.end()) return false;
          empty_key(dpy_, d, k.kc);
          return true;
        });
      });
    }
    return next;
  }

  void aging_loop() {
    // Made by the first injector of the display, perhaps on the player's tuned thread.
    make_current_thread_ordinary();
    std::unique_lock lk(mu_);
    while (!stop_) {
      const auto next = age(Clock::now());
      if (next == Clock::time_point::max())
        cv_.wait(lk);
      else
        cv_.wait_until(lk, next);
    }
  }

  Display* dpy_;
  std::string name_;
  Atoms atoms_;
  Window win_ = None;
  unsigned long token_[2] = {0, 0};
  std::mutex mu_;  // the connection and everything below
  std::condition_variable cv_;
  bool stop_ = false;
  int playbacks_ = 0;
  Clock::time_point ended_{};
  std::vector<Key> keys_;
  std::map<int, Repeat> repeat_;
  LendType type_;
  std::optional<Readers> readers_;
  std::vector<Window> asks_;    // readers to ask after the present look
  std::vector<KeySym> unsure_;  // characters handed on without their reader's word
  std::mutex set_mu_;
  std::bitset<256> lent_set_;  // under set_mu_
  std::thread thread_;
};

struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<Keeper>> keepers;
};
// Never destroyed: the spare keys are given back by restore_all_spare_keys at the end of the
// program, and no thread of theirs must outlive the connection machinery's own statics.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::optional<unsigned> SpareKeys::Place::mods_for(unsigned state) const {
  if (whole) return 0u;
  if (!levels) return std::nullopt;
  return levels->mods_for(level, state);
}

std::shared_ptr<SpareKeys> SpareKeys::of_display(const std::string& display) {
  const char* env = std::getenv("DISPLAY");
  std::string name = !display.empty() ? display : (env ? env : "");
  std::shared_ptr<Keeper> dropped;  // destroyed outside the lock
  std::lock_guard lk(registry().mu);
  auto& ks = registry().keepers;
  for (auto it = ks.begin(); it != ks.end(); ++it) {
    if ((*it)->name() != name) continue;
    if ((*it)->answers()) return *it;
    dropped = *it;
    ks.erase(it);
    break;
  }
  Display* dpy = open_quiet_display(name.empty() ? nullptr : name.c_str());
  if (!dpy) return nullptr;
  watch_connection_loss(dpy);
  int op = 0, ev = 0, er = 0, maj = XkbMajorVersion, min = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &op, &ev, &er, &maj, &min)) {
    forget_connection_loss(dpy);
    close_quiet_display(dpy);
    return nullptr;
  }
  std::shared_ptr<Keeper> k;
  try {
    k = std::make_shared<Keeper>(dpy, name);
    ks.push_back(k);
  } catch (...) {
    // No memory for it: the connection goes with it (the keeper's destructor never ran).
    if (!k) {
      forget_connection_loss(dpy);
      close_quiet_display(dpy);
    }
    return nullptr;
  }
  return k;
}

void restore_all_spare_keys() {
  std::vector<std::shared_ptr<Keeper>> ks;
  {
    std::lock_guard lk(registry().mu);
    ks = registry().keepers;
  }
  for (auto& k : ks) k->restore_all();
}

Result<StaleNotes> restore_stale_spare_keys(const std::string& display) {
  Display* dpy = open_quiet_display(display.empty() ? nullptr : display.c_str());
  if (!dpy) return err("cannot open the X display");
  int op = 0, ev = 0, er = 0, maj = XkbMajorVersion, min = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &op, &ev, &er, &maj, &min)) {
    close_quiet_display(dpy);
    return err("no XKEYBOARD extension on the display");
  }
  int xi_major = 2, xi_minor = 0;
  (void)XIQueryVersion(dpy, &xi_major, &xi_minor);  // before any other XInput 2 request
  const Atoms atoms = atoms_of(dpy);
  Result<StaleNotes> out = err("the keymap could not be read");
  {
    ErrorTrap trap(dpy);
    {
      ServerGrab grab(dpy);
      Keymap km = Keymap::fetch(dpy);
      if (km.d) {
        std::vector<Note> notes = read_notes(dpy, atoms.notes);
        out = give_back_dead(dpy, km.d, atoms, notes, {});
        write_notes(dpy, atoms.notes, notes);  // also drops what was not a well-formed note
      }
    }
    if (const int code = trap.error_code(); code != 0 && out.ok())
      out = err("the X server refused a request (error " + std::to_string(code) + ")");
  }
  close_quiet_display(dpy);
  return out;
}

namespace testing {
void fail_next_keeper_thread() { g_fail_next_thread = true; }
void set_spare_restore_age(std::chrono::milliseconds age) { g_restore_age_ms = age.count(); }
void set_reader_answer_limit(std::chrono::milliseconds limit) { g_answer_limit_ms = limit.count(); }
}  // namespace testing

std::chrono::milliseconds spare_restore_age() { return std::chrono::milliseconds(g_restore_age_ms.load()); }
std::chrono::milliseconds reader_answer_limit() { return std::chrono::milliseconds(g_answer_limit_ms.load()); }

}  // namespace vorn::x11
