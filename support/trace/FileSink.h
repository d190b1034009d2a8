#pragma once
// A trace sink that appends to a log file, opening and closing the file on
// every write so that nothing stays open. Text reaches the file as UTF-8. A
// file that cannot be opened drops that text; the next write tries again.

#include <cstddef>
#include <string>

#include "support/platform/FileAppend.h"
#include "support/text/Utf.h"
#include "support/trace/TraceSink.h"

namespace qv {

template <class Char>
class FileSink : public TraceSink<Char> {
public:
    // Paths are limited like the Windows MAX_PATH buffer they came from.
    static constexpr std::size_t maxPath = 260;

    // Returns false (and keeps the old path) when the path is too long.
    bool setPath(std::basic_string_view<Char> path) {
        if (path.size() >= maxPath) return false;
        path_ = toUtf8(path);
        return true;
    }
    const std::string& path() const { return path_; }

    void write(std::basic_string_view<Char> text) override { append(toUtf8(text)); }
    void writeLine(std::basic_string_view<Char> text) override { append(toUtf8(text) + "\n"); }

private:
    void append(const std::string& bytes) {
        if (!path_.empty()) platform::appendToFile(path_, bytes);
    }

    std::string path_;
};

}  // namespace qv
