#pragma once
// Whole-buffer reads and writes on a descriptor, retried after signals.

#include <string>
#include <string_view>

namespace qv::platform {

// Writes every byte; false with errno set when the descriptor refuses one
// (EIO for a write that made no progress). A non-blocking descriptor fails
// with EAGAIN once it is full.
bool writeAll(int fd, std::string_view bytes);

// Appends everything up to end of file to bytes; false with errno set on a
// read error.
bool readAll(int fd, std::string& bytes);

}  // namespace qv::platform
