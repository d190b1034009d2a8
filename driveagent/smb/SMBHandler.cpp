/*
 * Attaches shares as local drives and detaches them, through connection calls that report by
 * callback. An add is decoded first, then kept in a shared record that moves through its attempts
 * until one outcome ends it; success enters the drive in the table and restarts the rename timer.
 * Removals work from the same table. Because callbacks can arrive after the client has gone, a
 * session counter guards the table against late removals, and a flag in the record stops an add
 * that was given up.
 */
#include "driveagent/smb/SMBHandler.h"

#include "driveagent/codec/Codec.h"
#include "driveagent/explorer/ExplorerDrive.h"
#include "driveagent/smb/ConnectionFailures.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

namespace ne = platform::netError;

// General-options flags.
constexpr std::uint16_t forceFlag = 0x0001;
constexpr std::uint16_t alternativeNameFlag = 0x0008;
// Device-options flags.
constexpr std::uint16_t dosNameFlag = 0x0001;
constexpr std::uint16_t searchFlag = 0x0002;

// Device classes of the AddDevice message.
constexpr std::uint32_t classDisk = 1;
constexpr std::uint32_t classFileSystem = 9;
constexpr std::uint32_t classFileSystemAlt = 20;

// Both "X" and "X:" give "X:".
std::u16string withColon(std::u16string name) {
    if (!name.ends_with(u':')) name += u':';
    return name;
}

// Both errors mean that the local name is in the way and not the share, so another letter may
// work.
bool letterTaken(std::uint32_t rc) { return rc == ne::alreadyAssigned || rc == ne::deviceAlreadyRemembered; }

// Moves the first character of name one letter towards Z (up) or A; false at the end.
bool stepLetter(std::u16string& name, bool up) {
    // Just the first character changes, so the colon stays: upwards "Y:" becomes "Z:", and the
    // next step fails, which ends the search.
    if (name.empty()) return false;
    char16_t& letter = name.front();
    if (up ? letter == u'Z' : letter == u'A') return false;
    letter = static_cast<char16_t>(up ? letter + 1 : letter - 1);
    return true;
}

}  // namespace

// An unset member differs from an empty one: it says that the client sent none, and it goes to
// addConnection unset.
struct SMBHandler::Credentials {
    std::optional<std::u16string> userName;
    std::optional<SecretText> password;
};

// For a resource type other than disk the last three members keep these defaults.
struct SMBHandler::Options {
    bool force = false;
    std::optional<std::u16string> alternativeName;
    std::uint32_t resourceType = platform::resourceTypeDisk;
    bool search = false;
    bool searchUp = false;
    std::u16string dosName;
};

SMBHandler::SMBHandler(platform::NetworkConnections& connections, platform::Timers& timers, platform::DriveList& drives)
    : connections_(connections), timers_(timers), drives_(drives) {}

SMBHandler::~SMBHandler() {
    // The timer's callback uses this object, so the timer must not outlive it.
    if (renameTimer_ != 0) timers_.stop(renameTimer_);
}

std::optional<std::span<const InitEntry>> SMBHandler::getInitData() { return initEntries_; }

// getInitData hands out initEntries_ without building anything for the call, so there is nothing
// to release.
void SMBHandler::releaseInitData(std::span<const InitEntry>) {}

// What an add keeps between the attempts of its letter search.
struct SMBHandler::PendingAdd {
    // An add starts at First and changes step at most once: to Search, which repeats for one
    // letter after another, or to Forced, which allows a single further attempt.
    enum class Step { First, Search, Forced };
    std::uint32_t deviceId = 0;
    std::u16string displayName;
    platform::NetResource resource;
    Options options;
    Credentials credentials;
    AddDone done;
    Step step = Step::First;
    std::u16string next;     // the letter search's next name
    bool cancelled = false;  // removeAll gave it up
};

// All decoding comes before pending_ is set and before the first connection call, so a request
// that throws leaves neither a drive nor a pending add behind.
void SMBHandler::addDevice(AddDeviceRequest& request, AddDone done) {
    const Uri& uri = request.record.uri;
    trace(u"addDevice : %s %d %s", request.displayName, request.deviceId, uri.text());

    // Shared, because the callbacks need it after this call has returned and the request is gone.
    auto add = std::make_shared<PendingAdd>();
    add->deviceId = request.deviceId;
    add->displayName = request.displayName;
    add->done = std::move(done);
    platform::NetResource& resource = add->resource;
    resource.localName = withColon(request.deviceName);
    add->credentials = decodeCredentials(request.record.auth);

    trace(u"URI host %s", uri.host());
    trace(u"URI file %s", uri.file());
    // Host "server" and file "share" give "\\server\share".
    resource.remoteName = u"\\\\" + uri.host() + u"\\" + uri.file();
    trace(u"Share = %s", resource.remoteName);

    add->options = readOptions(request);
    resource.type = add->options.resourceType;
    resource.comment = request.displayName;

    // From here on removeAll can find the add and give it up.
    pending_ = add;
    const auto inUse = table_.find(add->deviceId);
    if (inUse == table_.end()) return connect(add);
    // The client has given the id to another device: the old drive goes first,
    // so that the id names one drive and no drive is left without an id.
    trace(u"Device %d is still %s: removing it first", add->deviceId, inUse->second.localName);
    // Remembered so that the callback can tell whether removeAll has run since. If it has, the
    // table was cleared, and an entry under this id would belong to a later session.
    const std::uint64_t session = session_;
    connections_.cancelConnection(inUse->second.localName, false,
                                  [this, add, session](Expected<void, std::uint32_t> cancelled) {
                                      if (add->cancelled) return finishAdd(add, Unexpected(ne::cancelled));
                                      // When the old drive cannot be removed, the new one is not
                                      // attached, and the id keeps naming the old drive.
                                      if (!cancelled) {
                                          traceAt(Error, u"failed with %d", cancelled.error());
                                          return finishAdd(add, Unexpected(cancelled.error()));
                                      }
                                      if (session == session_) table_.erase(add->deviceId);
                                      connect(add);
                                  });
}

// Type 1 carries the user name and the password; any other type means the session user's own.
SMBHandler::Credentials SMBHandler::decodeCredentials(Authentication& auth) {
    Credentials credentials;
    if (auth.type != 1) return credentials;
    Base64Buffer user;
    Base64Buffer secret;
    // Both reads take from the same packet, the user name first, so they must stay in this order.
    readBase64Buffer(auth.data, user);
    readBase64Buffer(auth.data, secret);
    credentials.userName = user.decode();
    credentials.password = secret.decodeSecret();
    return credentials;
}

SMBHandler::Options SMBHandler::readOptions(AddDeviceRequest& request) {
    Options options;
    // The provider options hold two nested packets, general before device. Each is taken out
    // whole, so anything left unread in the first does not shift the second.
    Packet general;
    readPacket(request.providerOptions, general);
    // The flags say what follows: 0x0009, for example, sets force and announces an alternative
    // name.
    const std::uint16_t generalFlags = readUInt16(general);
    trace(u"General options flags %x", generalFlags);
    options.force = (generalFlags & forceFlag) != 0;
    if (generalFlags & alternativeNameFlag) {
        options.alternativeName = withColon(readText(general));
        trace(u"Alternative name = %s", *options.alternativeName);
    }

    Packet device;
    readPacket(request.providerOptions, device);
    const std::uint32_t deviceClass = request.deviceClass;
    if (deviceClass == classFileSystem || deviceClass == classFileSystemAlt) {
        trace(u"DEVICE_CLASS_FILESYSTEM");
    } else {
        reportEvent(Warning, events::unknownDeviceClass);
        traceAt(Warning, u"unknown device class %d", deviceClass);
        // Class 1 stays a disk in spite of the warning; any other class that is not a file system
        // is used as the resource type itself.
        if (deviceClass != classDisk) options.resourceType = deviceClass;
    }
    if (options.resourceType == platform::resourceTypeDisk) {
        // The direction byte follows the flags whether or not a search is asked for, so it has to
        // be read before the optional DOS name.
        const std::uint16_t deviceFlags = readUInt16(device);
        options.searchUp = readUInt8(device) != 0;
        trace(u"device flags %x", deviceFlags);
        if (deviceFlags & dosNameFlag) options.dosName = readText(device);
        options.search = (deviceFlags & searchFlag) != 0;
    }
    trace(u"Device info : Dos name = %s, search = %d, searchUp = %d", options.dosName, options.search ? 1 : 0,
          options.searchUp ? 1 : 0);
    return options;
}

// Connects the share to the first local name; when that letter is taken,
// searches from the alternative name or forces the old connection off, as the
// options say. resource.localName ends as the name of the last attempt.
void SMBHandler::connect(const PendingRef& add) { attempt(add); }

// Tries the name that resource.localName holds at this moment, so callers set it first. The
// callback's own reference keeps the add alive until the result is there.
void SMBHandler::attempt(const PendingRef& add) {
    connections_.addConnection(add->resource, add->credentials.password, add->credentials.userName,
                               [this, add](Expected<void, std::uint32_t> connected) { attempted(add, connected); });
}

// Decides after each attempt whether to stop or to try again. With "X:" taken and an upward
// search, the names tried are "X:", "Y:" and "Z:"; with the alternative name "M:" they are "X:",
// "M:", "N:" and so on. The search stops at the first success, at an error other than a taken
// letter, or at the end of the alphabet.
void SMBHandler::attempted(const PendingRef& add, Expected<void, std::uint32_t> connected) {
    platform::NetResource& resource = add->resource;
    const Options& options = add->options;
    if (add->cancelled) return finishAdd(add, connected);
    switch (add->step) {
        case PendingAdd::Step::First:
            // Another letter or a forced retry helps only against a taken name; an error such as
            // accessDenied ends the add at once.
            if (connected || !letterTaken(connected.error())) return finishAdd(add, connected);
            if (options.search) {
                // Without an alternative name the search starts next to the first letter.
                add->next = options.alternativeName.value_or(resource.localName);
                // The first letter has just failed, so it is stepped past, while an alternative
                // name is still untried and is used as it is. Upwards from "Z:" there is no step,
                // and the first error is the one reported.
                if (!options.alternativeName && !stepLetter(add->next, options.searchUp))
                    return finishAdd(add, connected);
                resource.localName = add->next;
                trace(u"Trying alternate device %s", resource.localName);
                add->step = PendingAdd::Step::Search;
                return attempt(add);
            }
            // Reached only without the search option, so search takes precedence when the client
            // sets both.
            if (options.force) {
                trace(u"Trying to force the issue");
                add->step = PendingAdd::Step::Forced;
                // The connect that follows says whether it worked.
                connections_.cancelConnection(resource.localName, true, [this, add](Expected<void, std::uint32_t>) {
                    // removeAll may have run while the old connection was being cancelled; another
                    // attempt would attach a drive for a client that has gone.
                    if (add->cancelled) return finishAdd(add, Unexpected(ne::cancelled));
                    attempt(add);
                });
                return;
            }
            return finishAdd(add, connected);
        case PendingAdd::Step::Search:
            if (connected) return finishAdd(add, connected);
            trace(u"Failed to add device to %s", resource.localName);
            // The test of the error comes first, so that next moves on just when the letter was
            // the obstacle. The error of the last attempt is the one reported.
            if (!letterTaken(connected.error()) || !stepLetter(add->next, options.searchUp))
                return finishAdd(add, connected);
            resource.localName = add->next;
            return attempt(add);
        case PendingAdd::Step::Forced: return finishAdd(add, connected);
    }
}

void SMBHandler::finishAdd(const PendingRef& add, Expected<void, std::uint32_t> connected) {
    // After a removeAll a newer add may be pending by the time this one ends, and that one must
    // stay registered.
    if (pending_ == add) pending_.reset();
    const platform::NetResource& resource = add->resource;
    if (!connected) {
        reportFailure(connected.error(), resource);
        // The client gets result 1 whatever the cause; the network error itself goes to the trace
        // and the event.
        return add->done(Unexpected(std::uint8_t{1}));
    }
    trace(u"Added device to %s", resource.localName);
    // Entered before the timer starts, since its passes walk the table.
    table_[add->deviceId] = Connection{resource.localName, add->displayName};
    startRenameTimer();
    add->done(AttachedDevice{resource.localName, 1, 0});
}

// One trace line "Add device failed with " and the error's name, with the event of the error between its parts.
void SMBHandler::reportFailure(std::uint32_t error, const platform::NetResource& resource) {
    tracePartAt(Error, u"Add device failed with ");
    if (const ConnectionFailure* failure = findConnectionFailure(error)) {
        reportEvent(Error, failure->eventId, resource.localName, resource.remoteName);
        traceAt(Error, failure->tracedName);
    } else {
        const std::u16string code = format(u"%u", error);
        reportEvent(Error, events::addDeviceUnknownError, resource.localName, resource.remoteName, code);
        traceAt(Error, u"Unknown error %d", error);
    }
}

void SMBHandler::startRenameTimer() {
    // One timer serves all drives. The old one is stopped before its id is overwritten, and the
    // full countdown starts again so that the newest drive gets all its passes.
    if (renameTimer_ != 0) timers_.stop(renameTimer_);
    renameCountdown_ = renamePasses;
    renameTimer_ = timers_.start(renameIntervalMs, [this](std::uint32_t id) { timerRename(id); });
}

void SMBHandler::timerRename(std::uint32_t timerId) {
    trace(u"timerRename %d", timerId);
    // The last pass stops the timer but still does its renaming: with a countdown of 3, the third
    // call reaches 0, stops the timer and then goes through the table.
    if (--renameCountdown_ <= 0 && renameTimer_ != 0) {
        timers_.stop(renameTimer_);
        renameTimer_ = 0;
    }
    for (const auto& [deviceId, connection] : table_) {
        trace(u"timerRename %s to %s", connection.localName, connection.displayName);
        ExplorerDrive(drives_, connection.localName).name(connection.displayName);
    }
}

void SMBHandler::removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags, RemoveDone done) {
    const auto found = table_.find(deviceId);
    // A copy, because the callback may erase the table entry while cancelConnection is still using
    // the name.
    const std::u16string localName = found == table_.end() ? std::u16string() : found->second.localName;
    trace(u"SMBHandler::removeDevice  %d %s", deviceId, localName);
    const std::uint64_t session = session_;
    connections_.cancelConnection(
        localName, (actionFlags & 1) != 0,
        [this, deviceId, session, done = std::move(done)](Expected<void, std::uint32_t> cancelled) {
            // If removeAll has run since, say session 4 at the start and 5 now, the id may already
            // name a newer drive, whose entry must stay.
            if (session == session_) table_.erase(deviceId);
            if (!cancelled) {
                traceAt(Error, u"failed with %d", cancelled.error());
                // A failed removal is answered with 2, whatever the network error was.
                return done(Unexpected(std::uint8_t{2}));
            }
            done({});
        });
}

// The drives leave the user's sight at once; their disconnections finish in the background.
void SMBHandler::removeAll() {
    // Moved on first, so that callbacks of removals begun earlier leave the table alone from now
    // on.
    ++session_;
    if (const PendingRef add = std::exchange(pending_, nullptr)) {
        // Set before the call below, whose callbacks may run at once and must find the flag. The
        // local reference keeps the add alive now that pending_ is empty.
        add->cancelled = true;
        connections_.cancelPendingAdds();
    }
    for (const auto& [deviceId, connection] : table_) {
        trace(u"removeAll %s ", connection.localName);
        // The callback captures nothing, so it can run even after this object is gone.
        connections_.cancelConnection(connection.localName, true, [](Expected<void, std::uint32_t> cancelled) {
            if (!cancelled) traceAt(Error, u"failed with %d", cancelled.error());
        });
    }
    // Cleared without waiting for the results, so a rename pass that is still due finds none of
    // these drives.
    table_.clear();
}

}  // namespace qv::dm
