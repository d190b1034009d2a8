#pragma once
// A session platform told what to report: the initial program, the processes,
// the screen and the windows; it counts the logoff requests.

#include <optional>
#include <string>
#include <vector>

#include "driveagent/session/SessionPlatform.h"

namespace qv::dm::test {

class FakeSessionPlatform : public platform::SessionPlatform {
public:
    std::optional<std::u16string> program = std::u16string();
    std::optional<std::u16string> user = u"alice";
    std::optional<std::string> session = "c3";
    std::optional<std::vector<platform::SessionProcess>> processList = std::vector<platform::SessionProcess>{};
    platform::ScreenRect screenRect{0, 0, 1024, 768};
    std::vector<platform::TopLevelWindow> windows;
    int logoffs = 0;

    std::optional<std::u16string> initialProgram() override { return program; }
    std::optional<std::u16string> userName() override { return user; }
    std::optional<std::string> ownSession() override { return session; }
    std::optional<std::vector<platform::SessionProcess>> processes() override { return processList; }
    platform::ScreenRect screen() override { return screenRect; }
    std::vector<platform::TopLevelWindow> topLevelWindows() override { return windows; }
    void logoff() override { ++logoffs; }
};

}  // namespace qv::dm::test
