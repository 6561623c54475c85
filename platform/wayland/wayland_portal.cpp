// The snapshot through the desktop portal, for compositors without
// wlr-screencopy (KDE Plasma): org.freedesktop.portal.Screenshot on the
// session bus, asked not to show a dialog. The portal answers on a Request
// object with the URI of a PNG file it wrote; the game reads that file and
// deletes it (a picture of the whole screen per snapshot would otherwise
// pile up in the pictures folder, or lie readable in /tmp).
//
// The wait is bounded and can be broken: the call and its answer are
// awaited on a private GLib context with a timeout source of its own and a
// watch on the descriptor that says a signal arrived, so neither a portal
// that never answers nor one the user never answers holds the game.
#include <endian.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/host.h"
#include "platform/wayland/wayland_capture.h"

namespace plat {

namespace {

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* ScreenshotInterface = "org.freedesktop.portal.Screenshot";
// The portal may start on demand and save a large PNG; it may also be
// waiting for the user to allow the first screenshot.
constexpr int ResponseTimeoutMs = 30000;

// What a response code other than 0 means, for the user.
std::string declined(guint32 response) {
  if (response == 1)
    return "the desktop portal cancelled the screenshot deskball needs to see the desktop (it was refused, or the "
           "desktop cannot take one: KWin takes none without OpenGL compositing); allow screenshots for deskball "
           "in the desktop's privacy settings, turn on OpenGL compositing, or play in an X11 session";
  // GNOME's portal ends the request so, silently, once the user has denied
  // screenshots: the answer is kept in the permission store.
  if (response == 2)
    return "the desktop portal refused the screenshot deskball needs to see the desktop (screenshots are not "
           "allowed, or the desktop could not take one); GNOME keeps a \"Deny\" given once: 'flatpak "
           "permission-remove screenshot screenshot' makes it ask again; or play in an X11 session";
  return "the desktop portal could not take the screenshot deskball needs to see the desktop (it ended the "
         "request with code " + std::to_string(response) + "); play in an X11 session";
}

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;

std::string takeError(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

Bus sessionBus(std::string* why) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus && why) *why = "no D-Bus session bus (" + takeError(err) + ")";
  else if (!bus) g_error_free(err);
  return Bus(bus);
}

struct Answer {
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
  auto& a = *static_cast<Answer*>(data);
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &a.response, &results);
  const gchar* uri = nullptr;
  if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) a.uri = uri;
  if (results) g_variant_unref(results);
  a.done = true;
}

}  // namespace

bool waylandPortalAvailable(std::string* why) {
  Bus bus = sessionBus(why);
  if (!bus) return false;
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_sync(bus.get(), PortalName, PortalPath, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", ScreenshotInterface, "version"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!v) {
    const std::string e = takeError(err);
    if (why) *why = "no desktop portal with the Screenshot interface (" + e + ")";
    return false;
  }
  g_variant_unref(v);
  return true;
}

namespace {

// Everything the wait hears of, on the private context.
struct Wait {
  Answer answer;
  bool replied = false;      // the call came back (reply or error)
  bool called = false;       // ... with the Request object's path
  std::string callError;
  bool timedOut = false;
  bool interrupted = false;  // a signal arrived
};

void onCalled(GObject* source, GAsyncResult* res, gpointer data) {
  auto& w = *static_cast<Wait*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  w.replied = true;
  if (reply) {
    w.called = true;
    g_variant_unref(reply);
  } else {
    w.callError = takeError(err);
  }
}

gboolean onTimeout(gpointer data) {
  static_cast<Wait*>(data)->timedOut = true;
  return G_SOURCE_REMOVE;
}

gboolean onInterrupt(gint, GIOCondition, gpointer data) {
  // The signal's byte stays in the pipe, for the game's loop to act on.
  static_cast<Wait*>(data)->interrupted = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

void waylandPortalScreenshot(int x, int y, int width, int height, int desktopWidth, int interruptFd,
                             std::vector<uint32_t>& out) {
  std::string why;
  Bus bus = sessionBus(&why);
  if (!bus) throw Error("cannot take the screen through the desktop portal: " + why);

  // The Request object's path is known before the call (the portal builds
  // it from our bus name and our token), so the answer cannot arrive before
  // we listen for it.
  static int counter = 0;
  const std::string token = "deskball" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus.get()) + 1;  // without the ':'
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string path = std::string(PortalPath) + "/request/" + sender + "/" + token;

  // Our own main context: nothing of the game runs while we wait.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  Wait wait;
  const guint sub = g_dbus_connection_signal_subscribe(bus.get(), PortalName, "org.freedesktop.portal.Request",
                                                       "Response", path.c_str(), nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, onResponse, &wait.answer,
                                                       nullptr);
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(FALSE));
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_call(bus.get(), PortalName, PortalPath, ScreenshotInterface, "Screenshot",
                         g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         cancel, onCalled, &wait);
  GSource* timeout = g_timeout_source_new(ResponseTimeoutMs);
  g_source_set_callback(timeout, onTimeout, &wait, nullptr);
  g_source_attach(timeout, ctx);
  GSource* interrupt = nullptr;
  if (interruptFd >= 0) {
    interrupt = g_unix_fd_source_new(interruptFd, G_IO_IN);
    g_source_set_callback(interrupt, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onInterrupt)),
                          &wait, nullptr);
    g_source_attach(interrupt, ctx);
  }
  while (!wait.answer.done && !wait.timedOut && !wait.interrupted && !(wait.replied && !wait.called))
    g_main_context_iteration(ctx, TRUE);
  // A call still out is cancelled, and its callback (which writes to
  // `wait`) has run before we leave.
  if (!wait.replied) {
    g_cancellable_cancel(cancel);
    while (!wait.replied) g_main_context_iteration(ctx, TRUE);
  }
  // A request still open is closed, so the portal drops it (and asks the
  // user nothing more).
  if (wait.called && !wait.answer.done)
    g_dbus_connection_call(bus.get(), PortalName, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  if (interrupt) {
    g_source_destroy(interrupt);
    g_source_unref(interrupt);
  }
  g_object_unref(cancel);
  g_dbus_connection_signal_unsubscribe(bus.get(), sub);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);

  const std::string seconds = std::to_string(ResponseTimeoutMs / 1000);
  if (wait.answer.done && wait.answer.response != 0) throw Error(declined(wait.answer.response));
  if (wait.interrupted) throw Error("the screenshot through the desktop portal was given up: a signal arrived");
  if (wait.replied && !wait.called) throw Error("the desktop portal refused the screenshot (" + wait.callError + ")");
  // GNOME's question stays on the screen after this, but xdg-desktop-portal
  // gives up on it after 25 seconds and keeps no answer given later: the
  // user is to answer it the next time it comes.
  if (!wait.answer.done)
    throw Error("the desktop portal did not answer the screenshot request within " + seconds +
                " seconds; if it asked whether to allow screenshots, it asks again when deskball starts or a new "
                "game does (F5): allow them then, without delay (a late answer is not kept); otherwise check that "
                "xdg-desktop-portal and your desktop's portal backend run, or play in an X11 session");
  if (wait.answer.uri.empty()) throw Error("the desktop portal's screenshot came without a file");

  gchar* file = g_filename_from_uri(wait.answer.uri.c_str(), nullptr, nullptr);
  if (!file) throw Error("the desktop portal's screenshot is not a local file (" + wait.answer.uri + ")");
  const std::string name = file;
  g_free(file);
  // The file is ours to remove once read (or found unreadable): exactly
  // the one the portal named.
  struct Remove {
    const std::string& name;
    ~Remove() { g_unlink(name.c_str()); }
  } remove{name};
  waylandReadPng(name, x, y, width, height, desktopWidth, out);
}

void waylandReadPng(const std::string& path, int x, int y, int width, int height, int desktopWidth,
                    std::vector<uint32_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw Error("cannot read the screenshot " + path + ": " + image.message);
  width = std::max(width, 0);
  height = std::max(height, 0);
  out.assign(static_cast<size_t>(width) * height, 0);
  const int pw = static_cast<int>(image.width), ph = static_cast<int>(image.height);
  if (desktopWidth > 0 && pw != desktopWidth) {
    x = static_cast<int>((int64_t(x) * pw + desktopWidth / 2) / desktopWidth);
    y = static_cast<int>((int64_t(y) * pw + desktopWidth / 2) / desktopWidth);
  }
  auto finish = [&](png_uint_32 format, void* into) {
    image.format = format;  // alpha, palettes and 16-bit channels become 8-bit channels
    if (!png_image_finish_read(&image, nullptr, into, 0, nullptr)) {
      const std::string msg = image.message;
      png_image_free(&image);
      throw Error("cannot decode the screenshot " + path + ": " + msg);
    }
  };
  if (x == 0 && y == 0 && pw == width && ph == height) {
    // The picture is the rectangle (one output): decoded in place, as bytes
    // B, G, R, A, which is a game pixel under an alpha byte.
    finish(PNG_FORMAT_BGRA, out.data());
    for (uint32_t& v : out) v = le32toh(v) & 0xFFFFFF;
    return;
  }
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  finish(PNG_FORMAT_RGB, rgb.data());
  for (int j = 0; j < height; ++j) {
    const int sy = y + j;
    if (sy < 0 || sy >= ph) continue;
    for (int i = 0; i < width; ++i) {
      const int sx = x + i;
      if (sx < 0 || sx >= pw) continue;
      const uint8_t* p = rgb.data() + (static_cast<size_t>(sy) * pw + sx) * 3;
      out[static_cast<size_t>(j) * width + i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  }
}

}  // namespace plat
