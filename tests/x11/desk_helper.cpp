// Sets up a known desktop for the end-to-end tests, as a user's clients
// would: a solid root colour, and plain coloured windows at exact places.
//
//   desk_helper root RRGGBB [wallpaper]
//       Gives the root window that background colour and repaints it;
//       wallpaper: as a pixmap named in _XROOTPMAP_ID, as wallpaper setters do.
//   desk_helper windows X,Y,W,H,RRGGBB[,busy] ...
//       Maps one override-redirect window per argument (so no window
//       manager moves or frames them), each with that background colour,
//       which the server itself repaints on every exposure. Prints "ready"
//       once they are on the screen, then keeps them until stdin closes.
//       Meanwhile every button press on one of them prints a line
//       "press N X Y" (N counts the arguments from 0, X Y inside it), and a
//       "busy" window repaints itself every 20 ms, as a video or a clock
//       would: under a compositing manager that keeps the screen being
//       composited anew.
//   desk_helper owner SELECTION
//       Prints the selection's owner window (0 for none), e.g. _NET_WM_CM_S0
//       to see whether a compositing manager runs.
//   desk_helper destroy ID
//       Destroys another client's window, as a misbehaving program might.
//   desk_helper grabs ID SECONDS
//       Prints how many times the client that owns window ID grabbed the
//       server in that many seconds (the RECORD extension watches its
//       requests).
//   desk_helper desktop RRGGBB
//       Maps a window of the desktop type (what a file manager puts up for
//       the icons and the wallpaper) over the whole screen, in that colour,
//       below every other window. Prints "ready" once it is on the screen,
//       then keeps it until stdin closes. Under a compositing manager that
//       paints a background of its own (a gradient, a vignette, black) this
//       is what gives the desktop one flat colour.
//   desk_helper grab
//       Writes the screen as the user sees it, one plain XGetImage of the
//       root (what the server scans out, whatever the windows' visuals),
//       to stdout as a binary PPM (P6, 8 bits a channel); on a colormapped
//       screen, through the default colormap.
//   desk_helper grab ID
//       The same of one window: its own contents (under a compositing
//       manager, whatever covers it), through its visual (an alpha channel
//       is left out).
//   desk_helper saver
//       Prints "on" while the server's screen saver is active (by the
//       MIT-SCREEN-SAVER extension), "off" otherwise.
//   desk_helper toplevels
//       Lists the root's mapped children, one a line, bottom to top:
//       "ID X Y W H OVERRIDE" (OVERRIDE 1 for override-redirect windows,
//       such as the menus a toolkit pops up).
//
// Colours are encoded for the default visual's masks, so the same test
// works on a 16-bit screen.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/Xutil.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

unsigned long channel(unsigned v8, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long level = bits >= 8 ? (static_cast<unsigned long>(v8) << (bits - 8))
                                        : (v8 * ((1ul << bits) - 1) + 127) / 255;
  return level << shift;
}

unsigned long pixelOf(Display* dpy, unsigned rgb) {
  Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
  return channel((rgb >> 16) & 0xFF, v->red_mask) | channel((rgb >> 8) & 0xFF, v->green_mask) |
         channel(rgb & 0xFF, v->blue_mask);
}

// The grabs of one client, counted from the requests RECORD hands over.
void countGrab(XPointer count, XRecordInterceptData* d) {
  if (d->category == XRecordFromClient && d->data && d->data[0] == X_GrabServer) ++*reinterpret_cast<long*>(count);
  XRecordFreeData(d);
}

int grabs(Display* control, Window client, double seconds) {
  Display* data = XOpenDisplay(nullptr);  // RECORD sends its data on a connection of its own
  XRecordRange* range = XRecordAllocRange();
  if (!data || !range) {
    std::fprintf(stderr, "desk_helper: cannot watch the requests\n");
    return 1;
  }
  range->core_requests.first = X_GrabServer;
  range->core_requests.last = X_GrabServer;
  XRecordClientSpec clients = client;
  const XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XSync(control, False);
  long count = 0;
  if (!context || !XRecordEnableContextAsync(data, context, countGrab, reinterpret_cast<XPointer>(&count))) {
    std::fprintf(stderr, "desk_helper: RECORD refused\n");
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    XRecordProcessReplies(data);
    poll(nullptr, 0, 10);
  }
  XRecordDisableContext(control, context);
  XSync(control, False);
  XRecordProcessReplies(data);
  XRecordFreeContext(control, context);
  XFree(range);
  XCloseDisplay(data);
  std::printf("%ld\n", count);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: desk_helper root RRGGBB | windows X,Y,W,H,RRGGBB[,busy] ... | desktop RRGGBB | grab | "
               "toplevels | saver | owner SELECTION | destroy ID | grabs ID SECONDS\n");
  return 2;
}

// One channel of a pixel, scaled to 8 bits.
unsigned level8(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long v = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long top = mask >> std::countr_zero(mask);
  return static_cast<unsigned>((v * 255 + top / 2) / top);
}

int grab(Display* dpy, Window window) {
  const int screen = DefaultScreen(dpy);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, window, &a)) {
    std::fprintf(stderr, "desk_helper: no window 0x%lx\n", window);
    return 1;
  }
  const unsigned w = static_cast<unsigned>(a.width);
  const unsigned h = static_cast<unsigned>(a.height);
  XImage* img = XGetImage(dpy, window, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!img) {
    std::fprintf(stderr, "desk_helper: XGetImage of 0x%lx failed\n", window);
    return 1;
  }
  Visual* v = a.visual;
  // A colormapped screen (8-bit PseudoColor): each pixel is an entry of the
  // default colormap.
  std::vector<XColor> palette;
  if (v->c_class != TrueColor && v->c_class != DirectColor && v->map_entries > 0) {
    palette.resize(static_cast<size_t>(v->map_entries));
    for (size_t i = 0; i < palette.size(); ++i) palette[i].pixel = i;
    XQueryColors(dpy, a.colormap ? a.colormap : DefaultColormap(dpy, screen), palette.data(),
                 static_cast<int>(palette.size()));
  }
  std::vector<unsigned char> out;
  out.reserve(static_cast<size_t>(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      if (!palette.empty()) {
        const XColor& c = palette[p < palette.size() ? p : 0];
        out.push_back(static_cast<unsigned char>(c.red >> 8));
        out.push_back(static_cast<unsigned char>(c.green >> 8));
        out.push_back(static_cast<unsigned char>(c.blue >> 8));
        continue;
      }
      out.push_back(static_cast<unsigned char>(level8(p, v->red_mask)));
      out.push_back(static_cast<unsigned char>(level8(p, v->green_mask)));
      out.push_back(static_cast<unsigned char>(level8(p, v->blue_mask)));
    }
  XDestroyImage(img);
  std::printf("P6\n%u %u\n255\n", w, h);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && std::string(argv[1]) != "toplevels" && std::string(argv[1]) != "grab" &&
                    std::string(argv[1]) != "saver"))
    return usage();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "desk_helper: cannot open display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(dpy);
  const std::string command = argv[1];

  if (command == "root") {
    const unsigned long pixel = pixelOf(dpy, static_cast<unsigned>(std::strtoul(argv[2], nullptr, 16)));
    if (argc > 3 && std::string(argv[3]) == "wallpaper") {
      // As a wallpaper setter leaves it: a pixmap that outlives this client,
      // named in _XROOTPMAP_ID, which compositing managers paint the root
      // from (without one, xcompmgr paints it grey).
      const Pixmap tile = XCreatePixmap(dpy, root, 1, 1, static_cast<unsigned>(DefaultDepth(dpy, DefaultScreen(dpy))));
      GC gc = XCreateGC(dpy, tile, 0, nullptr);
      XSetForeground(dpy, gc, pixel);
      XFillRectangle(dpy, tile, gc, 0, 0, 1, 1);
      XFreeGC(dpy, gc);
      XSetWindowBackgroundPixmap(dpy, root, tile);
      XChangeProperty(dpy, root, XInternAtom(dpy, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&tile), 1);
      XSetCloseDownMode(dpy, RetainPermanent);
    } else {
      XSetWindowBackground(dpy, root, pixel);
    }
    XClearWindow(dpy, root);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  if (command == "saver") {
    int event = 0, error = 0;
    XScreenSaverInfo* info = XScreenSaverQueryExtension(dpy, &event, &error) ? XScreenSaverAllocInfo() : nullptr;
    const bool on = info && XScreenSaverQueryInfo(dpy, root, info) && info->state == ScreenSaverOn;
    if (info) XFree(info);
    std::printf("%s\n", on ? "on" : "off");
    XCloseDisplay(dpy);
    return 0;
  }
  if (command == "toplevels") {
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(dpy, root, &rootRet, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      std::printf("0x%lx %d %d %d %d %d\n", children[i], a.x, a.y, a.width, a.height, a.override_redirect ? 1 : 0);
    }
    if (children) XFree(children);
    XCloseDisplay(dpy);
    return 0;
  }
  if (command == "grabs" && argc > 3) {
    const int rc = grabs(dpy, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), std::strtod(argv[3], nullptr));
    XCloseDisplay(dpy);
    return rc;
  }
  if (command == "destroy") {
    XDestroyWindow(dpy, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  if (command == "desktop") {
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes a{};
    a.background_pixel = pixelOf(dpy, static_cast<unsigned>(std::strtoul(argv[2], nullptr, 16)));
    const Window win = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(DisplayWidth(dpy, screen)),
                                     static_cast<unsigned>(DisplayHeight(dpy, screen)), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel, &a);
    const Atom desktopType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktopType), 1);
    XClassHint cls{const_cast<char*>("desktop"), const_cast<char*>("DeskHelper")};
    XSetClassHint(dpy, win, &cls);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    XSetWMNormalHints(dpy, win, hints);
    XFree(hints);
    XMapWindow(dpy, win);
    for (;;) {
      XWindowAttributes wa{};
      if (XGetWindowAttributes(dpy, win, &wa) && wa.map_state == IsViewable) break;
      usleep(10000);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    XCloseDisplay(dpy);
    return 0;
  }
  if (command == "grab") {
    const int rc = grab(dpy, argc > 2 ? static_cast<Window>(std::strtoul(argv[2], nullptr, 0)) : root);
    XCloseDisplay(dpy);
    return rc;
  }
  if (command == "owner") {
    std::printf("0x%lx\n", XGetSelectionOwner(dpy, XInternAtom(dpy, argv[2], False)));
    XCloseDisplay(dpy);
    return 0;
  }
  if (command != "windows") return usage();

  std::vector<Window> windows, busy;
  for (int i = 2; i < argc; ++i) {
    int x, y, w, h, end = 0;
    unsigned rgb;
    if (std::sscanf(argv[i], "%d,%d,%d,%d,%x%n", &x, &y, &w, &h, &rgb, &end) != 5) return usage();
    const std::string rest = argv[i] + end;
    if (!rest.empty() && rest != ",busy") return usage();
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixelOf(dpy, rgb);
    a.event_mask = ButtonPressMask;
    const Window win = XCreateWindow(dpy, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapWindow(dpy, win);
    windows.push_back(win);
    if (!rest.empty()) busy.push_back(win);
  }
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != ButtonPress) continue;
      for (size_t n = 0; n < windows.size(); ++n)
        if (windows[n] == e.xbutton.window) std::printf("press %zu %d %d\n", n, e.xbutton.x, e.xbutton.y);
      std::fflush(stdout);
    }
    if (poll(fds, 2, busy.empty() ? -1 : 20) < 0) break;
    if (fds[0].revents) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    for (Window w : busy) XClearArea(dpy, w, 0, 0, 0, 0, False);
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return 0;
}
