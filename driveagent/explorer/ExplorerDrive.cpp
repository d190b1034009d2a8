/*
 * Finds a drive's items by text alone: the upper-cased drive name in parentheses must end the
 * shown name, and each match is passed to the drive list for renaming.
 */
#include "driveagent/explorer/ExplorerDrive.h"

#include "support/text/AsciiCase.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

// Display names are taken into a buffer of this many characters, its zero included.
constexpr std::size_t displayNameBuffer = 260;

}  // namespace

ExplorerDrive::ExplorerDrive(platform::DriveList& drives, std::u16string_view driveName)
    : drives_(drives), driveName_(asciiUpper(driveName)) {}

bool ExplorerDrive::name(std::u16string_view newName) {
    trace(u"ExplorerDrive::name attempting to rename %s to  %s", driveName_, newName);
    const auto items = drives_.items();
    if (!items) return false;

    const std::u16string pattern = u"(" + driveName_ + u")";
    bool renamed = false;
    for (const auto& item : *items) {
        // A longer display name is matched by its first 259 characters only, so a "(H:)" that
        // begins after them does not count.
        const std::u16string_view shown = std::u16string_view(item.displayName).substr(0, displayNameBuffer - 1);
        if (!shown.ends_with(pattern)) continue;
        trace(u"ExplorerDrive::name found drive");
        drives_.rename(item, newName);
        renamed = true;
    }
    return renamed;
}

}  // namespace qv::dm
