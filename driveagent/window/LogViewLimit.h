#pragma once
// How much the main window's log view keeps, on any window system: the newest
// lines only, so that however many traces arrive (a client may send frames as
// fast as it likes) the view's memory stays bounded.

namespace qv::dm {

inline constexpr int logViewLines = 10000;

}  // namespace qv::dm
