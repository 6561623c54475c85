#include "platform/x11/x11_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xresource.h>

#include <algorithm>
#include <cstdlib>

namespace plat {

namespace {

// At FLTK's normal text size of 14 pixels; the box grows with it (the
// window sets it from the screen's scale).
constexpr int BaseTextSize = 14;
constexpr int BaseMargin = 12;
constexpr int BaseIconSide = 40;
constexpr int BaseButtonWidth = 80;
constexpr int BaseButtonHeight = 26;

void dismiss(Fl_Widget* w, void*) { (w->window() ? w->window() : static_cast<Fl_Window*>(w))->hide(); }

// A red octagon with a white bar: the stop sign of an error box.
class StopSign : public Fl_Box {
 public:
  StopSign(int x, int y, int side) : Fl_Box(x, y, side, side) {}
  void draw() override {
    const int cut = w() * 3 / 10;
    fl_color(FL_RED);
    fl_begin_polygon();
    fl_vertex(x() + cut, y());
    fl_vertex(x() + w() - cut, y());
    fl_vertex(x() + w(), y() + cut);
    fl_vertex(x() + w(), y() + h() - cut);
    fl_vertex(x() + w() - cut, y() + h());
    fl_vertex(x() + cut, y() + h());
    fl_vertex(x(), y() + h() - cut);
    fl_vertex(x(), y() + cut);
    fl_end_polygon();
    fl_color(FL_WHITE);
    fl_rectf(x() + w() / 5, y() + h() * 2 / 5, w() * 3 / 5, h() / 5);
  }
};

}  // namespace

void x11MessageDialog(const std::string& text, const std::string& title, bool stopIcon, const X11Monitor& monitor,
                      const bool& abandon) {
  const int textSize = std::max<int>(FL_NORMAL_SIZE, BaseTextSize);
  const auto scaled = [textSize](int base) { return base * textSize / BaseTextSize; };
  const int margin = scaled(BaseMargin), iconSide = scaled(BaseIconSide);
  const int buttonWidth = scaled(BaseButtonWidth), buttonHeight = scaled(BaseButtonHeight);
  fl_font(FL_HELVETICA, textSize);
  int textW = scaled(360), textH = 0;
  fl_measure(text.c_str(), textW, textH, 0);
  textW = std::max(textW + 8, scaled(120));  // room for the label's inner margins
  textH = std::max(textH, stopIcon ? iconSide : textSize + 4);

  const int textX = margin + (stopIcon ? iconSide + margin : 0);
  const int W = textX + textW + margin;
  const int H = margin + textH + margin + buttonHeight + margin;

  // FLTK reads "@..." in a label as a symbol; "@@" is a plain '@'.
  std::string label;
  for (char c : text) label += c == '@' ? std::string("@@") : std::string(1, c);

  Fl_Window dialog(W, H);
  dialog.copy_label(title.c_str());
  dialog.callback(dismiss);
  if (stopIcon) new StopSign(margin, margin, iconSide);
  Fl_Box* message = new Fl_Box(textX, margin, textW, textH);
  message->copy_label(label.c_str());
  message->labelsize(textSize);
  message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  Fl_Return_Button* ok = new Fl_Return_Button(W - margin - buttonWidth, H - margin - buttonHeight, buttonWidth,
                                              buttonHeight, "OK");
  ok->labelsize(textSize);
  ok->callback(dismiss);
  dialog.end();
  dialog.set_modal();
  dialog.position(monitor.x + (monitor.width - W) / 2, monitor.y + (monitor.height - H) / 2);
  dialog.show();
  while (dialog.shown() && !abandon) Fl::wait();
}

bool x11StartupErrorBox(const std::string& text, const std::string& title) {
  // The host that failed may have handed FLTK its connection already.
  Display* dpy = fl_display;
  if (!dpy) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !(dpy = XOpenDisplay(nullptr))) return false;
    fl_open_display(dpy);
  }
  // On a colormapped screen (the usual reason to be here) Xft's rendered
  // glyphs come out as black bars: have it draw them with the core
  // protocol instead (read from the display's resources when the first font
  // opens; nothing has drawn text yet).
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  if (visual->c_class != TrueColor && visual->c_class != DirectColor) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase("Xft.render: False\nXft.antialias: False\n");
    XrmSetDatabase(dpy, db);
  }
  const bool never = false;
  x11MessageDialog(text, title, true, x11PrimaryMonitor(dpy).rect, never);
  return true;
}

}  // namespace plat
