#include "platform/x11/x11_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_monitor.h"

namespace plat {

namespace {

// The widest texts the two read-outs show: the block count in the title (up
// to five digits) and the status on the menu bar (the stock, "ende", or a
// colour in hexadecimal: six digits, eight for the invalid colour).
constexpr const char* WidestStatus = "FFFFFFFF";
constexpr int CountDigits = 5;
constexpr int StatusHexDigits = 6;

// Title bars draw their text in the window manager's font, which a client
// cannot ask for; the title bar's height (from the frame extents the
// manager publishes) tells its size. Room for the count is kept for a
// bold sans of about half the bar's height (openbox draws 8 points in a
// 21-pixel bar at 96 dpi), beside six squares as high as the bar: up to
// four buttons (an icon, iconify, maximise, close: openbox and fvwm3 draw
// their theme's set whatever a window asks) and the label's padding, which
// openbox wants whole before it cuts a title short. Before the extents are
// known (and where a manager publishes none: i3), a bar of DefaultTitleBar
// pixels at the screen's scale is assumed.
constexpr int DefaultTitleBar = 22;
constexpr int TitleBarSquares = 6;
// A title bar lower than this is only a border: the manager draws no title.
constexpr int NoTitleBelow = 8;
// FLTK's own text size and the screen it is meant for.
constexpr int FltkTextSize = 14;
constexpr double BaseDpi = 96.0;
// _MOTIF_WM_HINTS, the property nearly every manager reads for which
// buttons and functions a window wants (Motif's MwmUtil.h).
constexpr long MwmHintsFunctions = 1L << 0;
constexpr long MwmHintsDecorations = 1L << 1;
constexpr long MwmFuncMove = 1L << 2;
constexpr long MwmFuncMaximize = 1L << 4;
constexpr long MwmFuncClose = 1L << 5;
constexpr long MwmDecorBorder = 1L << 1;
constexpr long MwmDecorTitle = 1L << 3;

// FLTK key symbol -> virtual-key code, for the keys with a fixed symbol.
// Letters, digits, the keypad and the function keys are ranges, below.
struct KeyCode {
  int fltk;
  int vk;
};
constexpr KeyCode NamedKeys[] = {
    {FL_BackSpace, 8},      {FL_Tab, 9},          {FL_Enter, 13},         {FL_KP_Enter, 13},
    {FL_Pause, 19},         {FL_Caps_Lock, 20},   {FL_Escape, vk::Escape}, {' ', 32},
    {FL_Page_Up, 33},       {FL_Page_Down, 34},   {FL_End, 35},           {FL_Home, 36},
    {FL_Left, vk::Left},    {FL_Up, vk::Up},      {FL_Right, vk::Right},  {FL_Down, vk::Down},
    {FL_Print, 44},         {FL_Insert, 45},      {FL_Delete, 46},        {FL_Shift_L, vk::Shift},
    {FL_Shift_R, vk::Shift}, {FL_Control_L, vk::Control}, {FL_Control_R, vk::Control},
    {FL_Alt_L, vk::Menu},   {FL_Alt_R, vk::Menu}, {FL_Meta_L, 91},        {FL_Meta_R, 92},
    {FL_Menu, 93},          {FL_Num_Lock, 144},   {FL_Scroll_Lock, 145},
};
constexpr int VkF1 = 112, VkNumpad0 = 96;

int modifiersNow() {
  const int state = Fl::event_state();
  return ((state & FL_SHIFT) ? shortcut::Shift : 0) | ((state & FL_CTRL) ? shortcut::Ctrl : 0) |
         ((state & FL_ALT) ? shortcut::Alt : 0);
}

// The same for a key event FLTK does not see (one the keyboard grab below
// brings): FLTK's key symbols are X's keysyms of the unshifted key.
int modifiersOf(unsigned state) {
  return ((state & ShiftMask) ? shortcut::Shift : 0) | ((state & ControlMask) ? shortcut::Ctrl : 0) |
         ((state & Mod1Mask) ? shortcut::Alt : 0);
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// Whether the running window manager says it understands an EWMH atom.
bool wmSupports(Display* dpy, Atom wanted) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom(dpy, "_NET_SUPPORTED"), 0, 4096, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const long* atoms = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = static_cast<Atom>(atoms[i]) == wanted;
  }
  if (data) XFree(data);
  return found;
}

void sendToWm(Display* dpy, Window w, Atom message, long a0, long a1, long a2, long a3 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = message;
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  e.xclient.data.l[2] = a2;
  e.xclient.data.l[3] = a3;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The window manager's frame of a window: its ancestor just below the root
// (the window itself without a manager, or once it is gone).
Window frameOf(Display* dpy, Window w) {
  X11ErrorTrap trap(dpy);
  Window frame = w;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, frame, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  return frame;
}

// What the screen shows of a window's place on the root (under a
// compositing manager, its picture): the whole place when small, else eight
// rows across it. Empty when nothing of it is on the screen.
std::vector<char> shownAt(Display* dpy, int x, int y, int w, int h) {
  std::vector<char> out;
  XWindowAttributes root{};
  if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root)) return out;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, root.width), y1 = std::min(y + h, root.height);
  if (x1 <= x0 || y1 <= y0) return out;
  const bool whole = static_cast<long>(x1 - x0) * (y1 - y0) <= 128 * 1024;
  const int rows = whole ? 1 : std::min(8, y1 - y0);
  X11ErrorTrap trap(dpy);
  for (int k = 0; k < rows; ++k) {
    const int ry = whole ? y0 : y0 + (y1 - y0) * (2 * k + 1) / (2 * rows);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, ry, static_cast<unsigned>(x1 - x0),
                            whole ? static_cast<unsigned>(y1 - y0) : 1u, AllPlanes, ZPixmap);
    if (!img) return {};
    out.insert(out.end(), img->data, img->data + static_cast<size_t>(img->bytes_per_line) * img->height);
    XDestroyImage(img);
  }
  if (trap.check() != 0) out.clear();
  return out;
}

// The screen's scale for the toolkit's text and bars, in half steps, never
// below 1: the desktop's Xft.dpi (what GTK, Qt and the managers' title
// fonts follow), else the screen's physical size as the server reports it.
double screenScale(Display* dpy) {
  double dpi = 0;
  if (const char* resources = XResourceManagerString(dpy)) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) dpi = std::atof(value.addr);
      XrmDestroyDatabase(db);
    }
  }
  const int screen = DefaultScreen(dpy);
  if (dpi <= 0 && DisplayWidthMM(dpy, screen) > 0)
    dpi = DisplayWidth(dpy, screen) * 25.4 / DisplayWidthMM(dpy, screen);
  if (dpi <= 0) return 1.0;
  return std::max(1.0, std::round(dpi / BaseDpi * 2) / 2);
}

// The widest of the ten digits in a font.
int digitWidth(Fl_Font font, int size) {
  fl_font(font, size);
  int digit = 0;
  for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, static_cast<int>(std::ceil(fl_width(&c, 1))));
  return digit;
}

// The client width a title bar of that height needs to show a five-digit
// count.
int titleRoom(int titleBar) {
  return TitleBarSquares * titleBar + CountDigits * digitWidth(FL_HELVETICA_BOLD, std::max(titleBar / 2, 6));
}

// The client width that shows the whole of the menu bar: its entries and
// the widest status. A disabled entry on the bar is a read-out whose
// caption changes while the game runs (the count's, where the manager draws
// no title, is five digits at most).
int menuBarWidth(const Fl_Menu_Bar& bar, const std::vector<Fl_Menu_Item>& menu) {
  // Fl_Menu_Bar lays out its entries from 6 pixels in, each as wide as its
  // label plus 16; its box takes a few pixels at the right end.
  int barWidth = 6 + 4;
  for (size_t i = 0; i < menu.size() && menu[i].text; ++i) {
    const Fl_Menu_Item& m = menu[i];
    if (m.flags & FL_MENU_INVISIBLE) continue;
    fl_font(bar.textfont(), bar.textsize());
    int w = static_cast<int>(fl_width(m.text));
    if (m.flags & FL_SUBMENU) {
      while (i + 1 < menu.size() && menu[i + 1].text) ++i;  // its entries,
      ++i;                                                   // and their end
    } else if (m.flags & FL_MENU_INACTIVE) {
      const int digit = digitWidth(bar.textfont(), bar.textsize());
      int hex = digit;
      for (const char c : std::string("ABCDEF")) hex = std::max(hex, static_cast<int>(fl_width(&c, 1)));
      w = std::max({w, static_cast<int>(fl_width(WidestStatus)), hex * StatusHexDigits, digit * CountDigits});
    }
    barWidth += w + 16;
  }
  return barWidth;
}

// The window FLTK made, with the game's handling of keys and the close box.
class GameWindow : public Fl_Window {
 public:
  GameWindow(X11Window& owner, int w, int h) : Fl_Window(w, h), owner_(owner) {}

  int handle(int event) override {
    switch (event) {
      case FL_KEYDOWN:
        if (owner_.handleKey(true)) return 1;
        break;
      case FL_KEYUP:
        if (owner_.handleKey(false)) return 1;
        break;
      default:
        break;
    }
    return Fl_Window::handle(event);
  }

  // The menu bar spans the window; where a manager makes the window taller
  // than asked (KWin: no client shorter than its title bar; i3: 50 pixels
  // at least) the bar takes the extra height rather than leaving an empty
  // strip under it.
  void resize(int x, int y, int w, int h) override {
    Fl_Window::resize(x, y, w, h);
    if (bar) bar->resize(0, 0, w, std::max(barHeight, h - clientHeight));
    owner_.configured();
  }

  Fl_Menu_Bar* bar = nullptr;
  int barHeight = 0;
  int clientHeight = 0;

 private:
  X11Window& owner_;
};

}  // namespace

int x11VirtualKey(int key) {
  for (const KeyCode& k : NamedKeys)
    if (k.fltk == key) return k.vk;
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  if (key >= '0' && key <= '9') return key;
  if (key > FL_F && key <= FL_F + 24) return VkF1 + (key - FL_F - 1);
  if (key >= FL_KP + '0' && key <= FL_KP + '9') return VkNumpad0 + (key - FL_KP - '0');
  return 0;
}

int x11FltkKey(int code) {
  for (const KeyCode& k : NamedKeys)
    if (k.vk == code) return k.fltk;
  if (code >= 'A' && code <= 'Z') return code - 'A' + 'a';
  if (code >= '0' && code <= '9') return code;
  if (code >= VkF1 && code < VkF1 + 24) return FL_F + 1 + (code - VkF1);
  if (code >= VkNumpad0 && code <= VkNumpad0 + 9) return FL_KP + '0' + (code - VkNumpad0);
  return 0;
}

int x11FltkShortcut(int sc) {
  if (sc == 0) return 0;
  const int key = x11FltkKey(shortcut::key(sc));
  if (key == 0) return 0;
  return key | ((sc & shortcut::Shift) ? FL_SHIFT : 0) | ((sc & shortcut::Ctrl) ? FL_CTRL : 0) |
         ((sc & shortcut::Alt) ? FL_ALT : 0);
}

struct X11Window::Impl {
  Display* dpy;
  X11WindowEvents& events;
  WindowLayout layout;
  std::vector<MenuItem> table;
  std::vector<Fl_Menu_Item> menu;   // FLTK's copy of the table, as the bar shows it
  std::map<int, size_t> menuIndex;  // item id -> its entry in `menu`
  std::map<int, std::string> menuCaptions;  // captions changed at run time
  GameWindow* window = nullptr;
  Fl_Menu_Bar* bar = nullptr;
  int left = 0;
  int top = 0;
  int placeLeft = 0, placeTop = 0;  // the place asked for, in the monitor's terms
  int askedX = 0, askedY = 0;  // where the window was last asked to move
  int width = 0;  // the client's: the layout's, widened to show both read-outs
  double scale = 1.0;  // the screen's, for the text and the menu bar
  int barHeight = 0;   // the menu bar's, at that scale
  int titleBar = 0;    // the title bar's height, once the manager tells it
  bool countOnBar = false;  // no title bar: the count is on the menu bar
  size_t countItem = 0;     // its entry in `menu`
  std::string caption;
  int clientHeight = 0;
  int monX = 0, monY = 0, monW = 0, monH = 0;  // 0 x 0: the whole screen
  bool maximized = false;
  bool maximizedByHand = false;
  bool keysHeld = false;  // the keyboard is grabbed while the window is away
  bool destroyed = false;  // another client destroyed the X window under FLTK
  // Until then, a move or resize of the window is checked against the place
  // asked for (see configured).
  std::chrono::steady_clock::time_point settling{};
  bool framedSeen = false;  // the manager has framed the window since it showed

  Impl(Display* d, const WindowLayout& l, X11WindowEvents& e) : dpy(d), events(e), layout(l) {}
};

namespace {

// While the window is away for a new game, the keyboard is grabbed on the
// root: the keys pressed then come here instead of to whatever window the
// focus fell to, and go the way of the window's own keys.
int takeHeldKey(void* event, void* self) {
  const XEvent& e = *static_cast<const XEvent*>(event);
  if (e.type != KeyPress && e.type != KeyRelease) return 0;
  return static_cast<X11Window*>(self)->heldKey(e) ? 1 : 0;
}

void menuCallback(Fl_Widget* bar, void* id) {
  static_cast<X11Window*>(bar->user_data())->menuPicked(static_cast<int>(reinterpret_cast<intptr_t>(id)));
}

void closeCallback(Fl_Widget*, void* self) {
  // Escape never gets here (the window takes it as a key), so this is the
  // close box, the window menu or the window manager's close key.
  static_cast<X11Window*>(self)->closeRequest();
}

}  // namespace

X11Window::X11Window(Display* dpy, const WindowLayout& layout, const MenuItem* items, int count,
                     X11WindowEvents& events)
    : s_(std::make_unique<Impl>(dpy, layout, events)) {
  Impl& s = *s_;
  s.clientHeight = std::max(layout.clientHeight, 0);
  s.table.assign(items, items + count);

  // The table in FLTK's form: a level-0 entry with level-1 entries after it
  // becomes a submenu, ended by an empty entry; a "-" entry becomes the
  // divider flag of the entry before it.
  for (size_t i = 0; i < s.table.size(); ++i) {
    const MenuItem& m = s.table[i];
    const bool opensSubmenu = m.level == 0 && i + 1 < s.table.size() && s.table[i + 1].level == 1;
    if (m.caption && std::string(m.caption) == "-") {
      if (!s.menu.empty() && s.menu.back().text) s.menu.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    Fl_Menu_Item fi{};
    fi.text = m.caption;
    fi.shortcut_ = x11FltkShortcut(m.shortcut);
    if (m.command) {
      fi.callback_ = menuCallback;
      fi.user_data_ = reinterpret_cast<void*>(static_cast<intptr_t>(m.id));
    }
    if (!m.enabled) fi.flags |= FL_MENU_INACTIVE;
    if (opensSubmenu) fi.flags |= FL_SUBMENU;
    s.menuIndex[m.id] = s.menu.size();
    s.menu.push_back(fi);
    const bool lastOfSubmenu = m.level == 1 && (i + 1 == s.table.size() || s.table[i + 1].level == 0);
    if (lastOfSubmenu) s.menu.push_back(Fl_Menu_Item{});
  }
  // The count, for where the manager draws no title bar (see fitToFrame):
  // a read-out at the end of the bar, hidden until then.
  Fl_Menu_Item readout{};
  readout.text = "";
  readout.flags = FL_MENU_INACTIVE | FL_MENU_INVISIBLE;
  s.countItem = s.menu.size();
  s.menu.push_back(readout);
  s.menu.push_back(Fl_Menu_Item{});

  // Everything FLTK draws at the screen's scale: the menu bar, its menus
  // and the message boxes take FLTK's normal size.
  s.scale = screenScale(dpy);
  FL_NORMAL_SIZE = static_cast<Fl_Fontsize>(std::lround(FltkTextSize * s.scale));
  s.barHeight = static_cast<int>(std::lround(layout.menuBarHeight * s.scale));

  s.window = new GameWindow(*this, layout.clientWidth, s.barHeight + s.clientHeight);
  s.window->xclass("deskball");
  s.window->callback(closeCallback, this);
  s.bar = new Fl_Menu_Bar(0, 0, layout.clientWidth, s.barHeight);
  s.bar->user_data(this);
  s.bar->menu(s.menu.data());
  s.window->end();
  s.window->resizable(nullptr);  // GameWindow::resize lays the bar out
  s.window->bar = s.bar;
  s.window->barHeight = s.barHeight;
  s.window->clientHeight = s.clientHeight;
  s.width = readableWidth();
  const int h = s.barHeight + s.clientHeight;
  s.window->size(s.width, h);
  s.window->size_range(s.width, h, s.width, h);
  Fl::add_system_handler(takeHeldKey, this);
  Fl::add_system_handler(systemEvent, this);
}

bool X11Window::heldKey(const XEvent& e) {
  Impl& s = *s_;
  if (!s.keysHeld || e.xkey.window != DefaultRootWindow(s.dpy)) return false;
  XKeyEvent key = e.xkey;
  const int code = x11VirtualKey(static_cast<int>(XLookupKeysym(&key, 0)));
  if (code != 0) handleKeyCode(code, modifiersOf(e.xkey.state), e.type == KeyPress);
  return true;
}

void X11Window::releaseKeyboard() {
  Impl& s = *s_;
  if (!s.keysHeld) return;
  s.keysHeld = false;
  XUngrabKeyboard(s.dpy, CurrentTime);
  XFlush(s.dpy);
}

X11Window::~X11Window() {
  Fl::remove_timeout(recheckPlace, this);
  s_->settling = {};
  releaseKeyboard();
  Fl::remove_system_handler(takeHeldKey);
  Fl::remove_system_handler(systemEvent);
  if (s_->window) {
    X11ErrorTrap trap(s_->dpy);  // the X window may be gone already (see systemEvent)
    s_->window->hide();
    delete s_->window;  // and the bar with it
    trap.check();
  }
}

// Another client may destroy the game's X window (xdotool windowclose, a
// task manager's "close"). FLTK would make a fresh window behind the
// game's back; the game takes it as a close request instead, and its
// teardown expects requests on the gone window to fail.
int X11Window::systemEvent(void* event, void* self) {
  const XEvent& e = *static_cast<const XEvent*>(event);
  X11Window& w = *static_cast<X11Window*>(self);
  Impl& s = *w.s_;
  if (e.type != DestroyNotify || !s.window->shown() || e.xdestroywindow.window != fl_xid(s.window)) return 0;
  s.destroyed = true;
  w.closeRequest();
  return 1;
}

void X11Window::setCaption(const std::string& text) {
  Impl& s = *s_;
  s.window->copy_label(text.c_str());
  s.caption = text;
  s.menu[s.countItem].text = s.caption.c_str();
  if (s.countOnBar) s.bar->redraw();
}

// The client width that shows the whole of both read-outs: the menu bar,
// and the count in the title bar as the manager draws it (or on the menu
// bar where it draws none).
int X11Window::readableWidth() {
  Impl& s = *s_;
  const int titleBar = s.titleBar > 0 ? s.titleBar : static_cast<int>(std::lround(DefaultTitleBar * s.scale));
  const int title = s.countOnBar ? 0 : titleRoom(titleBar);
  return std::max({s.layout.clientWidth, menuBarWidth(*s.bar, s.menu), title});
}

// The manager's frame, once it tells it, says how high its title bar is
// (or that it draws none): the window grows to show the count there, or
// shows the count on its menu bar. It only ever grows, so that a manager
// that reports a smaller frame for a moment does not make it flicker.
void X11Window::fitToFrame(const long extents[4]) {
  Impl& s = *s_;
  const int titleBar = static_cast<int>(extents[2] - std::max(extents[0], extents[3]));
  const bool noTitle = titleBar < NoTitleBelow;
  if (noTitle == s.countOnBar && (noTitle || titleBar <= s.titleBar)) return;
  if (noTitle) {
    s.countOnBar = true;
    s.menu[s.countItem].flags &= ~FL_MENU_INVISIBLE;
    s.bar->redraw();
  } else {
    s.titleBar = std::max(titleBar, s.titleBar);
  }
  const int width = readableWidth();
  if (width <= s.width) return;
  s.width = width;
  const int h = s.barHeight + s.clientHeight;
  s.window->size_range(s.width, h, s.width, h);
  s.window->size(s.width, h);
  sendSizeHints();
}

// The place is taken from the top-left corner of the desktop's work area
// (_NET_WORKAREA: the screen less the panels' struts) where that corner is
// on the game's monitor, so that a panel at the top or the left is not
// covered; asked again each time the window shows, as panels come and go.
// (Only the top-left corner counts: the area's size is the game's own.)
void X11Window::keepToWorkArea() {
  Impl& s = *s_;
  Display* dpy = s.dpy;
  const Window root = DefaultRootWindow(dpy);
  const bool whole = s.monW <= 0 || s.monH <= 0;
  const int mx = whole ? 0 : s.monX, my = whole ? 0 : s.monY;
  const int mw = whole ? DisplayWidth(dpy, DefaultScreen(dpy)) : s.monW;
  const int mh = whole ? DisplayHeight(dpy, DefaultScreen(dpy)) : s.monH;
  long desktop = 0;
  std::vector<long> area;
  for (const char* name : {"_NET_CURRENT_DESKTOP", "_NET_WORKAREA"}) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, atom(dpy, name), 0, 4096, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
      const long* values = reinterpret_cast<const long*>(data);
      if (std::string(name) == "_NET_CURRENT_DESKTOP" && count == 1) desktop = values[0];
      if (std::string(name) == "_NET_WORKAREA") area.assign(values, values + count);
    }
    if (data) XFree(data);
  }
  std::vector<long> desktopArea;
  const size_t at = static_cast<size_t>(std::max(desktop, 0L)) * 4;
  if (area.size() >= at + 4) {
    const auto first = area.begin() + static_cast<std::ptrdiff_t>(at);
    desktopArea.assign(first, first + 4);
  }
  // A manager that publishes no work area (awesome) still has its bars
  // say what they take, on the unmanaged windows of the root.
  std::vector<X11Strut> struts;
  X11ErrorTrap trap(dpy);  // a window may go while it is asked about
  Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, root, &rootRet, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      for (const char* name : {"_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"}) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(dpy, children[i], atom(dpy, name), 0, 12, False, XA_CARDINAL, &type,
                                              &format, &n, &after, &data) == Success &&
                           data && format == 32 && n >= 4;
        if (found) {
          const long* v = reinterpret_cast<const long*>(data);
          X11Strut strut{v[0], v[1], v[2], v[3]};
          if (n >= 12) {
            strut.leftStartY = v[4], strut.leftEndY = v[5], strut.rightStartY = v[6], strut.rightEndY = v[7];
            strut.topStartX = v[8], strut.topEndX = v[9], strut.bottomStartX = v[10], strut.bottomEndX = v[11];
          } else {  // the whole edges
            strut.leftEndY = strut.rightEndY = DisplayHeight(dpy, DefaultScreen(dpy)) - 1;
            strut.topEndX = strut.bottomEndX = DisplayWidth(dpy, DefaultScreen(dpy)) - 1;
          }
          struts.push_back(strut);
        }
        if (data) XFree(data);
        if (found) break;
      }
    }
  }
  if (children) XFree(children);
  const X11Inset inset = x11WorkAreaInset({mx, my, mw, mh, false}, desktopArea, struts);
  const int insetX = inset.x, insetY = inset.y;
  s.left = s.placeLeft + insetX;
  s.top = s.placeTop + insetY;
}

// A fixed size (most managers then draw no maximise button and no resize
// handles). NorthWestGravity: a position is the frame's outer top-left
// corner.
void X11Window::sendSizeHints() {
  Impl& s = *s_;
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | PPosition | PMinSize | PMaxSize | PWinGravity;
  hints->x = s.left;
  hints->y = s.top;
  hints->min_width = hints->max_width = s.window->w();
  hints->min_height = hints->max_height = s.window->h();
  hints->win_gravity = NorthWestGravity;
  XSetWMNormalHints(s.dpy, fl_xid(s.window), hints);
  XFree(hints);
}

void X11Window::setMenuCaption(int id, const std::string& text) {
  Impl& s = *s_;
  const auto it = s.menuIndex.find(id);
  if (it == s.menuIndex.end()) return;
  std::string& stored = s.menuCaptions[id];
  stored = text;
  s.menu[it->second].text = stored.c_str();
  s.bar->redraw();
}

void X11Window::place(int left, int top, int clientHeight) {
  Impl& s = *s_;
  s.placeLeft = left;
  s.placeTop = top;
  s.left = left;
  s.top = top;
  s.clientHeight = std::max(clientHeight, 0);
  s.window->clientHeight = s.clientHeight;
  const int h = s.barHeight + s.clientHeight;
  s.window->size(s.width, h);
  s.window->size_range(s.width, h, s.width, h);
}

void X11Window::setMonitor(int x, int y, int w, int h) {
  Impl& s = *s_;
  s.monX = x, s.monY = y, s.monW = w, s.monH = h;
}

void X11Window::show() {
  Impl& s = *s_;
  if (s.window->shown()) return;
  Display* dpy = s.dpy;
  keepToWorkArea();

  // FLTK creates and maps the window in one go. With the server grabbed the
  // window manager cannot act on the map before the hints and the move below
  // are in, so it manages the window knowing where its frame goes.
  XGrabServer(dpy);
  s.window->show();
  const Window xid = fl_xid(s.window);

  const Atom utility = atom(dpy, "_NET_WM_WINDOW_TYPE_UTILITY");
  XChangeProperty(dpy, xid, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&utility), 1);
  // Above ordinary windows, so a window raised over the corner does not hide
  // the count; a manager reads the state a window is mapped with.
  const Atom above = atom(dpy, "_NET_WM_STATE_ABOVE");
  XChangeProperty(dpy, xid, atom(dpy, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&above), 1);

  // A tool window's decorations: a title and a close button, no icon,
  // iconify or maximise button, which would take the title's room. The
  // maximise *function* stays, for the close and the refresh; most
  // managers refuse a fixed-size window it anyway, and the repaint after
  // is the host's repaintDesktop either way.
  const long motif[5] = {MwmHintsFunctions | MwmHintsDecorations, MwmFuncMove | MwmFuncMaximize | MwmFuncClose,
                         MwmDecorBorder | MwmDecorTitle, 0, 0};
  const Atom motifHints = atom(dpy, "_MOTIF_WM_HINTS");
  XChangeProperty(dpy, xid, motifHints, motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);

  sendSizeHints();
  XMoveWindow(dpy, xid, s.left, s.top);
  s.askedX = s.left, s.askedY = s.top;
  XUngrabServer(dpy);
  XFlush(dpy);

  // Wait until it is on the screen, then make it the active window.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, xid, &a) && a.map_state == IsViewable) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    s.events.pump(0.01);
  }
  // The manager's moves are checked for two seconds from the moment it
  // frames the window, however long that takes on a busy machine (i3 at
  // times frames it well after it is mapped, and then puts the title bar
  // off the top); a window no manager frames is left alone after ten.
  s.framedSeen = false;
  s.settling = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  keepFrameInPlace();
  const Atom activeWindow = atom(dpy, "_NET_ACTIVE_WINDOW");
  if (wmSupports(dpy, activeWindow)) {
    sendToWm(dpy, xid, activeWindow, 1 /* from an application */, static_cast<long>(fl_event_time), 0);
  } else {
    X11ErrorTrap trap(dpy);  // it may be unmapped again by now
    XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  }
  XFlush(dpy);
  // The keyboard held since the window went away is let go once the focus
  // is the window's (or after half a second at most).
  if (s.keysHeld) {
    const auto focusDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(dpy, &focus, &revert);
      if (focus == xid || std::chrono::steady_clock::now() > focusDeadline) break;
      s.events.pump(0.01);
    }
    releaseKeyboard();
  }
}

// Where the frame ends up is the manager's choice. Most place it as asked
// (NorthWestGravity: the frame's outer corner at the place) but may move it
// again just after: KWin grows a client shorter than its title bar and,
// now and then, shifts the frame down by half the growth. Such a frame is
// asked back to its place by the same request that placed it. A manager
// that publishes no frame extents may not honour the gravity either: i3
// puts the client itself at the asked-for place and its title bar above,
// off the top of the screen; that window is asked to move by the
// difference. (The frame window of a manager that publishes extents may be
// larger than what shows, with invisible borders to grab: its place is the
// client's less the extents.)
void X11Window::keepFrameInPlace() {
  Impl& s = *s_;
  if (!s.window->shown() || s.destroyed || s.maximized) return;
  Display* dpy = s.dpy;
  const Window xid = fl_xid(s.window);
  const Window root = DefaultRootWindow(dpy);
  X11ErrorTrap trap(dpy);  // the manager may have let go of the frame by now
  long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
  bool published = false;
  {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    published = XGetWindowProperty(dpy, xid, atom(dpy, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                                   &format, &count, &after, &data) == Success &&
                data && count == 4 && format == 32;
    if (published)
      for (int i = 0; i < 4; ++i) extents[i] = reinterpret_cast<const long*>(data)[i];
    if (data) XFree(data);
  }
  if (published) fitToFrame(extents);
  const Window frame = frameOf(dpy, xid);
  if (!s.framedSeen && (published || frame != xid)) {
    s.framedSeen = true;
    s.settling = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  }
  Window child = 0;
  int frameX = 0, frameY = 0;
  if (published) {
    int clientX = 0, clientY = 0;
    if (!XTranslateCoordinates(dpy, xid, root, 0, 0, &clientX, &clientY, &child)) return;
    frameX = clientX - static_cast<int>(extents[0]);
    frameY = clientY - static_cast<int>(extents[2]);
    if (trap.check() != 0 || (frameX == s.left && frameY == s.top)) return;
    // The client itself where its frame was asked to go: this manager
    // ignores the gravity (herbstluftwm), and the client is asked to where
    // it sits inside the frame at its place.
    const bool clientPlaced = clientX == s.askedX && clientY == s.askedY && (extents[0] != 0 || extents[2] != 0);
    s.askedX = clientPlaced ? s.left + static_cast<int>(extents[0]) : s.left;
    s.askedY = clientPlaced ? s.top + static_cast<int>(extents[2]) : s.top;
    XMoveWindow(dpy, xid, s.askedX, s.askedY);
    XFlush(dpy);
    return;
  }
  // Not framed at all and no extents: nothing draws a title bar (no window
  // manager, or compiz without its decorator).
  if (frame == xid) {
    const long none[4] = {0, 0, 0, 0};
    fitToFrame(none);
  }
  if (!XTranslateCoordinates(dpy, frame, root, 0, 0, &frameX, &frameY, &child)) return;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, frame, &a) || trap.check() != 0) return;
  frameX -= a.border_width;
  frameY -= a.border_width;
  if (frameX == s.left && frameY == s.top) return;
  XMoveWindow(dpy, xid, s.left + (s.left - frameX), s.top + (s.top - frameY));
  XSync(dpy, False);
}

// For a moment after the window shows, every move the manager makes is
// checked, from the loop rather than inside FLTK's event handling; later
// moves are the user's.
void X11Window::configured() {
  Impl& s = *s_;
  if (!s.window || !s.window->shown() || std::chrono::steady_clock::now() > s.settling) return;
  Fl::remove_timeout(recheckPlace, this);
  Fl::add_timeout(0.05, recheckPlace, this);
}

void X11Window::recheckPlace(void* self) {
  X11Window& w = *static_cast<X11Window*>(self);
  if (std::chrono::steady_clock::now() <= w.s_->settling) w.keepFrameInPlace();
}

void X11Window::hide() {
  Impl& s = *s_;
  if (!s.window->shown()) return;
  Display* dpy = s.dpy;
  const Window xid = fl_xid(s.window);
  if (s.destroyed) {
    X11ErrorTrap trap(dpy);
    s.window->hide();
    trap.check();
    s.destroyed = s.maximized = s.maximizedByHand = false;
    return;
  }

  // The window manager's frame is what shows on the screen.
  const Window frame = frameOf(dpy, xid);
  int frameX = 0, frameY = 0, frameW = 0, frameH = 0;
  {
    X11ErrorTrap trap(dpy);
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, frame, &a)) {
      frameX = a.x, frameY = a.y;
      frameW = a.width + 2 * a.border_width, frameH = a.height + 2 * a.border_width;
    }
    if (trap.check() != 0) frameW = frameH = 0;
  }
  const std::vector<char> shownBefore = shownAt(dpy, frameX, frameY, frameW, frameH);

  // Keys pressed from here until the window is back and has the focus are
  // the game's too (see takeHeldKey). No grab (another client holds one):
  // they go where the focus falls.
  s.keysHeld = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
               GrabSuccess;
  // Keys sent to the window before that are taken in while it still exists
  // (the host keeps them for after the handler); once FLTK has destroyed
  // it, their events name a window FLTK no longer knows, and are lost.
  XSync(dpy, False);
  s.events.pump(0);
  s.window->hide();  // FLTK destroys the X window
  XSync(dpy, False);

  // The manager takes its frame down when it hears of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (frame != xid && std::chrono::steady_clock::now() < deadline) {
    XWindowAttributes a{};
    Status ok;
    int error;
    {
      X11ErrorTrap trap(dpy);
      ok = XGetWindowAttributes(dpy, frame, &a);
      error = trap.check();
    }
    if (!ok || error != 0 || a.map_state != IsViewable) break;
    s.events.pump(0.01);
  }
  // Once the server has answered a round trip after the unmap, it has
  // painted the backgrounds of what lay beneath and sent those windows their
  // exposures. Under a compositing manager the screen is its picture, which
  // shows the frame until it repaints (or fades it out). So the screen is
  // read where the frame was until it no longer shows what it showed and
  // holds still over a few milliseconds (the windows beneath repainting),
  // at most 100 ms.
  XSync(dpy, False);
  s.events.pump(0);
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  std::vector<char> last = shownBefore;
  bool changed = false;
  while (!shownBefore.empty() && std::chrono::steady_clock::now() < settled) {
    std::vector<char> now = shownAt(dpy, frameX, frameY, frameW, frameH);
    if (now.size() != shownBefore.size() || (changed && now == last)) break;
    changed = changed || now != shownBefore;
    last.swap(now);
    s.events.pump(0.004);
  }
  XSync(dpy, False);
  s.maximized = false;
  s.maximizedByHand = false;
}

void X11Window::setMaximized(bool on) {
  Impl& s = *s_;
  if (!s.window->shown() || s.destroyed || on == s.maximized) return;
  Display* dpy = s.dpy;
  const Window xid = fl_xid(s.window);
  s.maximized = on;

  const Atom state = atom(dpy, "_NET_WM_STATE");
  const Atom vert = atom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT");
  const Atom horz = atom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ");
  if (wmSupports(dpy, vert) && !s.maximizedByHand) {
    sendToWm(dpy, xid, state, on ? 1 : 0 /* add / remove */, static_cast<long>(vert),
             static_cast<long>(horz), 1);
  } else if (on) {
    // No manager to ask: cover the game's monitor ourselves, and come back
    // after.
    s.maximizedByHand = true;
    const bool whole = s.monW <= 0 || s.monH <= 0;
    XMoveResizeWindow(dpy, xid, whole ? 0 : s.monX, whole ? 0 : s.monY,
                      static_cast<unsigned>(whole ? DisplayWidth(dpy, DefaultScreen(dpy)) : s.monW),
                      static_cast<unsigned>(whole ? DisplayHeight(dpy, DefaultScreen(dpy)) : s.monH));
  } else {
    s.maximizedByHand = false;
    XMoveResizeWindow(dpy, xid, s.left, s.top, static_cast<unsigned>(s.width),
                      static_cast<unsigned>(s.barHeight + s.clientHeight));
  }
  XFlush(dpy);
}

bool X11Window::handleKey(bool down) {
  const int code = x11VirtualKey(Fl::event_key());
  if (code == 0) return false;
  return handleKeyCode(code, down ? modifiersNow() : 0, down);
}

bool X11Window::handleKeyCode(int code, int mods, bool down) {
  Impl& s = *s_;
  if (!down) return s.events.windowKeyUp(code);
  if (const MenuItem* m = shortcutCommand(s.table.data(), static_cast<int>(s.table.size()), code, mods)) {
    menuPicked(m->id);
    return true;
  }
  // The close key, for when no window manager takes it first.
  if (code == vk::F4 && mods == shortcut::Alt) {
    closeRequest();
    return true;
  }
  // Keys the game does not use go on to FLTK, so Alt+F still opens the
  // menu.
  return s.events.windowKeyDown(code);
}

void X11Window::closeRequest() { s_->events.windowCloseRequest(); }
void X11Window::menuPicked(int id) { s_->events.windowMenu(id); }

}  // namespace plat
