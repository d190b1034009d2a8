#pragma once
// HAProxy's map file of the directory, "user server" per line, so that an
// HAProxy that starts (a reload, a hard restart, a second balancer) knows
// every user at once. Written whole to a temporary file beside it, flushed
// to disk and renamed over it: a reader sees the old map or the new one,
// never a part.

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace qv::broker {

class MapFile {
public:
    explicit MapFile(std::filesystem::path path) : path_(std::move(path)) {}

    // The file's text for a map.
    static std::string textOf(const std::map<std::string, std::string>& map);
    // Replaces the file by the map; the error when it cannot (the old file stays).
    std::error_code write(const std::map<std::string, std::string>& map) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qv::broker
