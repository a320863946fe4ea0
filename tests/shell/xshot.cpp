// vorn-test-xshot: what a user sees of a window, for the shell tests. Windows are found by their
// WM_WINDOW_ROLE anywhere in the tree, so also inside a window manager's frames.
//   vorn-test-xshot id ROLE           the X id of the viewable window with that role ("none" else)
//   vorn-test-xshot look ROLE         one line about its pixels: WIDTH HEIGHT COLOURS SHARE RGB,
//                                     COLOURS the number of distinct colours, SHARE the share
//                                     (0..1) of the most common one, RGB that colour as RRGGBB
//   vorn-test-xshot watch ROLE MS [PREFIX]  waits up to 30 s for the window to be seen on the screen, then
//                                     looks at it every few milliseconds for MS ms: one line per
//                                     look, "T WIDTH HEIGHT COLOURS SHARE RGB" with T the ms since
//                                     the window was first seen; with PREFIX, the first look and
//                                     each one that differs from the look before are written to
//                                     PREFIX-T.ppm
//   vorn-test-xshot origin ROLE       "X Y": where the window's top-left pixel is on the screen
//   vorn-test-xshot popup             "look" of the topmost viewable override-redirect window of
//                                     at least 20x20 pixels (a drop-down list or a menu)
//   vorn-test-xshot close ROLE        sends the window WM_DELETE_WINDOW, as a window manager's
//                                     close button does
// The display is $DISPLAY. Exit status 1 when the window is not there.
#include "shell/xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

using vorn::test::role_of;
using vorn::test::send_close;

// The first viewable window with the role, depth first from `w`.
Window find_role(Display* dpy, Window w, const std::string& role, int depth) {
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root_ret, &parent, &kids, &n)) return None;
  Window found = None;
  for (unsigned i = 0; i < n && found == None; ++i) {
    if (role_of(dpy, kids[i]) == role) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
    } else if (depth < 3) {
      found = find_role(dpy, kids[i], role, depth + 1);
    }
  }
  if (kids) XFree(kids);
  return found;
}

struct Look {
  int width = 0, height = 0;
  size_t colours = 0;
  double share = 0;
  unsigned long top = 0;
};

// Writes the image as a binary PPM file.
void save_ppm(XImage* img, int width, int height, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
}

bool look_at(Display* dpy, Window w, Look& out, const std::string& save_to = {}) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (!img) return false;
  std::unordered_map<unsigned long, size_t> counts;
  size_t total = 0;
  // Every second pixel of every second row: enough to tell a drawn window from a flat one.
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      ++counts[XGetPixel(img, x, y) & 0xffffff];
      ++total;
    }
  if (!save_to.empty()) save_ppm(img, a.width, a.height, save_to);
  XDestroyImage(img);
  out.width = a.width;
  out.height = a.height;
  out.colours = counts.size();
  size_t best = 0;
  for (const auto& [c, n] : counts)
    if (n > best) {
      best = n;
      out.top = c;
    }
  out.share = total ? static_cast<double>(best) / static_cast<double>(total) : 0;
  return true;
}

void print(const Look& l) {
  std::printf("%d %d %zu %.4f %06lx\n", l.width, l.height, l.colours, l.share, l.top);
}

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
    const Window w = find_role(dpy, root, role, 0);
    if (w == None) {
      std::printf("none\n");
      status = 1;
    } else {
      std::printf("0x%lx\n", w);
    }
  } else if (cmd == "look") {
    const Window w = find_role(dpy, root, role, 0);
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
    while (clock::now() < give_up) {
      w = find_role(dpy, root, role, 0);
      if (w != None && look_at(dpy, w, l, argc == 5 ? std::string(argv[4]) + "-first.ppm" : std::string())) break;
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
        if (!look_at(dpy, w, l)) break;
        // With a file prefix, every look that differs from the one before is written out.
        if (argc == 5 && (l.colours != before.colours || l.top != before.top))
          look_at(dpy, w, l, std::string(argv[4]) + "-" + std::to_string(t) + ".ppm");
      }
    }
  } else if (cmd == "origin") {
    const Window w = find_role(dpy, root, role, 0);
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
  } else if (cmd == "close") {
    const Window w = find_role(dpy, root, role, 0);
    if (w == None) {
      std::fprintf(stderr, "no window %s\n", role.c_str());
      status = 1;
    } else {
      send_close(dpy, w);
    }
  } else {
    status = 2;
  }
  XCloseDisplay(dpy);
  return status;
}
