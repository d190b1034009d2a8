#pragma once
// The file manager's drive list on Linux: one bookmark per connected drive in
// the user's GTK bookmarks file, which the common file managers show in their
// side bar. The label is what the list shows: "share on 'server' (H:)" until
// the drive is renamed, then "<new name> (H:)". The user's own bookmarks are
// kept as they are and in their order; every change rewrites the file
// atomically (temporary file, fsync, rename).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driveagent/platform/DriveList.h"

namespace qv::dm::platform::linux_ {

class BookmarkDriveList : public DriveList {
public:
    // drivesDirectory holds the drive links ("H:") that the bookmarks point at.
    BookmarkDriveList(std::string bookmarksFile, std::string drivesDirectory);

    // The bookmarks of our drives only.
    std::optional<std::vector<DriveListItem>> items() override;
    bool rename(const DriveListItem& item, std::u16string_view newName) override;

    // Adds (or replaces) the bookmark of a drive such as "H:".
    bool add(std::u16string_view driveName, std::u16string_view label);
    bool remove(std::u16string_view driveName);

    // The bookmark's URI of a drive link.
    std::string driveUri(std::u16string_view driveName) const;

private:
    std::optional<std::vector<std::string>> readLines() const;
    bool writeLines(const std::vector<std::string>& lines) const;
    bool replaceLine(const std::string& uri, const std::optional<std::string>& line);

    std::string file_;
    std::string drives_;
};

}  // namespace qv::dm::platform::linux_
