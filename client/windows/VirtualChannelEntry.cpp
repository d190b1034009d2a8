// The static virtual channel addin "QVDMP" of the Windows Remote Desktop
// client (qvdmp-client.dll, registered under Software\Microsoft\Terminal
// Server Client\Default\AddIns\QVDMP): the glue between the client's channel
// entry points and the client's side of the drive protocol. Each connection
// offers the shares configured for the RDP server it is made to, and reads
// their credentials then; a server no share names gets neither, and the
// channel stays closed. The client reports channel events on its own
// threads; each is handled at once and nothing waits: an answer goes out
// through the client's queued channel write. No exception leaves this file.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/protocol/ClientSession.h"
#include "client/protocol/PendingWrite.h"
#include "client/windows/ChannelApi.h"
#include "client/windows/ClientLog.h"
#include "client/windows/ConnectedServer.h"
#include "client/windows/RegistryShares.h"
#include "client/windows/StoredLogin.h"
#include "driveagent/QVDMP.h"
#include "support/format/Format.h"
#include "support/text/Utf.h"

namespace qv::dm::client::win32 {
namespace {

class Addin;

// The shares configured for the RDP server with the logins of their file
// servers; a line for each one left out.
std::vector<Share> sharesFor(std::u16string_view server, ClientLog& log) {
    ShareSettings settings = readConfiguredShares(server);
    attachLogins(settings, readStoredLogin);
    for (const std::string& line : settings.lines) log.write(line);
    return std::move(settings.shares);
}

// The addins of this process. The client's events carry its own handles, no
// pointer of ours, so an event's addin is found by them; a client that makes
// more than one connection in one process loads one addin for each.
class AddinTable {
public:
    void add(Addin* addin) {
        const std::lock_guard lock(mutex_);
        addins_.push_back(addin);
    }
    void remove(Addin* addin) {
        const std::lock_guard lock(mutex_);
        std::erase(addins_, addin);
    }
    template <typename Match>
    Addin* find(Match match) {
        const std::lock_guard lock(mutex_);
        const auto found = std::find_if(addins_.begin(), addins_.end(), match);
        return found == addins_.end() ? nullptr : *found;
    }

private:
    std::mutex mutex_;
    std::vector<Addin*> addins_;
};

AddinTable addins;

class Addin : public ClientLink {
public:
    Addin(const CHANNEL_ENTRY_POINTS& entryPoints, const std::wstring& logPath)
        : entryPoints_(entryPoints), log_(logPath) {}

    // Registers the channel with the client; only inside VirtualChannelEntry.
    UINT initialise() {
        CHANNEL_DEF definition{};
        std::strncpy(definition.name, channelName, CHANNEL_NAME_LEN);
        definition.options = CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP;
        addins.add(this);
        const UINT rc = entryPoints_.pVirtualChannelInit(&initHandle_, &definition, 1, VIRTUAL_CHANNEL_VERSION_WIN2000,
                                                         &Addin::initEvent);
        if (rc != CHANNEL_RC_OK) addins.remove(this);
        return rc;
    }

    void send(std::vector<std::uint8_t> bytes) override {
        auto* buffer = PendingWrite::hold(std::move(bytes));
        if (buffer == nullptr) {
            log(LogLevel::Error, "out of memory: a message to the agent was not sent");
            return;
        }
        const UINT rc =
            entryPoints_.pVirtualChannelWrite(openHandle_, buffer->data(), static_cast<ULONG>(buffer->size()), buffer);
        if (rc != CHANNEL_RC_OK) {
            PendingWrite::release(buffer);
            log(LogLevel::Error, format("sending to the agent failed (channel error %u)", rc));
        }
    }

    void log(LogLevel, const std::string& line) override { log_.write(line); }

private:
    static VOID VCAPITYPE initEvent(LPVOID initHandle, UINT event, LPVOID data, UINT dataLength) {
        Addin* addin = addins.find([initHandle](const Addin* a) { return a->initHandle_ == initHandle; });
        if (addin == nullptr) return;
        try {
            switch (event) {
                case CHANNEL_EVENT_CONNECTED: addin->connected(connectedServerName(data, dataLength)); break;
                case CHANNEL_EVENT_DISCONNECTED: addin->disconnected(); break;
                case CHANNEL_EVENT_TERMINATED:
                    addins.remove(addin);
                    delete addin;
                    break;
                default: break;  // initialised; or a server of RDP 4, which has no virtual channels
            }
        } catch (const std::exception& e) {
            addin->log(LogLevel::Error, format("channel event %u failed: %s", event, e.what()));
        } catch (...) {}
    }

    static VOID VCAPITYPE openEvent(DWORD openHandle, UINT event, LPVOID data, UINT32 length, UINT32, UINT32) {
        switch (event) {
            case CHANNEL_EVENT_WRITE_COMPLETE:
            case CHANNEL_EVENT_WRITE_CANCELLED: PendingWrite::release(data); return;
            case CHANNEL_EVENT_DATA_RECEIVED: break;
            default: return;
        }
        Addin* addin = addins.find([openHandle](const Addin* a) { return a->open_ && a->openHandle_ == openHandle; });
        if (addin == nullptr || data == nullptr) return;
        try {
            addin->received(std::span(static_cast<const std::uint8_t*>(data), length));
        } catch (...) {}
    }

    void received(std::span<const std::uint8_t> bytes) {
        const std::lock_guard lock(mutex_);
        if (!session_) return;  // closed while this event waited for the lock
        try {
            session_->receive(bytes);
        } catch (const std::exception& e) {
            session_->reset();
            log(LogLevel::Error, format("received data dropped: %s", e.what()));
        }
    }

    void connected(const std::u16string& server) {
        const std::lock_guard lock(mutex_);
        std::vector<Share> shares = sharesFor(server, log_);
        if (shares.empty()) {
            log(LogLevel::Info, format("RDP server \"%s\": no shares are configured for it (HKCU or HKLM\\Software\\"
                                       "Quorvane\\Velgrade Client\\Shares\\%s): the channel %s is not used",
                                       toUtf8(server), toUtf8(server), channelName));
            return;
        }
        char name[CHANNEL_NAME_LEN + 1] = {};
        std::strncpy(name, channelName, CHANNEL_NAME_LEN);
        const UINT rc = entryPoints_.pVirtualChannelOpen(initHandle_, &openHandle_, name, &Addin::openEvent);
        if (rc != CHANNEL_RC_OK) {
            log(LogLevel::Error, format("the channel %s did not open (channel error %u)", channelName, rc));
            return;
        }
        session_.emplace(std::move(shares), *this);
        open_ = true;
    }

    // The shares go with the connection, and their passwords are wiped.
    void disconnected() {
        const std::lock_guard lock(mutex_);
        if (!open_) return;
        open_ = false;
        entryPoints_.pVirtualChannelClose(openHandle_);
        session_.reset();
    }

    CHANNEL_ENTRY_POINTS entryPoints_;
    LPVOID initHandle_ = nullptr;
    DWORD openHandle_ = 0;
    std::atomic<bool> open_ = false;  // read by the lookup of a data event
    ClientLog log_;
    std::mutex mutex_;                      // the session and the channel's state, between the client's threads
    std::optional<ClientSession> session_;  // while the channel is open
};

BOOL entry(PCHANNEL_ENTRY_POINTS entryPoints) {
    if (entryPoints == nullptr || entryPoints->cbSize < sizeof(CHANNEL_ENTRY_POINTS)) return FALSE;
    const std::wstring logPath = ClientLog::userLogPath();
    ClientLog log(logPath);
    std::vector<std::string> lines;
    const bool configured = anyServerConfigured(lines);
    for (const std::string& line : lines) log.write(line);
    if (!configured) {
        log.write(
            "no shares are configured for any RDP server (HKCU or HKLM\\Software\\Quorvane\\Velgrade Client\\"
            "Shares\\SERVER): the channel QVDMP is not used");
        return FALSE;
    }
    auto addin = std::make_unique<Addin>(*entryPoints, logPath);
    if (const UINT rc = addin->initialise(); rc != CHANNEL_RC_OK) {
        log.write(format("the channel %s could not be registered (channel error %u)", channelName, rc));
        return FALSE;
    }
    addin.release();  // the client owns it now: CHANNEL_EVENT_TERMINATED deletes it
    return TRUE;
}

}  // namespace
}  // namespace qv::dm::client::win32

// The one function the DLL exports: the client looks it up by name.
extern "C" __declspec(dllexport) BOOL VCAPITYPE VirtualChannelEntry(PCHANNEL_ENTRY_POINTS entryPoints) {
    try {
        return qv::dm::client::win32::entry(entryPoints);
    } catch (...) {
        return FALSE;
    }
}
