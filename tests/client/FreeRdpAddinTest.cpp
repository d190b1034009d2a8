// The FreeRDP addin itself (libqvdmp-client.so), loaded as FreeRDP loads it
// and driven through its channel entry points: the frames it writes for the
// shares of the fixture's options are those of the fixture file, which the
// Windows addin's test under Wine holds its own frames to; every buffer it
// writes is freed on the write's completion.

#include <dlfcn.h>
#include <freerdp/addin.h>
#include <freerdp/settings.h>
#include <freerdp/svc.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/protocol/ClientMessages.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/codec/MemoryOutput.h"
#include "tests/support/TempDir.h"

namespace qv::dm::client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The hex lines of the fixture, '#' lines left out.
std::vector<Bytes> fixtureFrames() {
    std::ifstream in(std::string(QV_FIXTURES_DIR) + "/client/addin-frames.txt");
    std::vector<Bytes> frames;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        Bytes frame;
        // Two digits make one byte: "0A1F" gives 0x0A at i = 0 and 0x1F at i = 2. An odd last
        // character, such as a carriage return, is skipped by the i + 1 bound.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) frame.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
        frames.push_back(std::move(frame));
    }
    return frames;
}

// FreeRDP's side of the channel entry points: one addin, its writes recorded.
struct FakeFreeRdp {
    // Open and write are handed nothing that leads back to this object, so the static callbacks
    // find it here. It has to be set before the addin's entry point runs, which calls init, and
    // only one fake can be in use at a time.
    static inline FakeFreeRdp* current = nullptr;

    // The addin's own pointer, taken at init and handed back with every event.
    void* user = nullptr;
    PCHANNEL_INIT_EVENT_EX_FN initEvent = nullptr;
    PCHANNEL_OPEN_EVENT_EX_FN openEvent = nullptr;
    std::string channel;
    std::vector<Bytes> written;
    // The addin's tokens for writes it has not yet been told are complete.
    std::vector<void*> pending;

    static UINT VCAPITYPE init(LPVOID user, LPVOID, LPVOID, PCHANNEL_DEF channel, INT count, ULONG,
                               PCHANNEL_INIT_EVENT_EX_FN event) {
        if (count != 1) return CHANNEL_RC_BAD_CHANNEL;
        current->user = user;
        current->initEvent = event;
        current->channel = channel->name;
        return CHANNEL_RC_OK;
    }
    static UINT VCAPITYPE open(LPVOID, LPDWORD handle, PCHAR name, PCHANNEL_OPEN_EVENT_EX_FN event) {
        // Compares the text, not the pointers: only the name registered through init can be
        // opened. The handle given out, 7, is the one the events below carry.
        if (current->channel != name) return CHANNEL_RC_UNKNOWN_CHANNEL_NAME;
        *handle = 7;
        current->openEvent = event;
        return CHANNEL_RC_OK;
    }
    static UINT VCAPITYPE close(LPVOID, DWORD) { return CHANNEL_RC_OK; }
    static UINT VCAPITYPE write(LPVOID, DWORD, LPVOID data, ULONG length, LPVOID userData) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The bytes are copied because the addin's buffer is gone once its write completes, while
        // the frames are compared as a whole list.
        current->written.emplace_back(bytes, bytes + length);
        current->pending.push_back(userData);
        return CHANNEL_RC_OK;
    }

    // Taken by value, since the event wants a pointer to writable bytes. Chunk length and total
    // length are equal and both flags are set, so the addin sees a message that came in one piece.
    void receive(Bytes bytes) {
        openEvent(user, 7, CHANNEL_EVENT_DATA_RECEIVED, bytes.data(), static_cast<UINT32>(bytes.size()),
                  static_cast<UINT32>(bytes.size()), CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST);
    }
    void completeWrites() {
        // The token goes back as the event's data, which is how the addin learns which buffer to
        // free. Clearing the list afterwards keeps a buffer from being completed, and so freed,
        // twice.
        for (void* buffer : pending) openEvent(user, 7, CHANNEL_EVENT_WRITE_COMPLETE, buffer, 0, 0, 0);
        pending.clear();
    }
};

TEST(FreeRdpAddin, WritesTheFixturesFramesForItsOptions) {
    qv::test::TempDir dir;
    const std::string credentials = (dir.path() / "credentials").string();
    std::ofstream(credentials) << "username = alice\npassword = Qv test pass 1\n";
    ::chmod(credentials.c_str(), 0600);

    // RTLD_NOW resolves every function at once, so a missing symbol fails here with dlerror's text
    // and not in the middle of a later event.
    void* module = ::dlopen(QV_FREERDP_ADDIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto entry = reinterpret_cast<PVIRTUALCHANNELENTRYEX>(::dlsym(module, "VirtualChannelEntryEx"));
    ASSERT_NE(entry, nullptr);

    // The options of the fixture's header.
    std::string options[] = {"qvdmp", "share:H:Home=smb://fileserver/home", "share:P+=smb://fileserver/data",
                             "credentials:" + credentials};
    // These pointers lead into the strings above, so options must stay alive and unchanged while
    // the addin reads its arguments.
    char* argv[] = {options[0].data(), options[1].data(), options[2].data(), options[3].data()};
    ADDIN_ARGV arguments{4, argv};
    FakeFreeRdp freerdp;
    FakeFreeRdp::current = &freerdp;
    CHANNEL_ENTRY_POINTS_FREERDP_EX points{};
    points.cbSize = sizeof points;
    points.protocolVersion = VIRTUAL_CHANNEL_VERSION_WIN2000;
    points.pVirtualChannelInitEx = &FakeFreeRdp::init;
    points.pVirtualChannelOpenEx = &FakeFreeRdp::open;
    points.pVirtualChannelCloseEx = &FakeFreeRdp::close;
    points.pVirtualChannelWriteEx = &FakeFreeRdp::write;
    // The magic number marks the structure as FreeRDP's extended one, passed below through a
    // pointer to the plain type; the addin's arguments travel in the extended part.
    points.MagicNumber = FREERDP_CHANNEL_MAGIC_NUMBER;
    points.pExtendedData = &arguments;
    int initHandle = 0;
    ASSERT_TRUE(entry(reinterpret_cast<PCHANNEL_ENTRY_POINTS_EX>(&points), &initHandle));
    EXPECT_EQ(freerdp.channel, "QVDMP");

    InitMessage init;
    init.entries.push_back({u"smb", {0}});
    MemoryOutput out;
    writeInit(out, init);
    // The same Init must bring the same frames both times, so nothing the addin keeps from the
    // first connection may change the second.
    for (int connection = 0; connection < 2; ++connection) {  // the second: after a reconnect
        freerdp.initEvent(freerdp.user, &initHandle, CHANNEL_EVENT_CONNECTED, nullptr, 0);
        freerdp.receive(out.bytes);
        // Comparing the whole lists checks the number of frames and their order as well as their
        // bytes.
        EXPECT_EQ(freerdp.written, fixtureFrames()) << "connection " << connection;
        freerdp.completeWrites();
        freerdp.written.clear();
        freerdp.initEvent(freerdp.user, &initHandle, CHANNEL_EVENT_DISCONNECTED, nullptr, 0);
    }
    // This event runs code of the addin, so it has to come before dlclose unloads the module.
    freerdp.initEvent(freerdp.user, &initHandle, CHANNEL_EVENT_TERMINATED, nullptr, 0);
    FakeFreeRdp::current = nullptr;
    ::dlclose(module);
}

}  // namespace
}  // namespace qv::dm::client
