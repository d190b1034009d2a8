#pragma once
// Whole-buffer reads and writes on a descriptor, retried after signals.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qv::platform {

// Writes every byte; false with errno set when the descriptor refuses one
// (EIO for a write that made no progress). A non-blocking descriptor fails
// with EAGAIN once it is full.
bool writeAll(int fd, std::string_view bytes);

// writeAll for a connected socket: a peer that hung up gives EPIPE rather
// than a SIGPIPE that would end the process.
bool sendAll(int fd, std::span<const std::byte> bytes);

// Appends everything up to end of file to bytes; false with errno set on a
// read error.
bool readAll(int fd, std::string& bytes);

}  // namespace qv::platform
