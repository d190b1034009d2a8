// The Win32 side of the drive agent's seams, run under Wine in CI: the
// loopback test channel, the kernel events and the waiter, the timers on the
// message loop, WNet's own error numbers, the shell's drive list and the
// Win32 main window.

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>
#include <winsock2.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "driveagent/app/win32/FrameWindow.h"
#include "driveagent/platform/win32/HandleWaiter.h"
#include "driveagent/platform/win32/KernelEvent.h"
#include "driveagent/platform/win32/ShellDriveList.h"
#include "driveagent/platform/win32/TcpChannel.h"
#include "driveagent/platform/win32/WNetConnections.h"
#include "driveagent/platform/win32/WinTimers.h"
#include "support/registry/RegistryKey.h"
#include "tests/driveagent/fakes/FakeSessionPlatform.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

using namespace qv::dm::platform;
using namespace qv::dm::platform::win32;

// A result's value, none when it failed.
template <typename T>
std::optional<T> valueOf(const Expected<T, int>& result) {
    // Dropping the error lets a check compare in one step: an empty optional equals no value, so a
    // failed call fails the check instead of being dereferenced.
    return result ? std::optional<T>(*result) : std::nullopt;
}

TEST(WinTcpChannel, OnlyTheLoopbackAddressWithAPortIsAccepted) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"127.0.0.1:3389", 3389},
        {"127.0.0.1:1", 1},
        {"127.0.0.1:65535", 65535},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:+80", std::nullopt},
        {"127.0.0.1:80x", std::nullopt},
        {"10.0.0.1:80", std::nullopt},
        {"localhost:80", std::nullopt},
        {"0.0.0.0:80", std::nullopt},
        {"127.0.0.10:80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [endpoint, port] : cases) EXPECT_EQ(loopbackPort(endpoint), port) << endpoint;

    qv::test::TraceCapture<char16_t> capture(Error);
    // Constructing with a refused address is allowed; it is open() that fails and writes the error
    // line.
    TcpChannel channel("192.168.1.5:3389");
    EXPECT_FALSE(channel.open("QVDMP"));
    EXPECT_FALSE(channel.isOpen());
    // Has to stop the test on failure, since the next line indexes the first entry.
    ASSERT_EQ(capture.sink.lines.size(), 1u);
    EXPECT_EQ(capture.sink.lines[0], u"QUORVANE_CHANNEL_TCP is \"192.168.1.5:3389\": only 127.0.0.1:PORT is accepted");
}

// A peer on 127.0.0.1 that the channel connects to.
struct LoopbackPeer {
    // Winsock counts its startups, so this one is matched by the WSACleanup in the destructor.
    LoopbackPeer() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays zero, which makes bind pick a free one; getsockname then reads back which
        // it was, for endpoint() to hand to the channel.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ::ntohs(address.sin_port);
        ::listen(listener, 1);
    }
    ~LoopbackPeer() {
        // A test that closes the connection itself must set it back to INVALID_SOCKET, or it would
        // be closed a second time here.
        if (connection != INVALID_SOCKET) ::closesocket(connection);
        ::closesocket(listener);
        ::WSACleanup();
    }
    // Blocks until a connection is there, so call it after the channel's open(). The listen
    // backlog lets that connect complete first, which is why one thread can play both sides.
    void accept() { connection = ::accept(listener, nullptr, nullptr); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }

    SOCKET listener = INVALID_SOCKET;
    SOCKET connection = INVALID_SOCKET;
    std::uint16_t port = 0;
};

TEST(WinTcpChannel, ReadsWithATimeOutWritesAndSeesThePeerGo) {
    // Declared before the channel and so destroyed after it: the channel is gone by the time the
    // peer calls WSACleanup.
    LoopbackPeer peer;
    TcpChannel channel(peer.endpoint());
    ASSERT_TRUE(channel.open("QVDMP"));
    peer.accept();
    ASSERT_NE(peer.connection, INVALID_SOCKET);

    std::array<std::uint8_t, 1600> buffer{};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(valueOf(channel.read(buffer, 100)), 0u);  // nothing yet: the time-out passes
    // The bound is 10 ms below the time-out, as room for coarse system timers.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));

    const std::uint8_t init[] = {0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(valueOf(channel.write(init)), 4u);
    char received[4] = {};
    // MSG_WAITALL holds the call until all four bytes are in, so a split delivery cannot give a
    // short count.
    EXPECT_EQ(::recv(peer.connection, received, 4, MSG_WAITALL), 4);
    EXPECT_EQ(received[0], 1);

    // Input makes the wait handle ready; the waiter reports it and the read takes the bytes.
    ::send(peer.connection, "\x01\x05", 2, 0);
    const HandleWaiter waiter;
    // The waiter answers with one bit per position in this array, and an empty slot keeps its
    // position. The channel is at index 1, so its bit is 1 << 1 = 2; a result of 0 means the
    // time-out passed.
    const WaitHandle handles[] = {noWaitHandle, channel.waitHandle()};
    EXPECT_EQ(valueOf(waiter.waitForAny(handles, 2000)), 2u);
    EXPECT_EQ(valueOf(channel.read(buffer, 0)), 2u);
    EXPECT_EQ(buffer[1], 5);

    ::closesocket(peer.connection);
    peer.connection = INVALID_SOCKET;
    const auto gone = channel.read(buffer, 2000);
    ASSERT_FALSE(gone);
    // The peer's close comes back as an error because a successful read of 0 bytes already means a
    // time-out.
    EXPECT_EQ(gone.error(), WSAECONNRESET);
}

TEST(WinKernelEvent, EachSignalIsTakenOnceAndTheWaiterLeavesItToTheOwner) {
    // The last digit of the process id goes into the name, so process 1234 uses the ending "4".
    // This makes it less likely that two runs in the same session share an event.
    const std::u16string name =
        u"Local\\QVDMP-test-" + std::u16string(1, u'0' + static_cast<char16_t>(::GetCurrentProcessId() % 10));
    // signalEvent() returns 0 on success and the system's error number otherwise; it does not
    // create a missing event.
    EXPECT_EQ(signalEvent(name), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));  // nobody has it open yet

    KernelEvent event;
    ASSERT_TRUE(event.open(name));
    EXPECT_EQ(valueOf(event.take()), false);
    KernelEvent second;  // another party's handle of the same event
    ASSERT_TRUE(second.open(name));

    EXPECT_EQ(signalEvent(name), 0ul);
    const HandleWaiter waiter;
    // Two empty slots come first, so the event at index 2 must be reported as 1 << 2 = 4.
    const WaitHandle handles[] = {noWaitHandle, noWaitHandle, event.waitHandle()};
    EXPECT_EQ(valueOf(waiter.waitForAny(handles, 1000)), 4u);
    EXPECT_EQ(valueOf(event.take()), true);  // the wait left the signal in place
    EXPECT_EQ(valueOf(event.take()), false);
    EXPECT_EQ(valueOf(second.take()), false);  // auto-reset: one signal, one taker

    const auto started = std::chrono::steady_clock::now();
    // The signal was taken above, so the same wait now runs into its time-out.
    EXPECT_EQ(valueOf(waiter.waitForAny(handles, 100)), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));

    event.close();
    EXPECT_FALSE(event.isOpen());
    // A closed event answers with an error rather than false, which would read as "not signalled".
    EXPECT_EQ(event.take().error(), ERROR_INVALID_HANDLE);
}

// Runs the thread's message loop for about ms milliseconds.
void pumpMessages(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MSG message{};
    // Each round drains the queue and then sleeps until new input or for 10 ms at most, so the end
    // time is checked regularly without spinning.
    while (std::chrono::steady_clock::now() < end) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

TEST(WinTimers, RunOnTheMessageLoopUntilStoppedEvenFromTheirOwnCallback) {
    WinTimers timers;
    int ticks = 0;
    // Declared ahead of start() because the callback compares against it by reference. It is set
    // in time, since callbacks run only once messages are pumped.
    std::uint32_t id = 0;
    id = timers.start(20, [&](std::uint32_t timer) {
        EXPECT_EQ(timer, id);
        if (++ticks == 3) timers.stop(timer);
    });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ticks, 0);  // nothing runs outside the loop
    // 400 ms has room for about 20 ticks of 20 ms, so a count that stays at 3 shows that the stop
    // made inside the third callback took effect.
    pumpMessages(400);
    EXPECT_EQ(ticks, 3);
    timers.stop(12345);  // unknown: ignored
}

TEST(WinNetworkConnections, FailuresAreTheSystemsOwnNumbers) {
    WNetConnections connections;
    NetResource resource;
    resource.localName = u"Q:";
    // The .invalid top-level domain is reserved and never resolves, so no real server can answer.
    resource.remoteName = u"\\\\quorvane-nowhere.invalid\\share";
    // The outer optional tells "not answered yet" from an answer that is an error.
    std::optional<Expected<void, std::uint32_t>> answer;
    connections.addConnection(resource, std::nullopt, std::nullopt,
                              [&](Expected<void, std::uint32_t> result) { answer.emplace(result); });
    ASSERT_TRUE(answer) << "the call finishes before it returns";
    const auto& added = *answer;
    ASSERT_FALSE(added);
    // Wine has no network provider (1222); a real Windows cannot find the server (53, 67 or 1203).
    EXPECT_TRUE(added.error() == netError::noNetwork || added.error() == netError::badNetPath ||
                added.error() == netError::badNetName || added.error() == netError::noNetOrBadPath)
        << added.error();
    // Starts as true so that the check below also fails if the callback is never run.
    bool cancelled = true;
    connections.cancelConnection(u"Q:", true, [&](Expected<void, std::uint32_t> result) { cancelled = bool(result); });
    EXPECT_FALSE(cancelled);
}

TEST(WinShellDriveList, MyComputerListsTheDrivesWithTheirLetters) {
    // The shell's objects need COM on this thread. The inner block destroys the drive list before
    // CoUninitialize, while COM is still up.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        ShellDriveList drives;
        const auto items = drives.items();
        ASSERT_TRUE(items);
        bool systemDrive = false;
        // Only the ending is compared, because the text before the letter is the volume's label
        // and differs between machines.
        for (const auto& item : *items) systemDrive |= item.displayName.ends_with(u"(C:)");
        EXPECT_TRUE(systemDrive);
    }
    ::CoUninitialize();
}

// The main window against the machine's registry: only where no agent's settings are stored yet.
struct WinFrameWindowTest : ::testing::Test {
    qv::platform::Registry& registry = qv::platform::systemRegistry();
    FakeSessionPlatform session;
    // One entry per call of the window's file-logging callback, holding the state it asked for.
    std::vector<bool> fileLogging;

    void SetUp() override {
        CRegistryKey key(registry);
        if (key.open(qv::platform::RootKey::LocalMachine, settings::keyPath(), true))
            GTEST_SKIP() << "an agent's settings are stored on this machine: they are left alone";
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp has skipped. Without this check the key deleted
        // below would be the very settings SetUp meant to leave alone.
        if (IsSkipped()) return;
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvane\\Velgrade");
    }
    std::uint32_t storedDebug() {
        CRegistryKey key(registry);
        // Stays 0 when the key cannot be opened, so a setting that was never stored cannot pass
        // for the expected level.
        std::uint32_t value = 0;
        if (key.open(qv::platform::RootKey::LocalMachine, settings::keyPath(), true))
            key[settings::debug].readDword(value);
        return value;
    }
    static std::wstring viewText(HWND view) {
        // One character more than the length, for the terminator GetWindowTextW writes. That call
        // returns the count without it, so for "abc" the buffer holds 4 and is cut back to 3.
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(view)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextW(view, text.data(), static_cast<int>(text.size()))));
        return text;
    }
};

TEST_F(WinFrameWindowTest, MenusLogViewAndTheDebugCommands) {
    const AgentSettings settings;
    // Windows gives every caller that registers the same string the same message number, which is
    // how separate processes can agree on it.
    const UINT activation = ::RegisterWindowMessageW(L"qvatdm");
    FrameWindow frame({settings, registry, session, u"qvdmp.exe", [this](bool on) { fileLogging.push_back(on); }},
                      ::GetModuleHandleW(nullptr), activation, [] {});
    if (!frame.create())
        GTEST_SKIP() << "no display for windows (Wine without X): agent-under-wine.sh runs this under Xvfb";
    EXPECT_FALSE(::IsWindowVisible(frame.handle()));
    // With no class given, the search goes by title alone, and it finds the window although it is
    // hidden.
    EXPECT_EQ(::FindWindowW(nullptr, L"qvatdm"), frame.handle());
    EXPECT_TRUE(frame.sessionMonitor().systemProcesses().contains(u"qvdmp.exe"));

    HMENU bar = ::GetMenu(frame.handle());
    std::vector<std::wstring> titles;
    wchar_t text[64];
    for (int i = 0; i < ::GetMenuItemCount(bar); ++i) {
        ::GetMenuStringW(bar, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        titles.emplace_back(text);
    }
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"&File", L"&Edit", L"Debug", L"&Help"}));
    HMENU edit = ::GetSubMenu(bar, 1);
    ::GetMenuStringW(edit, MenuCommands::Copy, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(text), L"Copy\t&Ctrl+C");

    // Trace lines land at the end whatever is selected, with CR LF.
    {
        qv::test::TraceCapture<char16_t> capture;  // an own threshold; the window is a sink beside it
        // Gives the view some text, so that the selection from 1 to 4 covers "irs" and Copy has
        // something to act on.
        frame.writeLine(u"first line");
        ::SendMessageW(frame.logView(), EM_SETSEL, 1, 4);
        ::SendMessageW(frame.handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), 1);
        // No menu is really opened here: the test sends WM_INITMENUPOPUP itself, and the window
        // sets the item states in answer to it. They are therefore stale until that message is
        // sent again.
        EXPECT_EQ(::GetMenuState(edit, MenuCommands::Copy, MF_BYCOMMAND) & MF_GRAYED, 0u);
        trace(u"abc");
        // The traced line arrived whole after the first one, and the selected "irs" was not
        // replaced by it.
        EXPECT_EQ(viewText(frame.logView()), L"first line\r\nabc\r\n");
        ::SendMessageW(frame.handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), 1);
        EXPECT_NE(::GetMenuState(edit, MenuCommands::Copy, MF_BYCOMMAND) & MF_GRAYED, 0u);  // the caret went to the end
        ::SendMessageW(frame.handle(), WM_COMMAND, MenuCommands::Clear, 0);
        EXPECT_EQ(viewText(frame.logView()), L"");
    }

    // Warnings: stored, radio mark moved; Log to file acts at once.
    HMENU debug = ::GetSubMenu(bar, 2);
    ::SendMessageW(frame.handle(), WM_COMMAND, MenuCommands::Warnings, 0);
    // SendMessageW returns only after the window has handled the command, so the stored value can
    // be read back straight away.
    EXPECT_EQ(storedDebug(), 2u);
    ::SendMessageW(frame.handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(debug), 2);
    EXPECT_NE(::GetMenuState(debug, MenuCommands::Warnings, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(::GetMenuState(debug, MenuCommands::Errors, MF_BYCOMMAND) & MF_CHECKED, 0u);
    ::SendMessageW(frame.handle(), WM_COMMAND, MenuCommands::LogToFile, 0);
    // Comparing the whole list also shows that neither creating the window nor the Warnings
    // command called the callback.
    EXPECT_EQ(fileLogging, std::vector<bool>{true});

    // A second agent's activation message shows the window.
    ::SendMessageW(frame.handle(), activation, 0, 0);
    // The window was checked to be hidden after create(), so it is this message that made it
    // visible.
    EXPECT_TRUE(::IsWindowVisible(frame.handle()));
}

}  // namespace
}  // namespace qv::dm::test
