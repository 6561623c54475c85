#include "platform/wayland/wayland_window.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

namespace plat {

namespace {

// The keys the game knows, by their GDK names.
struct KeyName {
  guint keyval;
  int vk;
};
constexpr KeyName Keys[] = {
    //  GDK key value     virtual key
    {GDK_KEY_Escape,      vk::Escape},
    {GDK_KEY_Left,        vk::Left},
    {GDK_KEY_Up,          vk::Up},
    {GDK_KEY_Right,       vk::Right},
    {GDK_KEY_Down,        vk::Down},
    {GDK_KEY_KP_Left,     vk::Left},
    {GDK_KEY_KP_Up,       vk::Up},
    {GDK_KEY_KP_Right,    vk::Right},
    {GDK_KEY_KP_Down,     vk::Down},
    {GDK_KEY_F4,          vk::F4},
    {GDK_KEY_F5,          vk::F5},
    {GDK_KEY_F8,          vk::F8},
    {GDK_KEY_Shift_L,     vk::Shift},
    {GDK_KEY_Shift_R,     vk::Shift},
    {GDK_KEY_Control_L,   vk::Control},
    {GDK_KEY_Control_R,   vk::Control},
    {GDK_KEY_Alt_L,       vk::Menu},
    {GDK_KEY_Alt_R,       vk::Menu},
};

guint keyvalOf(int vk) {
  for (const KeyName& k : Keys)
    if (k.vk == vk) return k.keyval;
  return 0;
}

GdkModifierType modifiersOf(int sc) {
  int m = 0;
  if (sc & shortcut::Shift) m |= GDK_SHIFT_MASK;
  if (sc & shortcut::Ctrl) m |= GDK_CONTROL_MASK;
  if (sc & shortcut::Alt) m |= GDK_MOD1_MASK;
  return static_cast<GdkModifierType>(m);
}

}  // namespace

int waylandKeyToVk(guint keyval) {
  for (const KeyName& k : Keys)
    if (k.keyval == keyval) return k.vk;
  return 0;
}

std::string waylandMnemonic(const char* caption) {
  std::string out;
  for (const char* p = caption; *p; ++p) {
    if (*p == '&') {
      if (p[1] == '&') {
        out += '&';
        ++p;
      } else {
        out += '_';
      }
    } else if (*p == '_') {
      out += "__";
    } else {
      out += *p;
    }
  }
  return out;
}

// A layer surface on the top layer, at the output's top-left corner.
void WaylandWindow::initLayer(GdkMonitor* monitor) {
  gtk_layer_init_for_window(GTK_WINDOW(window_));
  gtk_layer_set_namespace(GTK_WINDOW(window_), "deskball");
  // The game's overlay's layer, below any screen locker. The overlay is
  // transparent where the window is, whichever of the two the compositor
  // stacks higher.
  gtk_layer_set_layer(GTK_WINDOW(window_), GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_anchor(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  // No keyboard until the host claims it (see claimKeyboard).
  gtk_layer_set_keyboard_mode(GTK_WINDOW(window_), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  if (monitor) gtk_layer_set_monitor(GTK_WINDOW(window_), monitor);
}

WaylandWindow::WaylandWindow(const WindowLayout& layout, const MenuItem* items, int count, GdkMonitor* monitor,
                             WaylandWindowEvents& events, const std::string* parent)
    : events_(events), layer_(!parent), parent_(parent ? *parent : std::string()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The form's width; GTK's menu bar takes its own height.
  gtk_widget_set_size_request(window_, layout.clientWidth, -1);
  gtk_window_set_title(GTK_WINDOW(window_), "deskball");
  if (layer_) initLayer(monitor);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The title line: a layer surface has no title bar, so the window shows
  // its own caption (the blocks left) above the menu bar.
  title_ = gtk_label_new("deskball");
  gtk_widget_set_name(title_, "deskball-title");
  gtk_label_set_xalign(GTK_LABEL(title_), 0.0f);
  gtk_widget_set_margin_start(title_, 6);
  gtk_widget_set_margin_end(title_, 6);
  gtk_widget_set_margin_top(title_, 2);
  gtk_widget_set_margin_bottom(title_, 2);
  gtk_box_pack_start(GTK_BOX(box), title_, FALSE, FALSE, 0);
  // Set like a title bar's text: bold, a little larger than the menu's.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "#deskball-title { font-weight: bold; font-size: 13pt; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(title_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* menu = nullptr;  // the drop-down of the last level-0 entry
  for (int i = 0; i < count; ++i) {
    const MenuItem& m = items[i];
    GtkWidget* item = std::string(m.caption) == "-" ? gtk_separator_menu_item_new()
                                                    : gtk_menu_item_new_with_mnemonic(waylandMnemonic(m.caption).c_str());
    if (m.level == 0) {
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
      menu = nullptr;
      // The entry after a level-0 entry with children opens its drop-down.
      if (i + 1 < count && items[i + 1].level == 1) {
        menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        g_signal_connect(menu, "show", G_CALLBACK(onMenuShown), this);
        g_signal_connect(menu, "hide", G_CALLBACK(onMenuHidden), this);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      }
    } else if (menu) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_set_sensitive(item, m.enabled);
    gtk_widget_show(item);  // showing the window does not reach into the drop-downs
    if (m.shortcut) {
      const guint keyval = keyvalOf(shortcut::key(m.shortcut));
      if (keyval) gtk_widget_add_accelerator(item, "activate", accel, keyval, modifiersOf(m.shortcut), GTK_ACCEL_VISIBLE);
    }
    if (m.command) {
      g_object_set_data(G_OBJECT(item), "deskball-id", GINT_TO_POINTER(m.id));
      g_signal_connect(item, "activate", G_CALLBACK(onActivate), this);
    }
    entries_.push_back({m.id, item});
  }
  g_object_unref(accel);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(onKey), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  gtk_widget_add_events(window_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(window_, "enter-notify-event", G_CALLBACK(onCrossing), this);
  g_signal_connect(window_, "leave-notify-event", G_CALLBACK(onCrossing), this);
  gtk_widget_show_all(box);
}

WaylandWindow::~WaylandWindow() {
  if (window_) gtk_widget_destroy(window_);
  // The compositor takes the surface away before we go on.
  gdk_display_sync(gdk_display_get_default());
}

void WaylandWindow::setCaption(const std::string& text) {
  gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
  gtk_label_set_text(GTK_LABEL(title_), text.c_str());
}

void WaylandWindow::setMenuCaption(int id, const std::string& text) {
  for (const Entry& e : entries_)
    if (e.id == id) gtk_menu_item_set_label(GTK_MENU_ITEM(e.item), waylandMnemonic(text.c_str()).c_str());
  for (const Entry& e : entries_)
    if (e.id == id) gtk_menu_item_set_use_underline(GTK_MENU_ITEM(e.item), TRUE);
}

// In picture mode the window is tied to the game's surface (xdg-foreign),
// which keeps it above that surface; GDK ties each new mapping of it again.
void WaylandWindow::show() {
  if (!layer_ && !parent_.empty() && !gtk_widget_get_realized(window_)) {
    gtk_widget_realize(window_);
    gdk_wayland_window_set_transient_for_exported(gtk_widget_get_window(window_), parent_.data());
  }
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  visible_ = true;
}

// The pointer is taken as still over the window while it is away (F5's
// snapshot): a compositor sends no crossing for a surface mapped again under
// a pointer that has not moved, and the keys pressed meanwhile are the
// game's.
void WaylandWindow::hide() {
  gtk_widget_hide(window_);
  visible_ = false;
  // A round trip on GTK's connection: the compositor has unmapped the
  // window before anything else (a capture on our own connection) happens.
  gdk_display_sync(gdk_display_get_default());
}

void WaylandWindow::place(int left, int top) {
  if (!layer_) return;  // an ordinary window goes where the compositor puts it
  gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_LEFT, left);
  gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, top);
}

// Exclusive while claimed, none otherwise: a compositor gives an exclusive
// top-layer surface the keyboard at once, and takes it back when the claim
// goes, so the keys follow the pointer to whatever the user clicks next. The
// on-demand mode of layer-shell 4 would leave the choice to clicks, but
// sway 1.7 then never lets the keyboard go to another window, and KWin 5.27
// (layer-shell 3) has no such mode.
void WaylandWindow::claimKeyboard(bool claim) {
  if (!layer_) return;  // an ordinary window takes the keyboard when clicked
  if (claim == claimed_) return;
  claimed_ = claim;
  gtk_layer_set_keyboard_mode(GTK_WINDOW(window_),
                              claim ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

void WaylandWindow::pointerInside() {
  const bool inside = hovered_ || menusOpen_ > 0;
  if (inside == inside_) return;
  inside_ = inside;
  events_.windowPointerInside(inside);
}

gboolean WaylandWindow::onCrossing(GtkWidget*, GdkEventCrossing* e, gpointer self) {
  auto& w = *static_cast<WaylandWindow*>(self);
  // Crossings between the window's own widgets are not the pointer leaving.
  if (e->detail == GDK_NOTIFY_INFERIOR || !w.visible_) return FALSE;
  w.hovered_ = e->type == GDK_ENTER_NOTIFY;
  w.pointerInside();
  return FALSE;
}

void WaylandWindow::onMenuShown(GtkWidget*, gpointer self) {
  auto& w = *static_cast<WaylandWindow*>(self);
  ++w.menusOpen_;
  w.pointerInside();
}

void WaylandWindow::onMenuHidden(GtkWidget*, gpointer self) {
  auto& w = *static_cast<WaylandWindow*>(self);
  if (w.menusOpen_ > 0) --w.menusOpen_;
  w.pointerInside();
}

gboolean WaylandWindow::onKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto& w = *static_cast<WaylandWindow*>(self);
  const int vk = waylandKeyToVk(e->keyval);
  if (!vk) return FALSE;
  if (e->type == GDK_KEY_RELEASE) return w.events_.windowKeyUp(vk) ? TRUE : FALSE;
  int mods = 0;
  if (e->state & GDK_SHIFT_MASK) mods |= shortcut::Shift;
  if (e->state & GDK_CONTROL_MASK) mods |= shortcut::Ctrl;
  if (e->state & GDK_MOD1_MASK) mods |= shortcut::Alt;
  return w.events_.windowKeyDown(vk, mods) ? TRUE : FALSE;
}

gboolean WaylandWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WaylandWindow*>(self)->events_.windowCloseRequest();
  return TRUE;  // the form decides; the window goes with the host
}

void WaylandWindow::onActivate(GtkMenuItem* item, gpointer self) {
  const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "deskball-id"));
  static_cast<WaylandWindow*>(self)->events_.windowMenu(id);
}

}  // namespace plat
