/*
 * Keeps one line per drive in a bookmarks file, each line being a URI, a blank and a label.
 * Adding, renaming and removing all go through replaceLine, which reads the whole file, changes
 * the lines of one URI and writes everything back. Nothing is cached, so each call starts from the
 * file as it then is.
 */
#include "driveagent/platform/linux/BookmarkDriveList.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"
#include "support/text/AsciiCase.h"
#include "support/text/Utf.h"

namespace qv::dm::platform::linux_ {

namespace {

// The URI of a bookmark line: everything before the first blank.
std::string_view lineUri(std::string_view line) { return line.substr(0, line.find(' ')); }

// A label must stay on its line: control characters become blanks.
std::string labelText(std::u16string_view label) {
    std::string text = toUtf8(label);
    // A line break left in the label would start another bookmark. Bytes of multi-byte UTF-8
    // characters are 0x80 or higher and stay untouched.
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

std::string fileUri(const std::string& path) {
    // Blanks in the path come out escaped, so the first blank of a line ends the URI. A path that
    // cannot be converted gives an empty string.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return {};
    std::string text(uri);
    g_free(uri);
    return text;
}

std::string upperDrive(std::u16string_view driveName) { return asciiUpper(std::string_view(toUtf8(driveName))); }

}  // namespace

BookmarkDriveList::BookmarkDriveList(std::string bookmarksFile, std::string drivesDirectory)
    : file_(std::move(bookmarksFile)), drives_(std::move(drivesDirectory)) {}

std::string BookmarkDriveList::driveUri(std::u16string_view driveName) const {
    return fileUri(drives_ + "/" + upperDrive(driveName));
}

std::optional<std::vector<DriveListItem>> BookmarkDriveList::items() {
    const auto lines = readLines();
    if (!lines) return std::nullopt;
    // The slash keeps out a folder whose name merely begins like the drives folder's.
    const std::string prefix = fileUri(drives_) + "/";
    std::vector<DriveListItem> items;
    for (const auto& line : *lines) {
        const std::string_view uri = lineUri(line);
        if (!uri.starts_with(prefix)) continue;
        const std::string_view label = uri.size() < line.size() ? std::string_view(line).substr(uri.size() + 1) : "";
        items.push_back({toUtf16(uri), toUtf16(label)});
    }
    return items;
}

bool BookmarkDriveList::rename(const DriveListItem& item, std::u16string_view newName) {
    const std::string uri = toUtf8(item.key);
    const std::string prefix = fileUri(drives_) + "/";
    if (!uri.starts_with(prefix)) return false;
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) return false;
    gchar* base = g_path_get_basename(path);
    const std::string drive(base);
    g_free(base);
    g_free(path);
    // "Music" for H: becomes "Music (H:)", the ending by which ExplorerDrive::name finds the item
    // again.
    return replaceLine(uri, uri + " " + labelText(newName) + " (" + drive + ")");
}

bool BookmarkDriveList::add(std::u16string_view driveName, std::u16string_view label) {
    const std::string uri = driveUri(driveName);
    // An empty URI must not reach replaceLine, where it would match empty lines.
    return !uri.empty() && replaceLine(uri, uri + " " + labelText(label));
}

bool BookmarkDriveList::remove(std::u16string_view driveName) {
    const std::string uri = driveUri(driveName);
    return !uri.empty() && replaceLine(uri, std::nullopt);
}

// Replaces the first line of uri (or appends it), drops any further ones; no line removes them all.
bool BookmarkDriveList::replaceLine(const std::string& uri, const std::optional<std::string>& line) {
    auto lines = readLines();
    if (!lines) return false;
    std::vector<std::string> result;
    bool placed = false;
    for (auto& existing : *lines) {
        if (lineUri(existing) != uri) {
            result.push_back(std::move(existing));
        } else if (line && !placed) {
            result.push_back(*line);
            placed = true;
        }
    }
    if (line && !placed) result.push_back(*line);
    return writeLines(result);
}

std::optional<std::vector<std::string>> BookmarkDriveList::readLines() const {
    std::vector<std::string> lines;
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        // A file not there yet counts as empty, so the first add can create it. Other errors stop
        // replaceLine before it overwrites bookmarks it could not read.
        if (errno == ENOENT) return lines;
        return std::nullopt;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // Keeps a partly read list from being written back as the whole.
    if (in.bad()) return std::nullopt;
    return lines;
}

bool BookmarkDriveList::writeLines(const std::vector<std::string>& lines) const {
    const auto slash = file_.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = file_.substr(0, slash);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;

    std::string text;
    for (const auto& line : lines) text += line + "\n";

    // The replacement takes over the old file's permissions; 0600 applies when there is none.
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) mode = st.st_mode & 07777;

    // Lies in the same folder because rename cannot cross file systems.
    std::string temporary = file_ + ".XXXXXX";
    qv::platform::UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) return false;
    const bool written =
        qv::platform::writeAll(fd.get(), text) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
    // Closing comes first so that it happens even after a failed write; on any failure the
    // temporary file goes and the old bookmarks stay.
    if (!fd.close() || !written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace qv::dm::platform::linux_
