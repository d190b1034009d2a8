#pragma once
// The seam to the file manager's list of drives: the items it shows with their
// display names, and renaming one of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dm::platform {

struct DriveListItem {
    std::u16string key;          // identifies the item to rename
    std::u16string displayName;  // what the file manager shows
};

class DriveList {
public:
    virtual ~DriveList() = default;
    // Every item of the list; nullopt when the list cannot be read.
    virtual std::optional<std::vector<DriveListItem>> items() = 0;
    // Gives the item the name newName, the way the shell shows a renamed drive.
    virtual bool rename(const DriveListItem& item, std::u16string_view newName) = 0;
};

}  // namespace qv::dm::platform
