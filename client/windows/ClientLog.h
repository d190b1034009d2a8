#pragma once
// Where the addin's lines go: the debugger output and a log file of the
// user's own, %LOCALAPPDATA%\Quorvane\Velgrade Client\qvdmp-client.log, each
// line with the local time. A line may carry the agent's text (the local name
// of a drive) or a registry value's name: it is made one bounded line first
// (logSafe), so that it can neither forge a line nor run on.

#include <mutex>
#include <string>
#include <string_view>

namespace qv::dm::client::win32 {

class ClientLog {
public:
    // An empty path: the debugger output only.
    explicit ClientLog(std::wstring path) : path_(std::move(path)) {}
    // The user's log file; its folders are made when missing. Empty when the
    // user has no local application data folder.
    static std::wstring userLogPath();

    void write(std::string_view line);

private:
    std::wstring path_;
    std::mutex mutex_;  // the client may report events on more than one thread
};

}  // namespace qv::dm::client::win32
