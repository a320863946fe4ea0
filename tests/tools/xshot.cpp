// vorn-test-xshot: what a user sees of a window, for the shell tests. Windows are found by their
// WM_WINDOW_ROLE anywhere in the tree, so also inside a window manager's frames.
//   vorn-test-xshot id ROLE           the X id of the viewable window with that role ("none" else)
//   vorn-test-xshot look ROLE         one line about its pixels: WIDTH HEIGHT COLOURS SHARE RGB,
//                                     COLOURS the number of distinct colours, SHARE the share
//                                     (0..1) of the most common one, RGB that colour as RRGGBB
//   vorn-test-xshot look-id ID        the same of the window with that X id
//   vorn-test-xshot watch ROLE MS [PREFIX]  waits up to 30 s for the window to be seen on the screen, then
//                                     looks at it every few milliseconds for MS ms: one line per
//                                     look, "T WIDTH HEIGHT COLOURS SHARE RGB" with T the ms since
//                                     the window was first seen; with PREFIX, the first look and
//                                     each one that differs from the look before are written to
//                                     PREFIX-T.ppm
//   vorn-test-xshot origin ROLE       "X Y": where the window's top-left pixel is on the screen
//   vorn-test-xshot popup             "look" of the topmost viewable override-redirect window of
//                                     at least 20x20 pixels (a drop-down list or a menu)
// The display is $DISPLAY. Exit status 1 when the window is not there.
#include "tools/xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

using vorn::test::find_role;

struct Look {
  int width = 0, height = 0;
  size_t colours = 0;
  double share = 0;
  unsigned long top = 0;
};

// The window's pixels as they are now; empty when the window is not viewable.
class Shot {
 public:
  Shot(Display* dpy, Window w) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
      img_ =
          XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  }
  ~Shot() {
    if (img_) XDestroyImage(img_);
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;

  explicit operator bool() const { return img_ != nullptr; }

  Look look() const {
    std::unordered_map<unsigned long, size_t> counts;
    size_t total = 0;
    // Every second pixel of every second row: enough to tell a drawn window from a flat one.
    for (int y = 0; y < img_->height; y += 2)
      for (int x = 0; x < img_->width; x += 2) {
        ++counts[XGetPixel(img_, x, y) & 0xffffff];
        ++total;
      }
    Look out;
    out.width = img_->width;
    out.height = img_->height;
    out.colours = counts.size();
    size_t best = 0;
    for (const auto& [c, n] : counts)
      if (n > best) {
        best = n;
        out.top = c;
      }
    out.share = total ? static_cast<double>(best) / static_cast<double>(total) : 0;
    return out;
  }

  // Writes the pixels as a binary PPM file.
  void save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", img_->width, img_->height);
    for (int y = 0; y < img_->height; ++y)
      for (int x = 0; x < img_->width; ++x) {
        const unsigned long p = XGetPixel(img_, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
  }

 private:
  XImage* img_ = nullptr;
};

bool look_at(Display* dpy, Window w, Look& out) {
  const Shot shot(dpy, w);
  if (!shot) return false;
  out = shot.look();
  return true;
}

void print(const Look& l) { std::printf("%d %d %zu %.4f %06lx\n", l.width, l.height, l.colours, l.share, l.top); }

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = vorn::test::open_display();
  if (!dpy) return 1;
  XSetErrorHandler(ignore_errors);  // a window may go away between the lookup and the look
  const std::string cmd = argv[1];
  const std::string role = argc > 2 ? argv[2] : "";
  const Window root = DefaultRootWindow(dpy);
  int status = 0;
  if (cmd == "id") {
    const Window w = find_role(dpy, root, role);
    if (w == None) {
      std::printf("none\n");
      status = 1;
    } else {
      std::printf("0x%lx\n", w);
    }
  } else if (cmd == "look" || cmd == "look-id") {
    const Window w =
        cmd == "look" ? find_role(dpy, root, role) : static_cast<Window>(std::strtoul(role.c_str(), nullptr, 0));
    Look l;
    if (w == None || !look_at(dpy, w, l)) {
      std::printf("none\n");
      status = 1;
    } else {
      print(l);
    }
  } else if (cmd == "watch" && (argc == 4 || argc == 5)) {
    // A window outside the screen cannot be read: it counts as seen once it can be.
    using clock = std::chrono::steady_clock;
    const auto span = std::chrono::milliseconds(std::atoi(argv[3]));
    const auto give_up = clock::now() + std::chrono::seconds(30);
    Window w = None;
    Look l;
    const std::string prefix = argc == 5 ? argv[4] : "";
    while (clock::now() < give_up) {
      w = find_role(dpy, root, role);
      if (w != None) {
        const Shot shot(dpy, w);
        if (shot) {
          l = shot.look();
          if (!prefix.empty()) shot.save(prefix + "-first.ppm");
          break;
        }
      }
      w = None;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (w == None) {
      std::printf("none\n");
      status = 1;
    } else {
      const auto seen = clock::now();
      for (;;) {
        const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - seen).count();
        std::printf("%lld ", static_cast<long long>(t));
        print(l);
        std::fflush(stdout);
        if (clock::now() - seen >= span) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Look before = l;
        const Shot shot(dpy, w);
        if (!shot) break;
        l = shot.look();
        // With a file prefix, every look that differs from the one before is written out.
        if (!prefix.empty() && (l.colours != before.colours || l.top != before.top))
          shot.save(prefix + "-" + std::to_string(t) + ".ppm");
      }
    }
  } else if (cmd == "origin") {
    const Window w = find_role(dpy, root, role);
    int x = 0, y = 0;
    Window child;
    if (w == None || !XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) {
      std::printf("none\n");
      status = 1;
    } else {
      std::printf("%d %d\n", x, y);
    }
  } else if (cmd == "popup") {
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    Look l;
    bool found = false;
    if (XQueryTree(dpy, root, &root_ret, &parent, &kids, &n)) {
      for (unsigned i = n; i-- > 0 && !found;) {  // top of the stacking order first
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
        if (a.width < 20 || a.height < 20) continue;
        found = look_at(dpy, kids[i], l);
      }
      if (kids) XFree(kids);
    }
    if (!found) {
      std::printf("none\n");
      status = 1;
    } else {
      print(l);
    }
  } else {
    status = 2;
  }
  XCloseDisplay(dpy);
  return status;
}
