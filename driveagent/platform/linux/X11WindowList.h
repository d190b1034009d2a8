#pragma once
// The top-level windows of the session's X display and the size of its
// screen, through Xlib. Without a display both are empty.

#include <vector>

#include "driveagent/session/SessionPlatform.h"

struct _XDisplay;

namespace qv::dm::platform::linux_ {

class X11WindowList {
public:
    X11WindowList();
    ~X11WindowList();
    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    ScreenRect screen();
    // The children of the root window, bottom to top, with their mapped state and frame.
    std::vector<TopLevelWindow> topLevelWindows();

private:
    bool connect();

    _XDisplay* display_ = nullptr;
};

}  // namespace qv::dm::platform::linux_
