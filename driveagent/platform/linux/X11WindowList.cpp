/*
 * Connects to the X display on first use and keeps that connection until destruction; a failed
 * attempt is repeated at the next call. The window list walks the root's children while a
 * temporary error handler is installed, so windows that close meanwhile are skipped.
 */
#include "driveagent/platform/linux/X11WindowList.h"

#include <X11/Xlib.h>

namespace qv::dm::platform::linux_ {

namespace {

// A window may vanish between listing and asking for its attributes; the
// resulting BadWindow must not end the program, as Xlib's default handler would.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib has one error handler for the whole process, so while a guard lives, errors on other
// display connections are ignored too. The destructor puts the earlier handler back.
class ErrorGuard {
public:
    ErrorGuard() : previous_(XSetErrorHandler(ignoreError)) {}
    ~ErrorGuard() { XSetErrorHandler(previous_); }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;

private:
    int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace

X11WindowList::X11WindowList() = default;

X11WindowList::~X11WindowList() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool X11WindowList::connect() {
    if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
    return display_ != nullptr;
}

ScreenRect X11WindowList::screen() {
    if (!connect()) return {};
    const int screen = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

std::vector<TopLevelWindow> X11WindowList::topLevelWindows() {
    std::vector<TopLevelWindow> windows;
    if (!connect()) return windows;
    ErrorGuard guard;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
        // X sizes leave out the border, which lies on both sides: a window at x 10, 100 wide with
        // a border of 2, ends at 114.
        const int border = 2 * attributes.border_width;
        windows.push_back({attributes.map_state == IsViewable,
                           {attributes.x, attributes.y, attributes.x + attributes.width + border,
                            attributes.y + attributes.height + border}});
    }
    if (children != nullptr) XFree(children);
    // Waits until the server has handled all requests, so late errors still meet the guard and not
    // the earlier handler.
    XSync(display_, False);
    return windows;
}

}  // namespace qv::dm::platform::linux_
