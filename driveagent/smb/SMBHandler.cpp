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

std::u16string withColon(std::u16string name) {
    if (!name.ends_with(u':')) name += u':';
    return name;
}

bool letterTaken(std::uint32_t rc) { return rc == ne::alreadyAssigned || rc == ne::deviceAlreadyRemembered; }

// Moves the first character of name one letter towards Z (up) or A; false at the end.
bool stepLetter(std::u16string& name, bool up) {
    if (name.empty()) return false;
    char16_t& letter = name.front();
    if (up ? letter == u'Z' : letter == u'A') return false;
    letter = static_cast<char16_t>(up ? letter + 1 : letter - 1);
    return true;
}

}  // namespace

struct SMBHandler::Credentials {
    std::optional<std::u16string> userName;
    std::optional<SecretText> password;
};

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
    if (renameTimer_ != 0) timers_.stop(renameTimer_);
}

std::optional<std::span<const InitEntry>> SMBHandler::getInitData() { return initEntries_; }

void SMBHandler::releaseInitData(std::span<const InitEntry>) {}

Expected<AttachedDevice, std::uint8_t> SMBHandler::addDevice(AddDeviceRequest& request) {
    const Uri& uri = request.record.uri;
    trace(u"addDevice : %s %d %s", request.displayName, request.deviceId, uri.text());

    platform::NetResource resource;
    resource.localName = withColon(request.deviceName);
    const Credentials credentials = decodeCredentials(request.record.auth);

    trace(u"URI host %s", uri.host());
    trace(u"URI file %s", uri.file());
    resource.remoteName = u"\\\\" + uri.host() + u"\\" + uri.file();
    trace(u"Share = %s", resource.remoteName);

    const Options options = readOptions(request);
    resource.type = options.resourceType;
    resource.comment = request.displayName;

    if (const auto connected = connect(resource, options, credentials); !connected) {
        reportFailure(connected.error(), resource);
        return Unexpected(std::uint8_t{1});
    }
    trace(u"Added device to %s", resource.localName);
    table_[request.deviceId] = Connection{resource.localName, request.displayName};
    startRenameTimer();
    return AttachedDevice{resource.localName, 1, 0};
}

// Type 1 carries the user name and the password; any other type means the session user's own.
SMBHandler::Credentials SMBHandler::decodeCredentials(Authentication& auth) {
    Credentials credentials;
    if (auth.type != 1) return credentials;
    Base64Buffer user;
    Base64Buffer secret;
    readBase64Buffer(auth.data, user);
    readBase64Buffer(auth.data, secret);
    credentials.userName = user.decode();
    credentials.password = secret.decodeSecret();
    return credentials;
}

SMBHandler::Options SMBHandler::readOptions(AddDeviceRequest& request) {
    Options options;
    Packet general;
    readPacket(request.providerOptions, general);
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
        if (deviceClass != classDisk) options.resourceType = deviceClass;
    }
    if (options.resourceType == platform::resourceTypeDisk) {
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
Expected<void, std::uint32_t> SMBHandler::connect(platform::NetResource& resource, const Options& options,
                                                  const Credentials& credentials) {
    const auto add = [&] { return connections_.addConnection(resource, credentials.password, credentials.userName); };
    auto connected = add();
    if (connected || !letterTaken(connected.error())) return connected;

    if (options.search) {
        // Without an alternative name the search starts next to the first letter.
        std::u16string next = options.alternativeName.value_or(resource.localName);
        if (!options.alternativeName && !stepLetter(next, options.searchUp)) return connected;
        resource.localName = next;
        trace(u"Trying alternate device %s", resource.localName);
        while (!connected && letterTaken(connected.error())) {
            connected = add();
            if (connected) break;
            trace(u"Failed to add device to %s", resource.localName);
            if (!letterTaken(connected.error()) || !stepLetter(next, options.searchUp)) break;
            resource.localName = next;
        }
    } else if (options.force) {
        trace(u"Trying to force the issue");
        static_cast<void>(
            connections_.cancelConnection(resource.localName, true));  // the connect says whether it worked
        connected = add();
    }
    return connected;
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
    if (renameTimer_ != 0) timers_.stop(renameTimer_);
    renameCountdown_ = renamePasses;
    renameTimer_ = timers_.start(renameIntervalMs, [this](std::uint32_t id) { timerRename(id); });
}

void SMBHandler::timerRename(std::uint32_t timerId) {
    trace(u"timerRename %d", timerId);
    if (--renameCountdown_ <= 0 && renameTimer_ != 0) {
        timers_.stop(renameTimer_);
        renameTimer_ = 0;
    }
    for (const auto& [deviceId, connection] : table_) {
        trace(u"timerRename %s to %s", connection.localName, connection.displayName);
        ExplorerDrive(drives_, connection.localName).name(connection.displayName);
    }
}

Expected<void, std::uint8_t> SMBHandler::removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags) {
    const auto found = table_.find(deviceId);
    const std::u16string localName = found == table_.end() ? std::u16string() : found->second.localName;
    trace(u"SMBHandler::removeDevice  %d %s", deviceId, localName);
    const auto cancelled = connections_.cancelConnection(localName, (actionFlags & 1) != 0);
    if (found != table_.end()) table_.erase(found);
    if (!cancelled) {
        traceAt(Error, u"failed with %d", cancelled.error());
        return Unexpected(std::uint8_t{2});
    }
    return {};
}

void SMBHandler::removeAll() {
    for (const auto& [deviceId, connection] : table_) {
        trace(u"removeAll %s ", connection.localName);
        if (const auto cancelled = connections_.cancelConnection(connection.localName, true); !cancelled)
            traceAt(Error, u"failed with %d", cancelled.error());
    }
    table_.clear();
}

}  // namespace qv::dm
