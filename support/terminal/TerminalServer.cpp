/*
 * Answers from one of two sources, chosen by the packed version number: the registry's product
 * list for major versions up to 4, the suite query for later ones.
 */
#include "support/terminal/TerminalServer.h"

#include <memory>
#include <string_view>
#include <vector>

namespace qv {

using namespace platform;

namespace {

// GetVersion sets the top bit on systems outside the NT family.
constexpr std::uint32_t notNtFamily = 0x80000000;
constexpr std::uint16_t suiteTerminal = 0x0010;  // VER_SUITE_TERMINAL

// Whether the ProductSuite multi-string lists the suite.
bool productSuiteHas(Registry& registry, std::u16string_view suite) {
    const auto key =
        registry.openKey(RootKey::LocalMachine, u"System\\CurrentControlSet\\Control\\ProductOptions", KeyAccess::Read);
    if (!key) return false;
    std::uint32_t size = 0;
    if ((*key)->queryValue(u"ProductSuite", nullptr, nullptr, &size) != ErrorSuccess || size == 0) return false;
    std::vector<std::byte> data(size);
    ValueType type = RegNone;
    if ((*key)->queryValue(u"ProductSuite", &type, data.data(), &size) != ErrorSuccess || type != RegMultiSz)
        return false;
    // The second query may report fewer bytes than the first; only those it reported are parsed.
    data.resize(size);
    for (const std::u16string& name : regMultiSzStrings(data)) {
        if (name == suite) return true;
    }
    return false;
}

}  // namespace

bool isTerminalServer(const VersionInfo& system, Registry& registry) {
    const std::uint32_t version = system.version();
    if (version & notNtFamily) return false;
    // The low byte is the major version: 0x05650004 gives 4 and reads the registry, 0x08930005
    // gives 5 and asks for the suite.
    if ((version & 0xFF) <= 4) return productSuiteHas(registry, u"Terminal Server");
    return system.hasSuite(suiteTerminal).value_or(false);
}

}  // namespace qv
