#include "pinframe/platform/linux/xcb_window_list.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pinframe {
namespace {

template <typename Reply>
struct Freed {
  Reply* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  ~Freed() {
    std::free(reply);
    std::free(error);
  }
  bool ok() const { return reply != nullptr && error == nullptr; }
};

Value boundsOf(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  return Value::ofDictionary({
      {Value::ofText("X"), Value::ofNumber(static_cast<double>(x))},
      {Value::ofText("Y"), Value::ofNumber(static_cast<double>(y))},
      {Value::ofText("Width"), Value::ofNumber(static_cast<double>(width))},
      {Value::ofText("Height"), Value::ofNumber(static_cast<double>(height))},
  });
}

}  // namespace

struct XcbWindowList::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t frameExtents = XCB_NONE;

  Connection() {
    int screenNumber = 0;
    xcb = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(xcb)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem > 0) root = screens.data->root;
    static const char kName[] = "_NET_FRAME_EXTENTS";
    Freed<xcb_intern_atom_reply_t> atom;
    atom.reply =
        xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, sizeof kName - 1, kName), &atom.error);
    if (atom.ok()) frameExtents = atom.reply->atom;
  }
  ~Connection() { xcb_disconnect(xcb); }

  bool usable() const { return !xcb_connection_has_error(xcb) && root != XCB_NONE; }
};

XcbWindowList::XcbWindowList() : connection_(std::make_unique<Connection>()) {}
XcbWindowList::~XcbWindowList() = default;

std::optional<Value> XcbWindowList::describeWindow(std::uint32_t window) {
  Connection& c = *connection_;
  if (!c.usable()) return std::nullopt;

  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c.xcb, window);
  const xcb_translate_coordinates_cookie_t originCookie =
      xcb_translate_coordinates(c.xcb, window, c.root, 0, 0);
  const xcb_get_window_attributes_cookie_t attributesCookie =
      xcb_get_window_attributes(c.xcb, window);
  const bool askFrame = c.frameExtents != XCB_NONE;
  xcb_get_property_cookie_t frameCookie{};
  if (askFrame) {
    frameCookie = xcb_get_property(c.xcb, 0, window, c.frameExtents, XCB_ATOM_CARDINAL, 0, 4);
  }

  Freed<xcb_get_geometry_reply_t> geometry;
  geometry.reply = xcb_get_geometry_reply(c.xcb, geometryCookie, &geometry.error);
  Freed<xcb_translate_coordinates_reply_t> origin;
  origin.reply = xcb_translate_coordinates_reply(c.xcb, originCookie, &origin.error);
  Freed<xcb_get_window_attributes_reply_t> attributes;
  attributes.reply = xcb_get_window_attributes_reply(c.xcb, attributesCookie, &attributes.error);
  Freed<xcb_get_property_reply_t> frame;
  if (askFrame) frame.reply = xcb_get_property_reply(c.xcb, frameCookie, &frame.error);

  if (!geometry.ok() || !origin.ok() || !attributes.ok() || (askFrame && !frame.ok())) {
    return std::nullopt;
  }

  const std::int64_t border = geometry.reply->border_width;
  std::int64_t x = origin.reply->dst_x - border;
  std::int64_t y = origin.reply->dst_y - border;
  std::int64_t width = geometry.reply->width + 2 * border;
  std::int64_t height = geometry.reply->height + 2 * border;
  if (askFrame && frame.reply->format == 32 && frame.reply->type == XCB_ATOM_CARDINAL &&
      xcb_get_property_value_length(frame.reply) == 16) {
    std::uint32_t extents[4];  // left, right, top, bottom
    std::memcpy(extents, xcb_get_property_value(frame.reply), sizeof extents);
    x -= extents[0];
    y -= extents[2];
    width += static_cast<std::int64_t>(extents[0]) + extents[1];
    height += static_cast<std::int64_t>(extents[2]) + extents[3];
  }
  const bool viewable = attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE;

  return Value::ofArray({Value::ofDictionary({
      {Value::ofText(std::string(kCGWindowBounds)), boundsOf(x, y, width, height)},
      {Value::ofText(std::string(kCGWindowIsOnscreen)), Value::ofNumber(viewable ? 1 : 0)},
  })});
}

std::int32_t LinuxHost::parentPid() { return getppid(); }

void LinuxHost::writeLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void LinuxHost::sleepMicros(std::uint32_t micros) { usleep(micros); }

}  // namespace pinframe
