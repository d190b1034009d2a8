#include "lbagent/platform/linux/SessionCount.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;

class SessionCountTest : public ::testing::Test {
protected:
    SessionCountTest() {
        fs::remove_all(root);
        fs::create_directories(sessions);
    }
    ~SessionCountTest() override { fs::remove_all(root); }

    void addSession(const char* name) { std::ofstream(sessions / name) << "USER=someone\n"; }
    void writeUtmp(std::initializer_list<short> types) {
        fs::create_directories(root / "run");
        std::ofstream file(root / "run/utmp", std::ios::binary);
        for (const short type : types) {
            struct utmp entry {};
            entry.ut_type = type;
            file.write(reinterpret_cast<const char*>(&entry), sizeof entry);
        }
    }

    const fs::path root = fs::temp_directory_path() / ("qvsessions-" + std::to_string(::getpid()));
    const fs::path sessions = root / "run/systemd/sessions";
    platform::SessionCount count{root};
};

// Every change shows at the next reading: while the directory's times are
// fresh, and once they are old enough for a listing to be kept.
TEST_F(SessionCountTest, ChangesShowAtTheNextReading) {
    addSession("3");
    std::ofstream(sessions / "3.ref");
    EXPECT_EQ(count.read(), 1);
    addSession("5");
    EXPECT_EQ(count.read(), 2);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(count.read(), 2);  // this listing is kept
    fs::remove(sessions / "3");
    EXPECT_EQ(count.read(), 1);
    addSession("7");
    addSession("8");
    EXPECT_EQ(count.read(), 3);
}

TEST_F(SessionCountTest, WithoutLogindTheUtmpUsersCount) {
    addSession("3");
    EXPECT_EQ(count.read(), 1);
    fs::remove_all(root / "run/systemd");
    writeUtmp({USER_PROCESS, LOGIN_PROCESS, USER_PROCESS, DEAD_PROCESS});
    EXPECT_EQ(count.read(), 2);
    writeUtmp({USER_PROCESS});
    EXPECT_EQ(count.read(), 1);
    fs::remove(root / "run/utmp");
    EXPECT_EQ(count.read(), std::nullopt);
    fs::create_directories(sessions);
    EXPECT_EQ(count.read(), 0);
}

}  // namespace
}  // namespace qv
