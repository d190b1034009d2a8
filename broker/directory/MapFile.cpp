/*
 * Renders the user map as text and swaps it in for the file at path_. Until the rename, all work
 * happens on the temporary file, so an error returned from any step leaves path_ as it was.
 */
#include "broker/directory/MapFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::broker {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

// The map's order sorts the lines by user, so equal maps give equal text; an empty map gives the
// heading alone.
std::string MapFile::textOf(const std::map<std::string, std::string>& map) {
    std::string text = "# user server, written by qvalb-broker\n";
    for (const auto& [user, server] : map) text += user + ' ' + server + '\n';
    return text;
}

std::error_code MapFile::write(const std::map<std::string, std::string>& map) const {
    // A bare "users.map" has no parent, so "." stands in. The temporary file, here
    // "./.users.map.new", must share the folder because rename cannot cross file systems.
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
    const std::string temporary = (folder / ("." + path_.filename().string() + ".new")).string();
    ::unlink(temporary.c_str());  // left by a run that stopped half-way
    platform::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) return lastError();
    if (!platform::writeAll(file.get(), textOf(map)) || ::fsync(file.get()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const std::error_code error = lastError();
        ::unlink(temporary.c_str());
        return error;
    }
    // Closing can still report a failed write, so it is checked before the rename.
    if (!file.close()) {
        const std::error_code error = lastError();
        ::unlink(temporary.c_str());
        return error;
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const std::error_code error = lastError();
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself reaches the disk with the folder.
    const platform::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new map is already in place here, so a failure to flush the folder is not reported.
    if (directory) ::fsync(directory.get());
    return {};
}

}  // namespace qv::broker
