// The FreeRDP static virtual channel addin "QVDMP" (libqvdmp-client.so,
// loaded by xfreerdp /vc:qvdmp,...): the glue between FreeRDP's channel entry
// points and the client's side of the drive protocol. FreeRDP calls the open
// event on its receive thread: it hands the bytes to the session, which
// answers at once through the queued channel write, and never waits. No
// exception leaves this file. The same source builds against FreeRDP 2 and 3:
// their entry points and addin arguments keep one layout.

#include <freerdp/addin.h>
#include <freerdp/channels/log.h>
#include <freerdp/settings.h>
#include <freerdp/svc.h>
#include <freerdp/utils/passphrase.h>
#include <unistd.h>
#include <winpr/wlog.h>

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/freerdp/AddinOptions.h"
#include "client/freerdp/CredentialsFile.h"
#include "client/protocol/ClientSession.h"
#include "client/protocol/PendingWrite.h"
#include "driveagent/QVDMP.h"

namespace qv::dm::client {
namespace {

#define QVDMP_TAG CHANNELS_TAG("qvdmp.client")

// One registered channel, from load to termination. FreeRDP gets the object's address in
// initialise and hands it back with the events: connected opens the channel, openEvent feeds
// received bytes to the session, disconnected closes it, and termination deletes the object. The
// session answers through send and log, which it reaches as its ClientLink.
class Addin : public ClientLink {
public:
    Addin(const CHANNEL_ENTRY_POINTS_FREERDP_EX& entryPoints, void* initHandle, std::vector<Share> shares)
        : entryPoints_(entryPoints), initHandle_(initHandle), session_(std::move(shares), *this) {
        // Zeroed first because strncpy adds no terminator to a name that fills CHANNEL_NAME_LEN;
        // the byte after it then ends the name.
        std::memset(&definition_, 0, sizeof definition_);
        std::strncpy(definition_.name, channelName, CHANNEL_NAME_LEN);
        definition_.options = CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP;
    }

    // On success FreeRDP holds this object's address, so the caller must give up ownership; on
    // failure the object stays the caller's to delete.
    bool initialise() {
        return entryPoints_.pVirtualChannelInitEx(this, nullptr, initHandle_, &definition_, 1,
                                                  VIRTUAL_CHANNEL_VERSION_WIN2000, &Addin::initEvent) == CHANNEL_RC_OK;
    }

    // The write is queued, so the bytes must live on after this returns. PendingWrite holds them
    // until openEvent learns that the write is complete or cancelled.
    void send(std::vector<std::uint8_t> bytes) override {
        auto* buffer = PendingWrite::hold(std::move(bytes));
        if (buffer == nullptr) {
            log(LogLevel::Error, "out of memory: a message to the agent was not sent");
            return;
        }
        // The buffer is passed twice: its bytes as the data to send, and its own address last,
        // which comes back as data in the write event.
        const UINT rc = entryPoints_.pVirtualChannelWriteEx(initHandle_, openHandle_, buffer->data(),
                                                            static_cast<ULONG>(buffer->size()), buffer);
        if (rc != CHANNEL_RC_OK) {
            WLog_ERR(QVDMP_TAG, "sending to the agent failed: %s [%08X]", WTSErrorToString(rc), rc);
            // A write that was not accepted raises no later event, so the buffer has to be
            // released here.
            PendingWrite::release(buffer);
        }
    }

    // The line is passed as an argument to "%s", so a percent sign in a share or file name is not
    // taken for a format.
    void log(LogLevel level, const std::string& line) override {
        switch (level) {
            case LogLevel::Info: WLog_INFO(QVDMP_TAG, "%s", line.c_str()); break;
            case LogLevel::Warning: WLog_WARN(QVDMP_TAG, "%s", line.c_str()); break;
            case LogLevel::Error: WLog_ERR(QVDMP_TAG, "%s", line.c_str()); break;
        }
    }

private:
    // Exceptions stop here because the caller is C code. The user pointer is the one given in
    // initialise.
    static VOID VCAPITYPE initEvent(LPVOID user, LPVOID, UINT event, LPVOID, UINT) {
        auto* addin = static_cast<Addin*>(user);
        try {
            switch (event) {
                case CHANNEL_EVENT_CONNECTED: addin->connected(); break;
                case CHANNEL_EVENT_DISCONNECTED: addin->disconnected(); break;
                // The last event for this object: nothing may touch addin after it, including the
                // code below the switch.
                case CHANNEL_EVENT_TERMINATED: delete addin; break;
                default: break;
            }
        } catch (const std::exception& e) {
            WLog_ERR(QVDMP_TAG, "channel event %u failed: %s", event, e.what());
        }
    }

    // The total length and the first and last flags are ignored. Pieces go to the session as they
    // arrive, so it must join a message that spans several of them itself.
    static VOID VCAPITYPE openEvent(LPVOID user, DWORD, UINT event, LPVOID data, UINT32 length, UINT32, UINT32) {
        auto* addin = static_cast<Addin*>(user);
        switch (event) {
            case CHANNEL_EVENT_DATA_RECEIVED:
                try {
                    addin->session_.receive(std::span(static_cast<const std::uint8_t*>(data), length));
                } catch (const std::exception& e) {
                    // The throw may have come midway through the data, so the session starts
                    // afresh instead of going on from a half-handled message.
                    addin->session_.reset();
                    WLog_ERR(QVDMP_TAG, "received data dropped: %s", e.what());
                }
                break;
            case CHANNEL_EVENT_WRITE_COMPLETE:
            // Here data is not received bytes but the buffer that send passed as its last
            // argument.
            case CHANNEL_EVENT_WRITE_CANCELLED: PendingWrite::release(data); break;
            default: break;
        }
    }

    // A failed open is logged and leaves open_ false, so that disconnected does not close a handle
    // that was never opened.
    void connected() {
        const UINT rc =
            entryPoints_.pVirtualChannelOpenEx(initHandle_, &openHandle_, definition_.name, &Addin::openEvent);
        if (rc != CHANNEL_RC_OK) {
            WLog_ERR(QVDMP_TAG, "the channel %s did not open: %s [%08X]", channelName, WTSErrorToString(rc), rc);
            return;
        }
        open_ = true;
        WLog_DBG(QVDMP_TAG, "channel %s open, waiting for the agent", channelName);
    }

    // The reset drops what the session held for this connection, so a later connected event begins
    // anew.
    void disconnected() {
        if (!open_) return;
        entryPoints_.pVirtualChannelCloseEx(initHandle_, openHandle_);
        open_ = false;
        session_.reset();
    }

    // A copy, so the object does not depend on how long FreeRDP keeps the table it passed to
    // entry.
    CHANNEL_ENTRY_POINTS_FREERDP_EX entryPoints_;
    void* initHandle_;
    CHANNEL_DEF definition_;
    DWORD openHandle_ = 0;
    bool open_ = false;
    // Declared last because its constructor receives *this: the members above are initialised by
    // then.
    ClientSession session_;
};

// Asks on the terminal. FreeRDP 3 takes the client's context first; FreeRDP 2
// has no such parameter. Read is the library's function, whichever it is.
template <class Read>
const char* readPassphrase(Read read, rdpContext* context, const char* prompt, char* buffer, std::size_t size) {
    // The choice is made at compile time, and the branch not taken is not instantiated. That is
    // why Read is a template parameter: a call with the wrong number of arguments would not
    // compile otherwise.
    if constexpr (std::is_invocable_v<Read, rdpContext*, const char*, char*, std::size_t, int>)
        return read(context, prompt, buffer, size, 0);
    else
        return read(prompt, buffer, size, 0);
}

// The password of the user: from the credentials file, else typed on the terminal.
bool credentialsOf(const AddinOptions& options, rdpContext* context, std::string& user, SecretUtf8& password) {
    // False means that the reason is logged and loading must stop. True with an empty user means
    // to go on without a login.
    user = options.user;
    if (options.credentialsFile) {
        auto read = readCredentialsFile(*options.credentialsFile, ::getuid());
        if (!read) {
            WLog_ERR(QVDMP_TAG, "%s", read.error().c_str());
            return false;
        }
        // user:NAME goes before the file's username line, which just fills the gap.
        if (user.empty()) user = read->user;
        password = std::move(read->password);
        if (user.empty()) {
            WLog_ERR(QVDMP_TAG, "no user name: give user:NAME or a username line in %s",
                     options.credentialsFile->c_str());
            return false;
        }
        return true;
    }
    if (user.empty()) return true;  // no credentials: the session user's own
    // Room for 255 characters and the terminating zero.
    std::array<char, 256> typed{};
    const std::string prompt = "Password for " + user + " on the shares: ";
    const char* got = readPassphrase(&freerdp_passphrase_read, context, prompt.c_str(), typed.data(), typed.size());
    if (got == nullptr) {
        // Wiped on failure too, since part of a password may have been typed by then.
        explicit_bzero(typed.data(), typed.size());
        WLog_ERR(QVDMP_TAG, "no password: no terminal to ask on; give credentials:FILE");
        return false;
    }
    password = SecretUtf8(std::string(typed.data()));
    explicit_bzero(typed.data(), typed.size());
    return true;
}

// Runs in order of what can still be undone: check the table, parse the options, get the password,
// then register. A FALSE before registration leaves FreeRDP with no pointer to anything of ours.
BOOL entry(PCHANNEL_ENTRY_POINTS_EX pEntryPoints, PVOID initHandle) {
    const auto* entryPoints = reinterpret_cast<const CHANNEL_ENTRY_POINTS_FREERDP_EX*>(pEntryPoints);
    // Size and magic number are checked before pExtendedData and context are read, as a shorter
    // table would not have those fields.
    if (entryPoints == nullptr || entryPoints->cbSize < sizeof(CHANNEL_ENTRY_POINTS_FREERDP_EX) ||
        entryPoints->MagicNumber != FREERDP_CHANNEL_MAGIC_NUMBER)
        return FALSE;
    std::vector<std::string_view> arguments;
    // argv[0] is the channel's own name, so the options start at 1. Without extended data the list
    // stays empty and parseAddinOptions refuses it for having no share.
    if (const auto* args = static_cast<const ADDIN_ARGV*>(entryPoints->pExtendedData); args != nullptr)
        for (int i = 1; i < args->argc; ++i) arguments.emplace_back(args->argv[i]);
    auto options = parseAddinOptions(arguments);
    // Help ends in FALSE as well: the usage is logged and no channel is loaded.
    if (!options || options->help) {
        if (!options) WLog_ERR(QVDMP_TAG, "%s", options.error().c_str());
        WLog_ERR(QVDMP_TAG, "%s", addinUsage);
        return FALSE;
    }
    std::string user;
    SecretUtf8 password;
    if (!credentialsOf(*options, entryPoints->context, user, password)) return FALSE;
    if (!user.empty()) {
        // One Login is shared by the shares, so the password is held once however many drives
        // there are. With no user the shares keep an unset login.
        const auto login = std::make_shared<const Login>(Login{std::move(user), std::move(password)});
        for (Share& share : options->shares) share.login = login;
    }
    auto addin = std::make_unique<Addin>(*entryPoints, initHandle, std::move(options->shares));
    if (!addin->initialise()) {
        WLog_ERR(QVDMP_TAG, "the channel %s could not be registered", channelName);
        return FALSE;
    }
    addin.release();  // FreeRDP owns it now: CHANNEL_EVENT_TERMINATED deletes it
    return TRUE;
}

}  // namespace
}  // namespace qv::dm::client

// The one symbol the shared object exports: FreeRDP looks it up by name.
extern "C" __attribute__((visibility("default"))) BOOL VCAPITYPE
VirtualChannelEntryEx(PCHANNEL_ENTRY_POINTS_EX pEntryPoints, PVOID pInitHandle) {
    // An exception must not unwind into FreeRDP's C code, so it becomes a log line and a failed
    // load.
    try {
        return qv::dm::client::entry(pEntryPoints, pInitHandle);
    } catch (const std::exception& e) {
        WLog_ERR(QVDMP_TAG, "not loaded: %s", e.what());
        return FALSE;
    }
}
