// Capture through the RECORD extension.
//
// One context over all clients records the device events (core KeyPress .. MotionNotify and the
// XInput 1 device events) and the XTEST FakeInput requests. The server reports them in the order
// it processed them; for every input event the stream holds, in this order:
//   [the XTEST FakeInput request that caused it, when one did]
//   the XI1 device event of the source slave device (its deviceid tells the source)
//   the core event (root position after the event, server time)
//   the XI1 device event of the master device
// So the source of a core event is the slave event just before it: a real device is physical; an
// XTEST slave is injected, by this program's own injector when the request just before came from
// one of its registered connections (own_input.h). A request that produced no event (a failed
// request) is forgotten at the next core event, which a real device's slave event then marks as
// physical. Slave events carry the position before a motion; positions come from the core event.
#include "platform/x11/x11_capture.h"

#include "platform/x11/inject_errors.h"
#include "platform/x11/own_input.h"
#include "platform/x11/vk_table.h"
#include "platform/x11/xerror.h"
#include "platform/x11/xwayland.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XIproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace vorn::x11 {
namespace {

constexpr int kXTestFakeInputMinor = 2;  // X_XTestFakeInput

enum DeviceKind : uint8_t { kUnknownDevice = 0, kMasterDevice, kRealSlave, kXTestSlave };

uint64_t steady_now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

class X11Capture final : public CaptureSource {
 public:
  explicit X11Capture(std::string display) : name_(std::move(display)) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~X11Capture() override {
    uninstall();
    free_compose();
    {
      std::lock_guard lk(kbd_mu_);
      if (kbd_desc_) XkbFreeKeyboard(kbd_desc_, XkbAllComponentsMask, True);
      if (kbd_) {
        forget_connection_loss(kbd_);
        close_quiet_display(kbd_);
      }
    }
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  Result<void> install(Callback on_event) override {
    uninstall();
    drain_wake();
    quit_.store(false);
    if (wake_fd_ < 0) return err("eventfd failed");
    Result<void> st = open_connections();
    if (st.ok()) st = query_extensions();
    if (st.ok()) st = create_context();
    if (st.ok()) st = start_context(std::move(on_event));
    if (!st.ok()) {
      close_connections();
      return st;
    }
    installed_ = true;
    return {};
  }

  void run() override {
    if (!installed_) return;
    pollfd fds[2] = {{ConnectionNumber(data_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!quit_.load(std::memory_order_acquire) && !ended_ && !connection_lost(data_)) {
      XRecordProcessReplies(data_);
      if (quit_.load(std::memory_order_acquire) || ended_) break;
      fds[0].revents = fds[1].revents = 0;
      int n = poll(fds, 2, 100);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {  // the server went away
        server_gone_ = true;
        break;
      }
    }
  }

  void post_quit() override {
    quit_.store(true, std::memory_order_release);
    if (wake_fd_ >= 0) {
      uint64_t one = 1;
      ssize_t r = write(wake_fd_, &one, sizeof one);
      (void)r;
    }
  }

  void uninstall() override {
    if (!ctl_ && !data_) return;
    delivering_ = false;
    if (ctx_ && ctl_ && !server_gone_ && !connection_lost(ctl_) && !connection_lost(data_)) {
      XRecordDisableContext(ctl_, ctx_);
      XSync(ctl_, False);
      // Let the data connection see the end of the data before the context goes.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (installed_ && !ended_ && !connection_lost(data_) && std::chrono::steady_clock::now() < deadline) {
        XRecordProcessReplies(data_);
        if (ended_) break;
        pollfd p{ConnectionNumber(data_), POLLIN, 0};
        poll(&p, 1, 10);
      }
      XRecordFreeContext(ctl_, ctx_);
      XSync(ctl_, False);
    }
    close_connections();
  }

  // ---- Keyboard queries ----

  uint64_t keyboard_layout() override {
    std::lock_guard lk(kbd_mu_);
    if (!open_kbd()) return 0;
    XkbStateRec st{};
    if (XkbGetState(kbd_, XkbUseCoreKbd, &st) != Success) return 0;
    return st.group;
  }

  bool caps_lock_on() override {
    std::lock_guard lk(kbd_mu_);
    if (!open_kbd()) return false;
    XkbStateRec st{};
    if (XkbGetState(kbd_, XkbUseCoreKbd, &st) != Success) return false;
    return (st.locked_mods & LockMask) != 0;
  }

  std::optional<char32_t> key_to_text(uint64_t layout, uint16_t vk, uint16_t scan, bool shift, bool caps) override {
    std::lock_guard lk(kbd_mu_);
    if (!open_kbd()) return std::nullopt;
    refresh_keymap();
    if (!kbd_desc_) return std::nullopt;
    unsigned keycode = vk_to_keycode(kbd_, vk, false, static_cast<uint16_t>(scan & 0x1FF));
    if (keycode == 0) return std::nullopt;
    unsigned mods = (shift ? ShiftMask : 0u) | (caps ? LockMask : 0u);
    // Windows gives the numeric keypad's virtual keys (VK_NUMPAD0 .. VK_DIVIDE) only with Num
    // Lock on; they type their character.
    if (vk >= 0x60 && vk <= 0x6F) mods |= numlock_mask_;
    int group = layout < 4 ? static_cast<int>(layout) : 0;
    unsigned consumed = 0;
    KeySym sym = NoSymbol;
    if (!XkbTranslateKeyCode(kbd_desc_, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group), &consumed,
                             &sym) ||
        sym == NoSymbol)
      return std::nullopt;
    if (caps && !(consumed & LockMask)) {
      // Caps Lock that the key's type does not use still changes the case of letters.
      KeySym lower = sym, upper = sym;
      XConvertCase(sym, &lower, &upper);
      sym = shift ? lower : upper;
    }
    uint32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    if (ch == 0 || ch > 0xFFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(ch);
  }

  std::vector<uint16_t> keys_down_now() override {
    std::lock_guard lk(kbd_mu_);
    std::vector<uint16_t> out;
    if (!open_kbd()) return out;
    char keys[32] = {};
    XQueryKeymap(kbd_, keys);
    if (connection_lost(kbd_)) return out;
    for (unsigned kc = 8; kc < 256; ++kc) {
      if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
      if (uint16_t vk = keycode_to_codes(kbd_, kc).vk) out.push_back(vk);
    }
    return out;
  }

 private:
  // ---- Installing, in its phases (on a failure the caller closes the connections) ----

  // The control and the data connection, watched for their loss. Under XWayland the desktop's
  // input is out of reach: only its X11 programs' input would be seen.
  Result<void> open_connections() {
    const char* name = name_.empty() ? nullptr : name_.c_str();
    ctl_ = open_quiet_display(name);
    data_ = ctl_ ? open_quiet_display(name) : nullptr;
    if (!ctl_ || !data_) return err("cannot open the X display");
    watch_connection_loss(ctl_);
    watch_connection_loss(data_);
    if (!xwayland_signs(ctl_).empty()) return err(std::string(kWaylandRefusal));
    return {};
  }

  // RECORD (needed), XTEST and XInput (their codes, where present), the devices, XKB's keymap
  // notes and the compose table.
  Result<void> query_extensions() {
    int major = 0, minor = 0, ev = 0, er = 0;
    if (!XRecordQueryVersion(ctl_, &major, &minor)) return err("the X server has no RECORD extension");
    int op = 0;
    if (!XQueryExtension(ctl_, "XTEST", &xtest_major_, &ev, &er)) xtest_major_ = -1;
    if (!XQueryExtension(ctl_, "XInputExtension", &op, &xi_event_base_, &er)) xi_event_base_ = -1;
    query_devices();
    int xkb_op = 0, xkb_er = 0, xkb_maj = XkbMajorVersion, xkb_min = XkbMinorVersion;
    if (XkbQueryExtension(ctl_, &xkb_op, &xkb_event_, &xkb_er, &xkb_maj, &xkb_min)) {
      // Hear of keymap changes (setxkbmap, xmodmap) on the control connection.
      unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(ctl_, XkbUseCoreKbd, mask, mask);
    } else {
      xkb_event_ = -1;
    }
    open_compose();
    return {};
  }

  // One RECORD context over every client: the device events, and XTEST's fake-input requests.
  Result<void> create_context() {
    XRecordRange* range = XRecordAllocRange();
    if (!range) return err("out of memory");
    range->device_events.first = KeyPress;
    range->device_events.last =
        xi_event_base_ > 0 ? static_cast<unsigned char>(xi_event_base_ + XI_DeviceMotionNotify) : MotionNotify;
    if (xtest_major_ > 0) {
      range->ext_requests.ext_major.first = range->ext_requests.ext_major.last =
          static_cast<unsigned char>(xtest_major_);
      range->ext_requests.ext_minor.first = range->ext_requests.ext_minor.last = kXTestFakeInputMinor;
    }
    XRecordClientSpec spec = XRecordAllClients;
    {
      ErrorTrap trap(ctl_);
      ctx_ = XRecordCreateContext(ctl_, 0, &spec, 1, &range, 1);
      if (trap.error_code() != 0) ctx_ = 0;
    }
    XFree(range);
    if (!ctx_) return err("cannot create the RECORD context");
    return {};
  }

  // Enables the context and waits for the start of its data, so that everything after install()
  // is seen.
  Result<void> start_context(Callback on_event) {
    on_event_ = std::move(on_event);
    started_ = ended_ = false;
    pending_request_ = false;
    last_slave_ = -1;
    key_down_.fill(false);
    if (!XRecordEnableContextAsync(data_, ctx_, &X11Capture::intercept, reinterpret_cast<XPointer>(this)))
      return err("cannot enable the RECORD context");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!started_ && !ended_ && std::chrono::steady_clock::now() < deadline) {
      XRecordProcessReplies(data_);
      if (started_ || ended_) break;
      pollfd p{ConnectionNumber(data_), POLLIN, 0};
      poll(&p, 1, 20);
    }
    if (!started_) return err("the RECORD context did not start");
    return {};
  }

  // ---- Record data ----

  static void intercept(XPointer closure, XRecordInterceptData* d) {
    auto* self = reinterpret_cast<X11Capture*>(closure);
    self->handle(d);
    XRecordFreeData(d);
  }

  void handle(const XRecordInterceptData* d) {
    switch (d->category) {
      case XRecordStartOfData: started_ = true; return;
      case XRecordEndOfData: ended_ = true; return;
      case XRecordFromClient:
        if (d->data_len * 4 >= 4 && d->data && d->data[0] == xtest_major_ && d->data[1] == kXTestFakeInputMinor) {
          pending_request_ = true;
          pending_client_ = static_cast<uint32_t>(d->id_base);
        }
        return;
      case XRecordFromServer: break;
      default: return;
    }
    if (!d->data || d->data_len * 4 < sizeof(xEvent)) return;
    const unsigned char* p = d->data;
    int type = p[0] & 0x7F;
    if (type >= KeyPress && type <= MotionNotify) {
      core_event(type, reinterpret_cast<const xEvent*>(p));
      pending_request_ = false;
      last_slave_ = -1;
      return;
    }
    if (xi_event_base_ > 0 && type > xi_event_base_ + XI_DeviceValuator &&
        type <= xi_event_base_ + XI_DeviceMotionNotify) {
      int dev = reinterpret_cast<const deviceKeyButtonPointer*>(p)->deviceid & DEVICE_BITS;
      DeviceKind kind = device_kind(dev);
      if (kind != kMasterDevice) last_slave_ = dev;
    }
  }

  DeviceKind device_kind(int dev) {
    if (dev < 0 || dev >= static_cast<int>(devices_.size())) return kUnknownDevice;
    if (devices_[dev] == kUnknownDevice && !requeried_) {
      // A device plugged in after install: look again once.
      requeried_ = true;
      query_devices();
    }
    return static_cast<DeviceKind>(devices_[dev]);
  }

  InputSource source_now() {
    DeviceKind kind = last_slave_ >= 0 ? device_kind(last_slave_) : kUnknownDevice;
    if (kind == kRealSlave) return InputSource::physical;
    if (kind == kXTestSlave || pending_request_) {
      if (pending_request_ && is_own_client(ctl_, pending_client_)) return InputSource::own;
      return InputSource::injected;
    }
    return InputSource::physical;
  }

  void core_event(int type, const xEvent* e) {
    if (!delivering_ || !on_event_) return;
    RawInputEvent ev;
    ev.steady_ms = steady_now_ms();
    ev.server_time = e->u.keyButtonPointer.time;
    ev.x = e->u.keyButtonPointer.rootX;
    ev.y = e->u.keyButtonPointer.rootY;
    ev.source = source_now();
    unsigned detail = e->u.u.detail;
    switch (type) {
      case MotionNotify: ev.kind = InputKind::move; break;
      case ButtonPress:
      case ButtonRelease: {
        bool press = type == ButtonPress;
        if (detail >= 4 && detail <= 7) {
          if (!press) return;  // a wheel notch is one press; its release says nothing
          ev.kind = InputKind::wheel;
          ev.axis = detail <= 5 ? WheelAxis::vertical : WheelAxis::horizontal;
          ev.delta = (detail == 4 || detail == 7) ? 120 : -120;
          break;
        }
        ev.kind = InputKind::button;
        ev.pressed = press;
        switch (detail) {
          case 1: ev.button = kButtonLeft; break;
          case 2: ev.button = kButtonMiddle; break;
          case 3: ev.button = kButtonRight; break;
          case 8: ev.button = kButtonX1; break;
          case 9: ev.button = kButtonX2; break;
          default: return;  // buttons Windows has no message for
        }
        break;
      }
      case KeyPress:
      case KeyRelease: {
        bool press = type == KeyPress;
        unsigned state = e->u.keyButtonPointer.state;
        check_keymap();
        KeyCodes codes = codes_of(detail, state);
        ev.kind = InputKind::key;
        ev.pressed = press;
        ev.vk = codes.vk;
        ev.scan = static_cast<uint16_t>(codes.scan & 0x1FF);
        ev.ext = codes.extended;
        // What the user typed; the compose state is the user's alone (injected keys stay out).
        if (ev.source == InputSource::physical) typed_of(detail, state, press, ev);
        if (press) {
          if (key_down_[detail]) {
            ev.repeat = true;
            ev.source = key_source_[detail];
          } else {
            key_down_[detail] = true;
            key_source_[detail] = ev.source;
          }
        } else {
          key_down_[detail] = false;
        }
        if (ev.vk == 0) return;  // a key without a virtual key cannot be played back
        break;
      }
      default: return;
    }
    on_event_(ev);
  }

  KeyCodes codes_of(unsigned keycode, unsigned state) {
    int group = static_cast<int>((state >> 13) & 3);
    uint32_t key = keycode | ((state & Mod2Mask) ? 0x100u : 0u) | (static_cast<uint32_t>(group) << 9);
    auto it = codes_.find(key);
    if (it != codes_.end()) return it->second;
    KeyCodes c = keycode_to_codes(ctl_, keycode, state, group);
    if (codes_.size() > 4096) codes_.clear();
    codes_.emplace(key, c);
    return c;
  }

  // A connection whose server is gone is not closed through Xlib: after an I/O error on the
  // capture thread (inside its event reading) XCloseDisplay can wait forever for a display lock
  // that thread never gave back. Its socket is closed; the rest stays with Xlib.
  static void abandon_display(Display* d) { ::close(ConnectionNumber(d)); }

  // ---- What a key typed (hook thread) ----

  void free_hook_desc() {
    if (hook_desc_) XkbFreeKeyboard(hook_desc_, XkbAllComponentsMask, True);
    hook_desc_ = nullptr;
  }

  // Reads what reached the control connection: a keymap change makes the cached key codes and
  // the keymap stale.
  void check_keymap() {
    if (!ctl_) return;
    while (!connection_lost(ctl_) && XPending(ctl_) > 0) {
      XEvent ev;
      XNextEvent(ctl_, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        codes_.clear();
        free_hook_desc();
      } else if (xkb_event_ >= 0 && ev.type == xkb_event_) {
        codes_.clear();
        free_hook_desc();
      }
    }
  }

  // The compose rules of the user's locale (the C locale's when it has none), as the
  // applications that compose dead keys read them.
  void open_compose() {
    if (compose_state_) {
      xkb_compose_state_reset(compose_state_);
      return;
    }
    if (!xkb_ctx_) xkb_ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!xkb_ctx_) return;
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        locale = v;
        break;
      }
    }
    if (locale) compose_table_ = xkb_compose_table_new_from_locale(xkb_ctx_, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!compose_table_)
      compose_table_ = xkb_compose_table_new_from_locale(xkb_ctx_, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (compose_table_) compose_state_ = xkb_compose_state_new(compose_table_, XKB_COMPOSE_STATE_NO_FLAGS);
  }

  void free_compose() {
    if (compose_state_) xkb_compose_state_unref(compose_state_);
    if (compose_table_) xkb_compose_table_unref(compose_table_);
    if (xkb_ctx_) xkb_context_unref(xkb_ctx_);
    compose_state_ = nullptr;
    compose_table_ = nullptr;
    xkb_ctx_ = nullptr;
  }

  static bool is_level_keysym(KeySym sym) {
    switch (sym) {
      case XK_ISO_Level3_Shift:
      case XK_ISO_Level3_Latch:
      case XK_ISO_Level3_Lock:
      case XK_ISO_Level5_Shift:
      case XK_ISO_Level5_Latch:
      case XK_ISO_Level5_Lock:
      case XK_Mode_switch: return true;
      default: return false;
    }
  }

  static bool is_modifier_keysym(KeySym sym) {
    return (sym >= XK_Shift_L && sym <= XK_Hyper_R) || (sym >= XK_ISO_Lock && sym <= XK_ISO_Last_Group_Lock) ||
           sym == XK_Mode_switch || sym == XK_Num_Lock;
  }

  // What the key typed under the event's own modifiers and group (the state before the event,
  // as core events carry it), with dead keys composed.
  void typed_of(unsigned keycode, unsigned state, bool press, RawInputEvent& ev) {
    if (!hook_desc_ && ctl_) hook_desc_ = XkbGetMap(ctl_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!hook_desc_ || !hook_desc_->map) return;
    int group = static_cast<int>((state >> 13) & 3);
    KeySym base = XkbKeycodeToKeysym(ctl_, static_cast<KeyCode>(keycode), 0, 0);
    if (is_level_keysym(base) || is_level_keysym(XkbKeycodeToKeysym(ctl_, static_cast<KeyCode>(keycode), group, 0))) {
      ev.text_kind = KeyText::level;
      return;
    }
    if (!press) return;
    unsigned mods = state & 0xFF;
    unsigned consumed = 0;
    KeySym sym = NoSymbol;
    if (!XkbTranslateKeyCode(hook_desc_, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group), &consumed,
                             &sym) ||
        sym == NoSymbol) {
      ev.text_kind = KeyText::none;
      return;
    }
    if (is_modifier_keysym(sym)) {
      ev.text_kind = KeyText::none;
      return;
    }
    if ((mods & LockMask) && !(consumed & LockMask)) {
      KeySym lower = sym, upper = sym;
      XConvertCase(sym, &lower, &upper);
      sym = (mods & ShiftMask) ? lower : upper;
    }
    // A key pressed with Ctrl, Alt or the logo key is a shortcut, not typing.
    bool shortcut = (mods & ~consumed & (ControlMask | Mod1Mask | Mod4Mask)) != 0;
    if (compose_state_ && !shortcut) {
      if (xkb_compose_state_feed(compose_state_, static_cast<xkb_keysym_t>(sym)) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(compose_state_)) {
          case XKB_COMPOSE_COMPOSING: ev.text_kind = KeyText::dead; return;
          case XKB_COMPOSE_COMPOSED: {
            KeySym one = xkb_compose_state_get_one_sym(compose_state_);
            char buf[16] = {};
            int n = xkb_compose_state_get_utf8(compose_state_, buf, sizeof buf);
            xkb_compose_state_reset(compose_state_);
            uint32_t ch = one != XKB_KEY_NoSymbol ? xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(one)) : 0;
            if (ch == 0 && n > 0) ch = first_utf8(buf);
            if (ch == 0) {
              ev.text_kind = KeyText::none;
            } else {
              ev.text_kind = KeyText::character;
              ev.text = ch;
            }
            return;
          }
          case XKB_COMPOSE_CANCELLED:
            // The sequence does not exist: the key that broke it types nothing.
            xkb_compose_state_reset(compose_state_);
            ev.text_kind = KeyText::dead;
            return;
          case XKB_COMPOSE_NOTHING: break;
        }
      }
    }
    if (shortcut) {
      ev.text_kind = KeyText::none;
      return;
    }
    if (sym >= XK_dead_grave && sym <= XK_dead_greek) {
      ev.text_kind = KeyText::dead;  // no compose rules at hand: the dead key types nothing alone
      return;
    }
    uint32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    if (ch == 0) {
      ev.text_kind = KeyText::none;
      return;
    }
    ev.text_kind = KeyText::character;
    ev.text = ch;
  }

  static uint32_t first_utf8(const char* s) {
    auto u = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
    if (u(0) < 0x80) return u(0);
    if ((u(0) & 0xE0) == 0xC0 && (u(1) & 0xC0) == 0x80) return ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
    if ((u(0) & 0xF0) == 0xE0 && (u(1) & 0xC0) == 0x80 && (u(2) & 0xC0) == 0x80)
      return ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
    if ((u(0) & 0xF8) == 0xF0 && (u(1) & 0xC0) == 0x80 && (u(2) & 0xC0) == 0x80 && (u(3) & 0xC0) == 0x80)
      return ((u(0) & 0x07) << 18) | ((u(1) & 0x3F) << 12) | ((u(2) & 0x3F) << 6) | (u(3) & 0x3F);
    return 0;
  }

  void query_devices() {
    devices_.assign(256, kUnknownDevice);
    if (!ctl_) return;
    int maj = 2, min = 0;
    if (XIQueryVersion(ctl_, &maj, &min) != Success) return;
    Atom xtest_prop = XInternAtom(ctl_, "XTEST Device", True);
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(ctl_, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
      int id = info[i].deviceid;
      if (id < 0 || id >= 256) continue;
      if (info[i].use == XIMasterPointer || info[i].use == XIMasterKeyboard) {
        devices_[id] = kMasterDevice;
        continue;
      }
      bool xtest = false;
      if (xtest_prop != None) {
        int np = 0;
        Atom* props = XIListProperties(ctl_, id, &np);
        for (int k = 0; k < np; ++k) xtest = xtest || props[k] == xtest_prop;
        if (props) XFree(props);
      }
      devices_[id] = xtest ? kXTestSlave : kRealSlave;
    }
    if (info) XIFreeDeviceInfo(info);
  }

  void close_connections() {
    installed_ = false;
    ctx_ = 0;
    for (Display* d : {data_, ctl_}) {
      if (!d) continue;
      bool lost = connection_lost(d) || server_gone_;
      forget_connection_loss(d);
      if (lost) {
        abandon_display(d);
      } else {
        close_quiet_display(d);
      }
    }
    server_gone_ = false;
    data_ = ctl_ = nullptr;
    on_event_ = nullptr;
    codes_.clear();
    free_hook_desc();
    delivering_ = true;
    requeried_ = false;
  }

  void drain_wake() {
    if (wake_fd_ < 0) return;
    uint64_t v;
    while (read(wake_fd_, &v, sizeof v) > 0) {
    }
  }

  // ---- Keyboard connection (kbd_mu_ held) ----

  bool open_kbd() {
    if (kbd_ && connection_lost(kbd_)) {
      if (kbd_desc_) XkbFreeKeyboard(kbd_desc_, XkbAllComponentsMask, True);
      kbd_desc_ = nullptr;
      forget_connection_loss(kbd_);
      close_quiet_display(kbd_);
      kbd_ = nullptr;
    }
    if (kbd_) return true;
    kbd_ = open_quiet_display(name_.empty() ? nullptr : name_.c_str());
    if (!kbd_) return false;
    watch_connection_loss(kbd_);
    int op = 0, ev = 0, er = 0, maj = XkbMajorVersion, min = XkbMinorVersion;
    if (!XkbQueryExtension(kbd_, &op, &ev, &er, &maj, &min)) {
      close_quiet_display(kbd_);
      kbd_ = nullptr;
      return false;
    }
    return true;
  }

  void refresh_keymap() {
    auto now = std::chrono::steady_clock::now();
    if (kbd_desc_ && now - kbd_fetched_ < std::chrono::seconds(2)) return;
    if (kbd_desc_) XkbFreeKeyboard(kbd_desc_, XkbAllComponentsMask, True);
    kbd_desc_ = XkbGetMap(kbd_, XkbAllClientInfoMask, XkbUseCoreKbd);
    kbd_fetched_ = now;
    numlock_mask_ = XkbKeysymToModifiers(kbd_, XK_Num_Lock);
    if (numlock_mask_ == 0) numlock_mask_ = Mod2Mask;
  }

  std::string name_;
  int wake_fd_ = -1;
  std::atomic<bool> quit_{false};

  // Hook-thread state.
  Display* ctl_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext ctx_ = 0;
  bool installed_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool delivering_ = true;
  bool requeried_ = false;
  Callback on_event_;
  int xtest_major_ = -1;
  int xi_event_base_ = -1;
  std::vector<uint8_t> devices_ = std::vector<uint8_t>(256, kUnknownDevice);
  bool pending_request_ = false;
  uint32_t pending_client_ = 0;
  int last_slave_ = -1;
  std::array<bool, 256> key_down_{};
  std::array<InputSource, 256> key_source_{};
  std::unordered_map<uint32_t, KeyCodes> codes_;
  int xkb_event_ = -1;
  bool server_gone_ = false;        // the record data connection saw the server go away
  XkbDescPtr hook_desc_ = nullptr;  // the keymap for what keys type, fetched again after a change
  xkb_context* xkb_ctx_ = nullptr;
  xkb_compose_table* compose_table_ = nullptr;
  xkb_compose_state* compose_state_ = nullptr;

  // Keyboard queries.
  std::mutex kbd_mu_;
  Display* kbd_ = nullptr;
  XkbDescPtr kbd_desc_ = nullptr;
  std::chrono::steady_clock::time_point kbd_fetched_{};
  unsigned numlock_mask_ = Mod2Mask;
};

}  // namespace

std::unique_ptr<CaptureSource> make_x11_capture(const std::string& display) {
  return std::make_unique<X11Capture>(display);
}

}  // namespace vorn::x11
