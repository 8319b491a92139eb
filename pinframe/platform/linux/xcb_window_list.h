#ifndef PINFRAME_PLATFORM_LINUX_XCB_WINDOW_LIST_H_
#define PINFRAME_PLATFORM_LINUX_XCB_WINDOW_LIST_H_

#include <memory>

#include "pinframe/platform/window_list.h"

namespace pinframe {

// The X11 window list over xcb. Connects once, when made, to the display the usual way; never
// reconnects (after a server restart an old id can name an unrelated window). Each query is one
// round trip: geometry, position on the root window of every screen, attributes and
// _NET_FRAME_EXTENTS are asked together and their replies collected together.
//
// Bounds are the window as the user sees it: its outer box (border included) in the coordinates of
// the root window of its own screen (whichever screen the display names), grown by the frame a
// window manager declares in _NET_FRAME_EXTENTS. On screen means viewable: a hidden, minimised or
// other-desktop window is described, off screen. An error reply to any of the
// requests, a dead connection or no connection at all make the window not describable.
class XcbWindowList : public WindowList {
 public:
  XcbWindowList();
  ~XcbWindowList() override;

  std::optional<Value> describeWindow(std::uint32_t window) override;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace pinframe

#endif  // PINFRAME_PLATFORM_LINUX_XCB_WINDOW_LIST_H_
