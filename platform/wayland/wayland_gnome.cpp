// What GNOME tells of its monitors beyond Wayland: which one is primary
// (where gnome-shell puts its top bar, and X11 programs their windows).
// Wayland has no word for it; mutter's display configuration on the session
// bus (org.gnome.Mutter.DisplayConfig, as GNOME's settings read it) has.
#include <gio/gio.h>

#include "platform/wayland/wayland_connection.h"

namespace plat {

namespace {

// The service answers at once where it runs; elsewhere nobody owns the name
// and the call fails at once (no auto-start).
constexpr int DisplayConfigTimeoutMs = 2000;

}  // namespace

bool waylandGnomePrimaryAt(int& x, int& y) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* state = g_dbus_connection_call_sync(
      bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
      "GetCurrentState", nullptr, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, DisplayConfigTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!state) return false;
  // The logical monitors: (x, y, scale, transform, primary, monitors, properties).
  GVariant* logical = g_variant_get_child_value(state, 2);
  bool found = false;
  GVariantIter it;
  g_variant_iter_init(&it, logical);
  gint32 mx = 0, my = 0;
  gboolean primary = FALSE;
  // Through to the end: a loop left early keeps its last item.
  while (g_variant_iter_loop(&it, "(iidub@a(ssss)@a{sv})", &mx, &my, nullptr, nullptr, &primary, nullptr, nullptr)) {
    if (primary && !found) {
      x = mx;
      y = my;
      found = true;
    }
  }
  g_variant_unref(logical);
  g_variant_unref(state);
  return found;
}

}  // namespace plat
