#pragma once
// Explorer's My Computer folder as the drive list: its items with the names
// Explorer shows (SHGDN_INFOLDER), renamed through IShellFolder::SetNameOf,
// after which the shell is told the folder changed (SHChangeNotify). An item's
// key is its parsing name, by which it is found again for the rename. The
// thread must have COM initialised (single-threaded apartment).

#include "driveagent/platform/DriveList.h"

namespace qv::dm::platform::win32 {

class ShellDriveList : public DriveList {
public:
    std::optional<std::vector<DriveListItem>> items() override;
    bool rename(const DriveListItem& item, std::u16string_view newName) override;
};

}  // namespace qv::dm::platform::win32
