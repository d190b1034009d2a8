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

// Overwrites a credential before its memory is released.
void wipe(std::u16string& text) {
    volatile char16_t* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

void wipe(Buffer& buffer) {
    volatile std::uint8_t* p = buffer.data();
    for (std::uint32_t i = 0; i < buffer.size(); ++i) p[i] = 0;
}

}  // namespace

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

bool SMBHandler::getInitData(std::span<const InitEntry>& entries) {
    entries = initEntries_;
    return true;
}

void SMBHandler::releaseInitData(std::span<const InitEntry>) {}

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

std::uint8_t SMBHandler::addDevice(AddDeviceRequest& request, AddDeviceResult& result) {
    const Uri& uri = request.record.uri;
    trace(u"addDevice : %s %d %s", request.displayName, request.deviceId, uri.text());

    const std::u16string firstName = withColon(request.deviceName);

    std::optional<std::u16string> userName;
    std::optional<std::u16string> password;
    if (request.record.auth.type == 1) {
        Base64Buffer user;
        Base64Buffer secret;
        readBase64Buffer(request.record.auth.data, user);
        readBase64Buffer(request.record.auth.data, secret);
        userName = user.decode();
        password = secret.decode();
        wipe(secret);
        wipe(request.record.auth.data);
    }

    trace(u"URI host %s", uri.host());
    trace(u"URI file %s", uri.file());
    const std::u16string share = u"\\\\" + uri.host() + u"\\" + uri.file();
    trace(u"Share = %s", share);

    Options options;
    try {
        options = readOptions(request);
    } catch (...) {
        if (password) wipe(*password);
        throw;
    }

    platform::NetResource resource;
    resource.type = options.resourceType;
    resource.localName = firstName;
    resource.remoteName = share;
    resource.comment = request.displayName;

    std::uint32_t rc = connections_.addConnection(resource, password, userName);
    if (letterTaken(rc)) {
        if (options.search) {
            // Without an alternative name the search starts next to the first letter.
            std::u16string next = options.alternativeName.value_or(firstName);
            if (options.alternativeName || stepLetter(next, options.searchUp)) {
                resource.localName = next;
                trace(u"Trying alternate device %s", resource.localName);
                while (letterTaken(rc)) {
                    rc = connections_.addConnection(resource, password, userName);
                    if (rc == ne::success) break;
                    trace(u"Failed to add device to %s", resource.localName);
                    if (!letterTaken(rc) || !stepLetter(next, options.searchUp)) break;
                    resource.localName = next;
                }
            }
        } else if (options.force) {
            trace(u"Trying to force the issue");
            connections_.cancelConnection(firstName, true);
            rc = connections_.addConnection(resource, password, userName);
        }
    }
    if (password) wipe(*password);

    if (rc != ne::success) {
        tracePartAt(Error, u"Add device failed with ");
        if (const ConnectionFailure* failure = findConnectionFailure(rc)) {
            reportEvent(Error, failure->eventId, resource.localName, share);
            traceAt(Error, failure->tracedName);
        } else {
            const std::u16string code = format(u"%u", rc);
            reportEvent(Error, events::addDeviceUnknownError, resource.localName, share, code);
            traceAt(Error, u"Unknown error %d", rc);
        }
        result.localName.clear();
        result.flag = 0;
        result.value = 0;
        return 1;
    }

    trace(u"Added device to %s", resource.localName);
    result.localName = resource.localName;
    result.flag = 1;
    result.value = 0;
    table_[request.deviceId] = Connection{resource.localName, request.displayName};
    startRenameTimer();
    return 0;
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

std::uint8_t SMBHandler::removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags) {
    const auto found = table_.find(deviceId);
    const std::u16string localName = found == table_.end() ? std::u16string() : found->second.localName;
    trace(u"SMBHandler::removeDevice  %d %s", deviceId, localName);
    const std::uint32_t rc = connections_.cancelConnection(localName, (actionFlags & 1) != 0);
    std::uint8_t result = 0;
    if (rc != ne::success) {
        traceAt(Error, u"failed with %d", rc);
        result = 2;
    }
    if (found != table_.end()) table_.erase(found);
    return result;
}

void SMBHandler::removeAll() {
    for (const auto& [deviceId, connection] : table_) {
        trace(u"removeAll %s ", connection.localName);
        if (const std::uint32_t rc = connections_.cancelConnection(connection.localName, true); rc != ne::success)
            traceAt(Error, u"failed with %d", rc);
    }
    table_.clear();
}

}  // namespace qv::dm
