/*
 * Opens a fresh libsmbclient context for one server, lists the server's root as a directory and
 * keeps the entries that are file shares. The credentials travel as the context's user data: when
 * the library needs a login it calls back, and the callback copies domain, user and password into
 * the library's buffers. One mutex is held for the whole exchange, so a slow server also delays
 * callers that ask about another one.
 */
#include "driveagent/platform/linux/SmbShares.h"

#include <libsmbclient.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace qv::dm::platform::linux_ {

namespace {

void copyInto(char* target, int size, std::string_view text) {
    // The size includes the terminating zero: 20 bytes of text for a buffer of 16 are cut to 15
    // plus the zero. A size of 0 leaves no room even for that.
    if (size <= 0) return;
    const auto n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Answers every question of the library with the caller's credentials, never with a guest's.
void answer(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupSize, char* user, int userSize,
            char* password, int passwordSize) {
    const auto* credentials = static_cast<const MountCredentials*>(smbc_getOptionUserData(context));
    // Without a domain the workgroup buffer stays as the library handed it over.
    if (!credentials->domain.empty()) copyInto(workgroup, workgroupSize, credentials->domain);
    copyInto(user, userSize, credentials->user);
    copyInto(password, passwordSize, credentials->password.view());
}

struct ContextDeleter {
    // The 1 forces the shutdown: files and connections still open on the context are closed with
    // it.
    void operator()(SMBCCTX* context) const { smbc_free_context(context, 1); }
};

}  // namespace

Expected<std::vector<std::string>, ShareListFailure> listShares(const std::string& host, std::uint16_t port,
                                                                const MountCredentials& credentials, int timeoutMs) {
    // The library keeps state of its own beside its contexts, and Debian builds
    // it without its thread support (smbc_thread_posix): one list at a time.
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    const std::unique_ptr<SMBCCTX, ContextDeleter> context(smbc_new_context());
    if (!context) return Unexpected(ShareListFailure::Unavailable);
    smbc_setDebug(context.get(), 0);
    // The cast only satisfies the void* parameter; the callback reads the credentials as const.
    // They are borrowed, and the context is freed before this function returns.
    smbc_setOptionUserData(context.get(), const_cast<MountCredentials*>(&credentials));
    smbc_setFunctionAuthDataWithContext(context.get(), answer);
    smbc_setOptionNoAutoAnonymousLogin(context.get(), 1);
    smbc_setOptionUseKerberos(context.get(), 0);
    smbc_setOptionUseCCache(context.get(), 0);
    smbc_setTimeout(context.get(), timeoutMs);
    if (port != 0) smbc_setPort(context.get(), port);
    if (!smbc_init_context(context.get())) return Unexpected(ShareListFailure::Unavailable);

    const std::string uri = "smb://" + host + "/";
    SMBCFILE* dir = smbc_getFunctionOpendir(context.get())(context.get(), uri.c_str());
    if (dir == nullptr) {
        // errno is read before the return frees the context, which could change it.
        const bool refused = errno == EACCES || errno == EPERM;
        return Unexpected(refused ? ShareListFailure::Refused : ShareListFailure::Unavailable);
    }
    std::vector<std::string> shares;
    while (const smbc_dirent* entry = smbc_getFunctionReaddir(context.get())(context.get(), dir)) {
        // A server also lists printers and IPC shares, which are left out here.
        if (entry->smbc_type == SMBC_FILE_SHARE) shares.emplace_back(entry->name);
    }
    smbc_getFunctionClosedir(context.get())(context.get(), dir);
    return shares;
}

}  // namespace qv::dm::platform::linux_
