#pragma once
// Gives a connected drive the name the remote client chose for it, by renaming
// every item of the file manager's drive list that shows the drive's name in
// parentheses at its end.

#include <string>
#include <string_view>

#include "driveagent/platform/DriveList.h"

namespace qv::dm {

class ExplorerDrive {
public:
    // The drive's local name (such as "h:") is kept upper-cased.
    ExplorerDrive(platform::DriveList& drives, std::u16string_view driveName);

    // True when at least one item was recognised as the drive and a rename asked for.
    bool name(std::u16string_view newName);

    const std::u16string& driveName() const { return driveName_; }

private:
    platform::DriveList& drives_;
    std::u16string driveName_;
};

}  // namespace qv::dm
