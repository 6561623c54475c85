// The game's tool window on Wayland: a GTK 3 window turned into a layer
// surface by gtk-layer-shell, anchored at the output's top-left corner (the
// game's window sits 8 px down from there everywhere), on the top layer with
// the game's overlay. It takes the keyboard when the host claims it for the
// game (claimKeyboard). It shows the game's caption (the block count) as its title
// line and the menu bar built from the form's table, with the shortcuts as
// GTK accelerators.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/host.h"

namespace plat {

class WaylandWindowEvents {
 public:
  virtual ~WaylandWindowEvents() = default;
  // Return whether the key was used (a shortcut or the game's); an unused
  // key goes on to GTK (the menu bar's access keys). mods: shortcut::Shift,
  // Ctrl, Alt bits held with the key.
  virtual bool windowKeyDown(int vk, int mods) = 0;
  virtual bool windowKeyUp(int vk) = 0;
  virtual void windowMenu(int id) = 0;
  virtual void windowCloseRequest() = 0;
  // The pointer came over the window or one of its open menus (true), or
  // left them (false).
  virtual void windowPointerInside(bool inside) = 0;
};

class WaylandWindow {
 public:
  // monitor: where to put the window (null: the compositor's choice).
  // parent: in picture mode (no layer-shell), the xdg-foreign handle of the
  // game's surface: the window is then an ordinary one, kept above it.
  WaylandWindow(const WindowLayout& layout, const MenuItem* items, int count, GdkMonitor* monitor,
                WaylandWindowEvents& events, const std::string* parent = nullptr);
  ~WaylandWindow();
  WaylandWindow(const WaylandWindow&) = delete;
  WaylandWindow& operator=(const WaylandWindow&) = delete;

  void setCaption(const std::string& text);
  void setMenuCaption(int id, const std::string& text);
  void show();
  // Returns once the compositor has taken the window off the screen.
  void hide();
  void place(int left, int top);
  // Asks the compositor for the keyboard (true) or gives it back (false).
  void claimKeyboard(bool claim);
  bool visible() const { return visible_; }
  // The window has the keyboard.
  bool active() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

 private:
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onActivate(GtkMenuItem* item, gpointer self);
  static gboolean onCrossing(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static void onMenuShown(GtkWidget* menu, gpointer self);
  static void onMenuHidden(GtkWidget* menu, gpointer self);
  void pointerInside();
  void initLayer(GdkMonitor* monitor);

  WaylandWindowEvents& events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* title_ = nullptr;
  struct Entry {
    int id;
    GtkWidget* item;
  };
  std::vector<Entry> entries_;
  bool visible_ = false;
  bool hovered_ = false;    // the pointer is over the window
  int menusOpen_ = 0;       // drop-downs shown
  bool inside_ = false;     // either, as last reported
  bool claimed_ = false;
  bool layer_ = true;     // a layer surface (not picture mode)
  std::string parent_;    // the game's surface's handle (picture mode)
};

// The game's virtual-key code of a GDK key value, 0 for keys it does not know.
int waylandKeyToVk(guint keyval);
// The mnemonic label GTK wants for a menu caption: '&' marks the access key
// ("&&" is a plain '&'), underscores are doubled.
std::string waylandMnemonic(const char* caption);

}  // namespace plat
