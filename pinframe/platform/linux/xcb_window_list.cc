/*
 * Turns a window id into a Value description by asking an X server through xcb. The connection,
 * the root windows and one atom id are gathered once at construction and reused by each query. A
 * query sends all its requests first, then collects the replies into owners that free them, and
 * only then computes the box in 64-bit integers from position, size, border and declared frame.
 * Failures on the way leave through nullopt.
 */
#include "pinframe/platform/linux/xcb_window_list.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pinframe {
namespace {

// Owns one reply and its error, which xcb allocates with malloc and leaves to the caller to free.
// Copying is deleted because two owners would free the same memory twice.
template <typename Reply>
struct Freed {
  Reply* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  Freed() = default;
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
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
  std::vector<xcb_window_t> roots;  // one per screen of the display
  xcb_atom_t frameExtents = XCB_NONE;

  Connection() {
    xcb = xcb_connect(nullptr, nullptr);
    // A failed connection has no setup to read, so roots stays empty and usable() answers false.
    if (xcb_connection_has_error(xcb)) return;
    for (xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
         screens.rem > 0; xcb_screen_next(&screens)) {
      roots.push_back(screens.data->root);
    }
    static const char kName[] = "_NET_FRAME_EXTENTS";
    Freed<xcb_intern_atom_reply_t> atom;
    atom.reply =
        xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, sizeof kName - 1, kName), &atom.error);
    // If this fails, frameExtents stays XCB_NONE and later queries leave the frame out instead of
    // failing.
    if (atom.ok()) frameExtents = atom.reply->atom;
  }
  // Needed after a failed connect too: xcb_connect hands back an object then as well.
  ~Connection() { xcb_disconnect(xcb); }

  bool usable() const { return !xcb_connection_has_error(xcb) && !roots.empty(); }
};

XcbWindowList::XcbWindowList() : connection_(std::make_unique<Connection>()) {}
// Defaulted here, where Connection is a complete type; unique_ptr could not delete it from the
// header.
XcbWindowList::~XcbWindowList() = default;

std::optional<Value> XcbWindowList::describeWindow(std::uint32_t window) {
  Connection& c = *connection_;
  if (!c.usable()) return std::nullopt;

  // The window's own root is named only by the geometry reply; asking for the position on every
  // root at once keeps the query to one round trip on a display with several screens.
  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c.xcb, window);
  std::vector<xcb_translate_coordinates_cookie_t> originCookies;
  originCookies.reserve(c.roots.size());
  for (xcb_window_t root : c.roots) {
    originCookies.push_back(xcb_translate_coordinates(c.xcb, window, root, 0, 0));
  }
  const xcb_get_window_attributes_cookie_t attributesCookie =
      xcb_get_window_attributes(c.xcb, window);
  const bool askFrame = c.frameExtents != XCB_NONE;
  xcb_get_property_cookie_t frameCookie{};
  if (askFrame) {
    frameCookie = xcb_get_property(c.xcb, 0, window, c.frameExtents, XCB_ATOM_CARDINAL, 0, 4);
  }

  Freed<xcb_get_geometry_reply_t> geometry;
  geometry.reply = xcb_get_geometry_reply(c.xcb, geometryCookie, &geometry.error);
  // Sized up front because Freed can be neither copied nor moved. origins[i] belongs to roots[i].
  std::vector<Freed<xcb_translate_coordinates_reply_t>> origins(originCookies.size());
  for (std::size_t i = 0; i < originCookies.size(); ++i) {
    origins[i].reply = xcb_translate_coordinates_reply(c.xcb, originCookies[i], &origins[i].error);
  }
  Freed<xcb_get_window_attributes_reply_t> attributes;
  attributes.reply = xcb_get_window_attributes_reply(c.xcb, attributesCookie, &attributes.error);
  Freed<xcb_get_property_reply_t> frame;
  if (askFrame) frame.reply = xcb_get_property_reply(c.xcb, frameCookie, &frame.error);

  if (!geometry.ok() || !attributes.ok() || (askFrame && !frame.ok())) return std::nullopt;
  const xcb_translate_coordinates_reply_t* origin = nullptr;
  for (std::size_t i = 0; i < c.roots.size(); ++i) {
    if (c.roots[i] == geometry.reply->root && origins[i].ok()) origin = origins[i].reply;
  }
  if (origin == nullptr) return std::nullopt;

  // The translated point (0, 0) lies inside the border, and the reported size leaves the border
  // out: dst_x 12, border 1 and width 640 give x 11 and width 642.
  const std::int64_t border = geometry.reply->border_width;
  std::int64_t x = origin->dst_x - border;
  std::int64_t y = origin->dst_y - border;
  std::int64_t width = geometry.reply->width + 2 * border;
  std::int64_t height = geometry.reply->height + 2 * border;
  // A window without the property yields a reply of type None, not an error, and keeps its
  // bordered box. With left 5 and right 5, an x of 11 becomes 6 and a width of 642 becomes 652.
  if (askFrame && frame.reply->format == 32 && frame.reply->type == XCB_ATOM_CARDINAL &&
      xcb_get_property_value_length(frame.reply) == 16) {
    std::uint32_t extents[4];  // left, right, top, bottom
    std::memcpy(extents, xcb_get_property_value(frame.reply), sizeof extents);
    x -= extents[0];
    y -= extents[2];
    // Widened before adding, so that two large extents cannot wrap at 32 bits.
    width += static_cast<std::int64_t>(extents[0]) + extents[1];
    height += static_cast<std::int64_t>(extents[2]) + extents[3];
  }
  const bool viewable = attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE;

  return Value::ofArray({Value::ofDictionary({
      {Value::ofText(std::string(kCGWindowBounds)), boundsOf(x, y, width, height)},
      {Value::ofText(std::string(kCGWindowIsOnscreen)), Value::ofNumber(viewable ? 1 : 0)},
  })});
}

}  // namespace pinframe
