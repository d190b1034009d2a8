#pragma once
// Where the session's drives and the file manager's bookmarks live on Linux.
//
//   drives folder   $QUORVANE_DRIVES, else <runtime directory>/drives/<session id>;
//                   created 0700 and refused unless it is ours alone. Each
//                   connected drive is a symbolic link "H:" in it.
//   bookmarks file  $XDG_CONFIG_HOME/gtk-3.0/bookmarks, else
//                   $HOME/.config/gtk-3.0/bookmarks

#include <optional>
#include <string>

namespace qv::dm::platform::linux_ {

// The folder, created when missing; nullopt when it is unsafe or cannot be made.
std::optional<std::string> drivesDirectory();

std::optional<std::string> bookmarksFilePath();

}  // namespace qv::dm::platform::linux_
