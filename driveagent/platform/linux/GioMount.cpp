/*
 * Turns GIO's asynchronous mount and unmount calls into blocking ones. A PrivateContext is made
 * before an operation starts, so its callbacks run inside finish on the calling thread. They write
 * their result to a shared Pending, which outcomeOf then translates into a MountOutcome. The
 * lookups localPath and mountRootOf need no context, as they ask GIO synchronously.
 */
#include "driveagent/platform/linux/GioMount.h"

#include <gio/gio.h>

#include <memory>

namespace qv::dm::platform::linux_ {

namespace {

// How long a cancelled operation may take to report back.
constexpr int cancelGraceMs = 5000;

// A main context of our own, the thread's default while it lives, so that the
// callbacks of the operations started meanwhile run only when we iterate it.
class PrivateContext {
public:
    // GIO delivers an operation's callbacks to the context that was the thread's default when it
    // started, so the push must come before the start.
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateContext() {
        // The pop has to happen on the thread that pushed, so the object must live and die on one
        // thread.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    // Iterates until done is set or timeoutMs passes; false at the time-out.
    bool runUntil(const bool& done, int timeoutMs) {
        // Lives on this stack frame while the timer holds its address; the timer is therefore
        // destroyed before the function returns.
        bool expired = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        // The loop below blocks in each iteration, and this timer is what wakes it when nothing
        // else happens.
        g_source_attach(timer, context_);
        while (!done && !expired) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        // Reports done rather than the timer, so an operation that finishes in the same iteration
        // as the time-out still counts as finished.
        return done;
    }

private:
    GMainContext* context_;
};

// What an asynchronous operation leaves for its caller. Shared with the
// callback so that an operation that never reports back frees nothing in use.
struct Pending {
    bool done = false;
    bool ok = false;
    int asks = 0;
    bool refused = false;
    // Owned here once GIO has filled it in. It must be null when passed to a GIO call.
    GError* error = nullptr;
    // Borrowed from the caller of mountLocation and cleared before that returns; null means
    // anonymous.
    const MountCredentials* credentials = nullptr;
    ~Pending() {
        if (error != nullptr) g_error_free(error);
    }
};

using PendingRef = std::shared_ptr<Pending>;

// Answers from the Pending alone, without prompting. With credentials, request 1 gets them and
// request 2 sets refused and aborts. Without credentials, request 1 is already aborted unless the
// server's flags offer anonymous access.
void onAskPassword(GMountOperation* op, const char*, const char*, const char*, GAskPasswordFlags flags, gpointer data) {
    auto& pending = **static_cast<PendingRef*>(data);
    ++pending.asks;
    const MountCredentials* credentials = pending.credentials;
    const bool anonymous = credentials == nullptr;
    if (pending.asks > 1 || (anonymous && (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) == 0)) {
        pending.refused = true;
        g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
    if (anonymous) {
        g_mount_operation_set_anonymous(op, TRUE);
    } else {
        g_mount_operation_set_username(op, credentials->user.c_str());
        // An empty domain is not passed on, so the operation keeps its own default.
        if (!credentials->domain.empty()) g_mount_operation_set_domain(op, credentials->domain.c_str());
        g_mount_operation_set_password(op, credentials->password.c_str());
    }
    g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

// A question has nobody to answer it here, so the operation is aborted instead of waiting for its
// time-out. As refused stays false, this does not end as Refused.
void onAskQuestion(GMountOperation* op, const char*, const char**, gpointer) {
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

// The order of the tests matters. A time-out wins over whatever the cancelled operation reported,
// and refused is tested before the error because an aborted request leaves an error too. A share
// that is mounted already counts as success.
MountOutcome outcomeOf(const Pending& pending, bool finished) {
    MountOutcome outcome;
    if (!finished) {
        outcome.kind = MountOutcome::Kind::TimedOut;
    } else if (pending.ok || g_error_matches(pending.error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
        outcome.kind = MountOutcome::Kind::Mounted;
    } else if (pending.refused) {
        outcome.kind = MountOutcome::Kind::Refused;
    } else {
        outcome.kind = MountOutcome::Kind::Failed;
        if (pending.error != nullptr) {
            // Codes are numbered per error domain, so one from elsewhere could be mistaken for a
            // GIOErrorEnum value; -1 keeps them apart.
            outcome.code = pending.error->domain == G_IO_ERROR ? pending.error->code : -1;
            outcome.message = pending.error->message;
        }
    }
    return outcome;
}

// Waits for the operation; at the time-out cancels it and waits a little for its report.
bool finish(PrivateContext& context, const Pending& pending, GCancellable* cancellable, int timeoutMs) {
    if (context.runUntil(pending.done, timeoutMs)) return true;
    g_cancellable_cancel(cancellable);
    // Lets the cancelled operation run its callback while the context is still iterated. The
    // result stays false even if it reports now. With timeoutMs at 30000 the caller may thus wait
    // up to 35000 ms.
    context.runUntil(pending.done, cancelGraceMs);
    return false;
}

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectDeleter>;

// The caller's cancellable when there is one, else one of our own.
Owned<GCancellable> cancellableFor(const MountCancel* cancel) {
    if (cancel == nullptr) return Owned<GCancellable>(g_cancellable_new());
    // Takes a reference of its own, so that Owned can drop it without using up the one MountCancel
    // holds.
    return Owned<GCancellable>(G_CANCELLABLE(g_object_ref(cancel->cancellable())));
}

}  // namespace

// Once cancelled, the cancellable stays so, as nothing here resets it: operations given this
// object later are cancelled too.
MountCancel::MountCancel() : cancellable_(g_cancellable_new()) {}
MountCancel::~MountCancel() { g_object_unref(cancellable_); }
void MountCancel::cancel() { g_cancellable_cancel(G_CANCELLABLE(cancellable_)); }
bool MountCancel::cancelled() const { return g_cancellable_is_cancelled(G_CANCELLABLE(cancellable_)) != FALSE; }

MountOutcome mountLocation(const std::string& uri, const MountCredentials* credentials, int timeoutMs,
                           const MountCancel* cancel) {
    // Declared first so that it is destroyed last, after the GIO objects below have been released.
    PrivateContext context;
    const Owned<GFile> file(g_file_new_for_uri(uri.c_str()));
    const Owned<GMountOperation> op(g_mount_operation_new());
    const Owned<GCancellable> cancellable = cancellableFor(cancel);
    auto pending = std::make_shared<Pending>();
    pending->credentials = credentials;

    // This reference belongs to the signal's closure, whose destroy function deletes it when the
    // handler is disconnected. The mount callback gets a separate one, since either may outlive
    // the other.
    auto* signalRef = new PendingRef(pending);
    const gulong askPassword = g_signal_connect_data(
        op.get(), "ask-password", G_CALLBACK(onAskPassword), signalRef,
        [](gpointer data, GClosure*) { delete static_cast<PendingRef*>(data); }, GConnectFlags{});
    const gulong askQuestion = g_signal_connect(op.get(), "ask-question", G_CALLBACK(onAskQuestion), nullptr);

    g_file_mount_enclosing_volume(
        file.get(), G_MOUNT_MOUNT_NONE, op.get(), cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the reference over, so it is freed when the callback ends, even if the caller
            // has stopped waiting.
            const std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
            Pending& p = **ref;
            p.ok = g_file_mount_enclosing_volume_finish(G_FILE(source), result, &p.error);
            p.done = true;
        },
        new PendingRef(pending));

    const bool finished = finish(context, *pending, cancellable.get(), timeoutMs);
    // The credentials are the caller's: nothing may answer with them after we return.
    g_signal_handler_disconnect(op.get(), askPassword);
    g_signal_handler_disconnect(op.get(), askQuestion);
    // A late callback can still reach Pending through its own reference, but no longer the
    // caller's credentials.
    pending->credentials = nullptr;
    return outcomeOf(*pending, finished);
}

std::optional<std::string> localPath(const std::string& uri) {
    const Owned<GFile> file(g_file_new_for_uri(uri.c_str()));
    char* path = g_file_get_path(file.get());
    if (path == nullptr) return std::nullopt;
    std::string text(path);
    // GIO hands out an allocated string, which is copied first and then freed with g_free.
    g_free(path);
    return text;
}

std::optional<std::string> mountRootOf(const std::string& uri) {
    const Owned<GFile> file(g_file_new_for_uri(uri.c_str()));
    // No error is asked for, so a failed lookup looks the same as a location that is not mounted.
    const Owned<GMount> mount(g_file_find_enclosing_mount(file.get(), nullptr, nullptr));
    if (!mount) return std::nullopt;
    const Owned<GFile> root(g_mount_get_root(mount.get()));
    char* rootUri = g_file_get_uri(root.get());
    std::string text(rootUri);
    g_free(rootUri);
    return text;
}

MountOutcome unmountLocation(const std::string& uri, bool force, int timeoutMs, const MountCancel* cancel) {
    PrivateContext context;
    const Owned<GFile> file(g_file_new_for_uri(uri.c_str()));
    auto pending = std::make_shared<Pending>();
    const Owned<GMount> mount(g_file_find_enclosing_mount(file.get(), nullptr, &pending->error));
    // Nothing was started, so there is nothing to wait for: passing true as finished makes
    // outcomeOf report the lookup's error instead of a time-out.
    if (!mount) return outcomeOf(*pending, true);

    const Owned<GCancellable> cancellable = cancellableFor(cancel);
    // No mount operation is passed, so there is no handler for questions such as which programs
    // keep the mount busy.
    g_mount_unmount_with_operation(
        mount.get(), force ? G_MOUNT_UNMOUNT_FORCE : G_MOUNT_UNMOUNT_NONE, nullptr, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
            Pending& p = **ref;
            p.ok = g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &p.error);
            p.done = true;
        },
        new PendingRef(pending));
    // Pending goes in by reference and is read only after finish has returned, so the outcome sees
    // what the callback wrote.
    return outcomeOf(*pending, finish(context, *pending, cancellable.get(), timeoutMs));
}

}  // namespace qv::dm::platform::linux_
