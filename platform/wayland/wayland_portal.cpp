// The snapshot through the desktop portal, for compositors without
// wlr-screencopy (KDE Plasma): org.freedesktop.portal.Screenshot on the
// session bus, asked not to show a dialog. The portal answers on a Request
// object with the URI of a PNG file it wrote; the game reads that file and
// leaves it where the portal put it (it is the user's, in their pictures
// folder under some desktops).
#include <gio/gio.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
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

WaylandCapture waylandPortalScreenshot(int x, int y, int width, int height) {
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
  Answer answer;
  const guint sub = g_dbus_connection_signal_subscribe(bus.get(), PortalName, "org.freedesktop.portal.Request",
                                                       "Response", path.c_str(), nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, onResponse, &answer,
                                                       nullptr);
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(FALSE));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), PortalName, PortalPath, ScreenshotInterface, "Screenshot",
                                                g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, ResponseTimeoutMs, nullptr, &err);
  std::string failure;
  if (!reply) {
    failure = "the desktop portal refused the screenshot (" + takeError(err) + ")";
  } else {
    g_variant_unref(reply);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ResponseTimeoutMs);
    while (!answer.done && std::chrono::steady_clock::now() < end) g_main_context_iteration(ctx, TRUE);
    if (!answer.done) failure = "the desktop portal did not answer the screenshot request";
    else if (answer.response != 0) failure = "the desktop portal declined the screenshot (response " +
                                              std::to_string(answer.response) + ")";
    else if (answer.uri.empty()) failure = "the desktop portal's screenshot came without a file";
  }
  g_dbus_connection_signal_unsubscribe(bus.get(), sub);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  if (!failure.empty()) throw Error(failure);

  gchar* file = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
  if (!file) throw Error("the desktop portal's screenshot is not a local file (" + answer.uri + ")");
  const std::string name = file;
  g_free(file);
  return waylandReadPng(name, x, y, width, height);
}

WaylandCapture waylandReadPng(const std::string& path, int x, int y, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw Error("cannot read the screenshot " + path + ": " + image.message);
  image.format = PNG_FORMAT_RGB;  // alpha, palettes and 16-bit channels become 8-bit RGB
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    const std::string msg = image.message;
    png_image_free(&image);
    throw Error("cannot decode the screenshot " + path + ": " + msg);
  }
  WaylandCapture cap;
  cap.width = std::max(width, 0);
  cap.height = std::max(height, 0);
  cap.pixels.assign(static_cast<size_t>(cap.width) * cap.height, 0);
  const int pw = static_cast<int>(image.width), ph = static_cast<int>(image.height);
  for (int j = 0; j < cap.height; ++j) {
    const int sy = y + j;
    if (sy < 0 || sy >= ph) continue;
    for (int i = 0; i < cap.width; ++i) {
      const int sx = x + i;
      if (sx < 0 || sx >= pw) continue;
      const uint8_t* p = rgb.data() + (static_cast<size_t>(sy) * pw + sx) * 3;
      cap.pixels[static_cast<size_t>(j) * cap.width + i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  }
  return cap;
}

}  // namespace plat
