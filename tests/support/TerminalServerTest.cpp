/*
 * Checks how isTerminalServer decides from a version, a suite answer and the registry, and how
 * xrdp is detected on Linux. The table test gives each case its own registry directory, fills it
 * directly, then passes a CountingRegistry and a FakeVersionInfo to the function. Besides the
 * result it compares the number of registry opens, which shows which source the decision came
 * from.
 */
#include "support/terminal/TerminalServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/platform/linux/FileRegistry.h"
#include "support/platform/linux/XrdpDetection.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/CountingRegistry.h"
#include "tests/support/fakes/FakeVersionInfo.h"

namespace qv {
namespace {

using namespace platform;

TEST(TerminalServerCheck, FollowsTheWindowsRules) {
    // What ProductSuite holds in a case: NoKey leaves out the whole ProductOptions key, NoValue
    // creates the key without the value.
    enum class Suite { NoKey, NoValue, Multi, MultiOthersOnly, MultiLowerCase, MultiEmpty, Sz };
    struct Case {
        const char* what;
        // Laid out as GetVersion returns it: major version in the low byte, minor in the next, top
        // bit set when the system is not NT. 0x00003303 is major 3, minor 0x33 = 51.
        std::uint32_t version;
        // The system's own answer about the suite, nullopt when it cannot be asked. It decides
        // from version 5 on; the NT 4 row with false and an expected true shows that older
        // versions go by the registry.
        std::optional<bool> verified;
        Suite suite;
        bool expected;
        // Opens asked for, failed ones included, so NT 4 without the key still counts 1.
        int registryOpens;
    };
    const Case cases[] = {
        {"not NT, even with the suite", 0x80000004, true, Suite::Multi, false, 0},
        {"NT 4 listing the suite among others", 0x00000004, false, Suite::Multi, true, 1},
        {"NT 3.51 listing the suite", 0x00003303, false, Suite::Multi, true, 1},
        {"NT 4 with other suites only", 4, true, Suite::MultiOthersOnly, false, 1},
        {"NT 4, suite in other letter case", 4, true, Suite::MultiLowerCase, false, 1},
        {"NT 4, empty list", 4, true, Suite::MultiEmpty, false, 1},
        {"NT 4, ProductSuite a REG_SZ", 4, true, Suite::Sz, false, 1},
        {"NT 4 without ProductOptions", 4, true, Suite::NoKey, false, 1},
        {"NT 4 without ProductSuite", 4, true, Suite::NoValue, false, 1},
        {"Windows 2000 with terminal services", 5, true, Suite::NoKey, true, 0},
        {"Windows 2000 without terminal services", 5, false, Suite::Multi, false, 0},
        {"Windows 2000 lacking VerifyVersionInfo", 5, std::nullopt, Suite::Multi, false, 0},
        {"later Windows with terminal services", 0x0ECE0006, true, Suite::NoKey, true, 0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        FileRegistry files(dir / "registry");
        if (c.suite != Suite::NoKey) {
            // Created through files, so that the setup does not count as an open.
            auto created = files.createKey(RootKey::LocalMachine, "System\\CurrentControlSet\\Control\\ProductOptions");
            ASSERT_TRUE(created);
            const auto key = std::move(created).value();
            // The suite stands in the middle, so a search that looks at the first or last entry
            // alone would miss it.
            const std::vector<std::u16string> mixed = {u"Small Business", u"Terminal Server", u"Enterprise"};
            const std::vector<std::u16string> others = {u"Small Business", u"Enterprise"};
            const std::vector<std::u16string> lower = {u"terminal server"};
            switch (c.suite) {
                case Suite::Multi: key->setValue("ProductSuite", RegMultiSz, regMultiSzBytes(mixed)); break;
                case Suite::MultiOthersOnly: key->setValue("ProductSuite", RegMultiSz, regMultiSzBytes(others)); break;
                case Suite::MultiLowerCase: key->setValue("ProductSuite", RegMultiSz, regMultiSzBytes(lower)); break;
                case Suite::MultiEmpty: key->setValue("ProductSuite", RegMultiSz, regMultiSzBytes({})); break;
                case Suite::Sz: key->setValue("ProductSuite", RegSz, regSzBytes("Terminal Server")); break;
                default: break;
            }
        }
        test::CountingRegistry registry(files);
        test::FakeVersionInfo system;
        system.versionWord = c.version;
        system.terminalSuite = c.verified;
        EXPECT_EQ(isTerminalServer(system, registry), c.expected) << c.what;
        EXPECT_EQ(registry.opens, c.registryOpens) << c.what;
        // A key opened for the check must be closed again, whatever the result.
        EXPECT_EQ(registry.openKeys, 0) << c.what;
        // No registry open and a clear top bit pick the cases from version 5 on, where the system
        // must have been asked with exactly this mask.
        if (c.registryOpens == 0 && !(c.version & 0x80000000)) {
            EXPECT_EQ(system.askedSuite, std::optional<std::uint16_t>(0x0010)) << c.what;
        }
    }
}

TEST(XrdpDetection, SessionManagerConfigurationTellsXrdpIsInstalled) {
    test::TempDir dir;
    const std::string ini = dir / "sesman.ini";
    EXPECT_FALSE(xrdpInstalled(ini));
    // The temporary stream closes at the end of this statement, so the file is there for the next
    // check.
    std::ofstream(ini) << "[Globals]\n";
    EXPECT_TRUE(xrdpInstalled(ini));
    EXPECT_FALSE(xrdpInstalled(dir.path().string()));  // a directory is no configuration file
    // Both sides depend on the machine the test runs on, so it holds with and without xrdp
    // installed.
    EXPECT_EQ(isTerminalServer(), xrdpInstalled("/etc/xrdp/sesman.ini"));
}

}  // namespace
}  // namespace qv
