// Plays the Windows Remote Desktop client's side of the addin API for
// qvdmp-client.dll and relays its channel to qvdmp.exe's loopback test
// channel: loads the DLL, calls VirtualChannelEntry with entry points of its
// own, raises the client's events (initialised, connected, data received,
// write complete, disconnected, terminated) and passes the channel's bytes
// between the DLL and the agent. Before it loads the DLL it stores the file
// server's credential with CredWriteW, as cmdkey does.
//
//   qvdmp-client-host DLL FRAMES_FILE RDP_SERVER OTHER_RDP_SERVER FILESERVER USER PASSWORD
//
// Checks, each printed as "ok ..." or "FAIL ...": the channel the DLL
// registers; the frames it writes on each of two connections (a handshake,
// a disconnect of client and session, a reconnect and a second handshake)
// are those of FRAMES_FILE, the FreeRDP addin's for the same shares; the
// credential reaches the AddDevice frames; every buffer the DLL writes is
// released at its write-complete event with no byte of the encoded password
// left in its memory; a reply for every AddDevice is relayed. The connected
// event names RDP_SERVER, in 8-bit text on the first connection and in
// UTF-16 on the second; then it names OTHER_RDP_SERVER, for which no share is
// configured, and the DLL opens no channel and writes nothing, so neither a
// share nor a password reaches that server. The DLL's own lines go to its log
// file, which the calling script reads. Exit status 0 when every check
// passed. The agent connects to QUORVANE_CHANNEL_TCP.

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "client/protocol/ClientMessages.h"
#include "client/protocol/ServerStream.h"
#include "client/windows/ChannelApi.h"
#include "driveagent/QVDMP.h"
#include "driveagent/channel/ServerChannel.h"
#include "support/platform/win32/WideText.h"
#include "tools/qvdmp-peer/PeerPlatform.h"
#include "tools/qvdmp-peer/SocketPeer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qv::dm::client::ServerStream;

constexpr DWORD openHandleOfHost = 0x51;
constexpr int replyDeadlineMs = 20000;
constexpr std::size_t chunkLength = CHANNEL_CHUNK_LENGTH;

int failures = 0;

void check(bool passed, const std::string& what) {
    std::printf("%s %s\n", passed ? "ok  " : "FAIL", what.c_str());
    if (!passed) ++failures;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

std::vector<Bytes> readFrames(const char* path) {
    std::ifstream in(path);
    std::vector<Bytes> frames;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        Bytes frame;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) frame.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
        frames.push_back(std::move(frame));
    }
    return frames;
}

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// One write of the DLL: its bytes as given, where they were, and the DLL's token for them.
struct Write {
    Bytes bytes;
    const void* memory = nullptr;
    void* userData = nullptr;
};

// The client's side of the entry points. They carry no pointer of the host's: one host per process.
struct Client {
    PCHANNEL_INIT_EVENT_FN initEvent = nullptr;
    PCHANNEL_OPEN_EVENT_FN openEvent = nullptr;
    CHANNEL_DEF channel{};
    int initCalls = 0;
    bool open = false;
    std::vector<Write> queued;   // written by the DLL, not yet sent and completed
    std::vector<Bytes> written;  // this connection's frames
} client;
int initHandleOfHost = 0;

UINT VCAPITYPE channelInit(LPVOID* initHandle, PCHANNEL_DEF channels, INT count, ULONG, PCHANNEL_INIT_EVENT_FN event) {
    ++client.initCalls;
    if (count != 1 || channels == nullptr || event == nullptr) return CHANNEL_RC_BAD_CHANNEL;
    client.channel = channels[0];
    client.initEvent = event;
    *initHandle = &initHandleOfHost;
    return CHANNEL_RC_OK;
}

UINT VCAPITYPE channelOpen(LPVOID initHandle, LPDWORD openHandle, PCHAR name, PCHANNEL_OPEN_EVENT_FN event) {
    if (initHandle != &initHandleOfHost) return CHANNEL_RC_BAD_INIT_HANDLE;
    if (std::string(name) != client.channel.name) return CHANNEL_RC_UNKNOWN_CHANNEL_NAME;
    if (client.open) return CHANNEL_RC_ALREADY_OPEN;
    client.openEvent = event;
    client.open = true;
    *openHandle = openHandleOfHost;
    return CHANNEL_RC_OK;
}

UINT VCAPITYPE channelClose(DWORD openHandle) {
    if (openHandle != openHandleOfHost || !client.open) return CHANNEL_RC_BAD_CHANNEL_HANDLE;
    client.open = false;
    return CHANNEL_RC_OK;
}

UINT VCAPITYPE channelWrite(DWORD openHandle, LPVOID data, ULONG length, LPVOID userData) {
    if (openHandle != openHandleOfHost || !client.open) return CHANNEL_RC_NOT_OPEN;
    if (data == nullptr) return CHANNEL_RC_NULL_DATA;
    if (length == 0) return CHANNEL_RC_ZERO_LENGTH;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    client.queued.push_back({Bytes(bytes, bytes + length), data, userData});
    return CHANNEL_RC_OK;
}

// The bytes now at a place of this process's memory, read through the system:
// the DLL has freed them, so they are looked at as plain memory, not as an object.
Bytes memoryAt(const void* place, std::size_t length) {
    Bytes bytes(length);
    SIZE_T got = 0;
    if (!::ReadProcessMemory(::GetCurrentProcess(), place, bytes.data(), length, &got)) return {};
    bytes.resize(got);
    return bytes;
}

class Host {
public:
    Host(const std::string& password, std::vector<Bytes> expected, std::uint32_t session)
        : encodedPassword_(qv::dm::client::encodeBase64(password)), expected_(std::move(expected)), session_(session) {}

    void listen(const std::string& endpoint) { peer_.listen(endpoint); }
    void accept() { peer_.accept(replyDeadlineMs); }

    // The client names the server in one character type or the other.
    void connect(const std::string& server, bool utf16) {
        client.written.clear();
        std::wstring wideServer = qv::platform::win32::wide(server);
        std::string narrowServer = server;
        if (utf16)
            client.initEvent(&initHandleOfHost, CHANNEL_EVENT_CONNECTED, wideServer.data(),
                             static_cast<UINT>((wideServer.size() + 1) * sizeof(wchar_t)));
        else
            client.initEvent(&initHandleOfHost, CHANNEL_EVENT_CONNECTED, narrowServer.data(),
                             static_cast<UINT>(narrowServer.size() + 1));
    }

    void disconnect() {
        client.initEvent(&initHandleOfHost, CHANNEL_EVENT_DISCONNECTED, nullptr, 0);
        check(!client.open, "disconnected: the DLL closes its channel");
        completeWrites(CHANNEL_EVENT_WRITE_CANCELLED);
    }

    void signal(const std::u16string& event, const std::string& what) {
        check(qv::dm::peer::signalSessionEvent(event, what), "the agent's " + what + " event is signalled");
    }

    // Relays until the agent has answered every AddDevice the DLL sent, or the deadline passes.
    void handshake(const std::string& which) {
        ServerStream agentStream;
        std::size_t replies = 0;
        bool expectInit = true;
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < static_cast<DWORD>(replyDeadlineMs)) {
            const std::size_t asked = client.written.empty() ? 0 : client.written.size() - 1;
            if (asked > 0 && replies >= asked && client.queued.empty()) break;
            if (!peer_.waitReadable(100)) continue;
            Bytes chunk;
            std::uint8_t byte = 0;
            do {
                peer_.read(&byte, 1);
                chunk.push_back(byte);
            } while (chunk.size() < chunkLength && peer_.waitReadable(0));
            agentStream.append(chunk);
            while (auto message = agentStream.next(expectInit)) {
                if (std::holds_alternative<qv::dm::Message>(*message)) ++replies;
                expectInit = false;
            }
            client.openEvent(openHandleOfHost, CHANNEL_EVENT_DATA_RECEIVED, chunk.data(),
                             static_cast<UINT32>(chunk.size()), static_cast<UINT32>(chunk.size()),
                             CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST);
            sendAndComplete();
        }
        check(client.written == expected_, which + ": the DLL's frames are the FreeRDP addin's for the same shares");
        if (client.written != expected_) {
            for (const Bytes& frame : client.written) std::printf("     wrote    %s\n", hex(frame).c_str());
            for (const Bytes& frame : expected_) std::printf("     expected %s\n", hex(frame).c_str());
        }
        const std::size_t withPassword =
            std::count_if(client.written.begin(), client.written.end(),
                          [this](const Bytes& f) { return contains(f, encodedPassword_); });
        check(client.written.size() > 1 && withPassword == client.written.size() - 1,
              which + ": the stored credential reaches every AddDevice");
        check(replies == expected_.size() - 1 && replies > 0,
              which + ": a reply for every AddDevice (" + std::to_string(replies) + ")");
    }

    // The client's writes are asynchronous: each goes out after the event that caused it, then completes.
    void sendAndComplete() {
        for (const Write& write : client.queued) peer_.send(write.bytes);
        completeWrites(CHANNEL_EVENT_WRITE_COMPLETE);
    }

    void completeWrites(UINT event) {
        std::vector<Write> writes;
        writes.swap(client.queued);
        for (const Write& write : writes) {
            if (event == CHANNEL_EVENT_WRITE_COMPLETE) client.written.push_back(write.bytes);
            client.openEvent(openHandleOfHost, event, write.userData, 0, 0, 0);
            if (contains(write.bytes, encodedPassword_)) {
                const Bytes after = memoryAt(write.memory, write.bytes.size());
                check(!after.empty() && !contains(after, encodedPassword_),
                      "the buffer of an AddDevice holds no byte of the password once released");
            }
        }
    }

    std::uint32_t session() const { return session_; }

private:
    qv::dm::peer::SocketPeer peer_;
    std::string encodedPassword_;
    std::vector<Bytes> expected_;
    std::uint32_t session_;
};

bool storeCredential(const std::wstring& target, const std::wstring& user, const std::wstring& password) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.UserName = const_cast<wchar_t*>(user.c_str());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()));
    credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return ::CredWriteW(&credential, 0) != FALSE;
}

int run(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: qvdmp-client-host DLL FRAMES_FILE RDP_SERVER OTHER_RDP_SERVER FILESERVER USER PASSWORD\n");
        return 2;
    }
    qv::dm::peer::unbufferOutput();
    const char* endpoint = std::getenv("QUORVANE_CHANNEL_TCP");
    if (endpoint == nullptr) throw std::runtime_error("QUORVANE_CHANNEL_TCP is not set");
    const std::vector<Bytes> expected = readFrames(argv[2]);
    if (expected.size() < 2) throw std::runtime_error(std::string("no frames in ") + argv[2]);

    using qv::platform::win32::wide;
    const std::string rdpServer = argv[3], otherRdpServer = argv[4];
    const std::wstring target = L"QVDMP/" + wide(argv[5]);
    check(storeCredential(target, wide(argv[6]), wide(argv[7])), "the credential is stored with CredWriteW");

    Host host(argv[7], expected, qv::dm::peer::defaultSessionId());
    host.listen(endpoint);

    const HMODULE dll = ::LoadLibraryW(wide(argv[1]).c_str());
    if (dll == nullptr) throw std::runtime_error("LoadLibrary failed: " + std::to_string(::GetLastError()));
    const auto entry =
        reinterpret_cast<PVIRTUALCHANNELENTRY>(reinterpret_cast<void*>(::GetProcAddress(dll, "VirtualChannelEntry")));
    check(entry != nullptr, "the DLL exports VirtualChannelEntry");
    if (entry == nullptr) return 1;
    CHANNEL_ENTRY_POINTS points{sizeof(CHANNEL_ENTRY_POINTS),
                                VIRTUAL_CHANNEL_VERSION_WIN2000,
                                &channelInit,
                                &channelOpen,
                                &channelClose,
                                &channelWrite};
    check(entry(&points) == TRUE && client.initCalls == 1, "VirtualChannelEntry registers one channel");
    check(std::string(client.channel.name) == qv::dm::channelName &&
              (client.channel.options & CHANNEL_OPTION_INITIALIZED) != 0,
          "the channel is QVDMP");
    client.initEvent(&initHandleOfHost, CHANNEL_EVENT_INITIALIZED, nullptr, 0);
    host.connect(rdpServer, false);
    check(client.open, "connected to " + rdpServer + " (8-bit name): the DLL opens its channel");
    std::printf("waiting for the agent\n");
    host.accept();
    host.handshake("first connection");

    using qv::dm::ServerChannel;
    host.disconnect();
    host.signal(ServerChannel::disconnectEventName(qv::dm::channelName, host.session()), "disconnect");
    ::Sleep(500);  // the agent takes the disconnect before the reconnect
    host.connect(rdpServer, true);
    check(client.open, "connected to " + rdpServer + " (UTF-16 name): the DLL opens its channel");
    host.signal(ServerChannel::reconnectEventName(qv::dm::channelName, host.session()), "reconnect");
    host.handshake("after the reconnect");
    host.disconnect();

    for (const bool utf16 : {false, true}) {
        host.connect(otherRdpServer, utf16);
        check(!client.open && client.queued.empty() && client.written.empty(),
              "connected to " + otherRdpServer + ", which no share names: no channel, nothing written");
        client.initEvent(&initHandleOfHost, CHANNEL_EVENT_DISCONNECTED, nullptr, 0);
    }
    client.initEvent(&initHandleOfHost, CHANNEL_EVENT_TERMINATED, nullptr, 0);
    check(client.queued.empty(), "nothing is left to write after the end");
    ::FreeLibrary(dll);
    ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::printf("FAIL %s\n", e.what());
        return 1;
    }
}
