/*
 * Reads the share settings kept in the registry under a machine root and a user root. For a given
 * server, each root is searched for the subkey whose name fits it most closely, and that key's
 * values go to readShareSettings together with the place they came from. anyServerConfigured looks
 * at the same subkey without a server in mind. A key that is missing or cannot be read gives an
 * empty list, not an error.
 */
#include "client/windows/RegistryShares.h"

#include "client/options/ServerPattern.h"
#include "support/platform/win32/WideText.h"
#include "support/text/Utf.h"

namespace qv::dm::client::win32 {

namespace {

// Holds a registry key open for a scope. A failed open leaves get() null, which callers check
// before use. Copying is ruled out because two owners would close the same handle.
class OpenKey {
public:
    OpenKey(HKEY root, const std::wstring& subkey, REGSAM access = KEY_QUERY_VALUE) {
        if (::RegOpenKeyExW(root, subkey.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~OpenKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Expands environment variables in two calls, the first to measure and the second to fill. If
// measuring fails, the text is returned as it stands.
std::u16string expanded(const std::wstring& text) {
    const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return std::u16string(text.begin(), text.end());
    std::wstring out(size, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    // Both counts include the terminating zero: an expansion to "ab" gives 3 and is cut to 2
    // characters. Zero is a failure, and more than size means the result grew between the calls;
    // either way the text becomes empty.
    out.resize(written == 0 || written > size ? 0 : written - 1);
    return std::u16string(out.begin(), out.end());
}

// The key's name as shown in messages. A root other than these two adds no prefix.
std::string placeOf(HKEY root, const std::wstring& subkey) {
    if (root == HKEY_LOCAL_MACHINE) return qv::platform::win32::utf8(L"HKLM\\" + subkey);
    if (root == HKEY_CURRENT_USER) return qv::platform::win32::utf8(L"HKCU\\" + subkey);
    return qv::platform::win32::utf8(subkey);
}

// An empty subkey stands for the root itself, so the name then goes without a leading backslash.
std::wstring below(const std::wstring& subkey, const std::u16string& name) {
    const std::wstring wideName(name.begin(), name.end());
    return subkey.empty() ? wideName : subkey + L"\\" + wideName;
}

// The values of the key under root\subkey that names server most closely,
// and where they were read; none when no key names it.
std::vector<ShareValue> valuesFor(std::u16string_view server, HKEY root, const std::wstring& subkey,
                                  std::string& place) {
    const auto servers = readSubkeyNames(root, subkey);
    const auto closest = closestServerPattern(servers, server);
    // place is not touched here and stays as the caller set it.
    if (!closest) return {};
    const std::wstring key = below(subkey, servers[*closest]);
    place = placeOf(root, key);
    return readShareValues(root, key);
}

}  // namespace

std::vector<ShareValue> readShareValues(HKEY root, const std::wstring& subkey) {
    std::vector<ShareValue> values;
    const OpenKey key(root, subkey);
    if (key.get() == nullptr) return values;
    DWORD count = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                           &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    // The measured length leaves out the terminating zero, which the call below needs room for.
    std::wstring name(longestName + 1, L'\0');
    std::vector<BYTE> data(longestData + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        // Both sizes are set again on each turn, because the call replaces the buffer's capacity
        // with the length it found.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        // A value written since the key was measured may be longer: it is left out, as is a value gone since.
        if (::RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS)
            continue;
        ShareValue value;
        value.name.assign(name.begin(), name.begin() + nameLength);
        // A value of another type is still listed under its name, but no text is assigned to it.
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // Registry strings may be stored with no terminating zero or with several, so the
            // length comes from the byte count and zeros at the end are then stripped. An odd last
            // byte is left out: 7 bytes give 3 characters.
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), dataSize / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            value.text = type == REG_EXPAND_SZ ? expanded(text) : std::u16string(text.begin(), text.end());
        }
        values.push_back(std::move(value));
    }
    return values;
}

std::vector<std::u16string> readSubkeyNames(HKEY root, const std::wstring& subkey) {
    std::vector<std::u16string> names;
    // Measuring the key needs the query right, and listing its subkeys the enumerate right.
    const OpenKey key(root, subkey, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    if (key.get() == nullptr) return names;
    DWORD count = 0, longestName = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, &longestName, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    std::wstring name(longestName + 1, L'\0');
    for (DWORD i = 0; i < count; ++i) {
        // Capacity going in, the name's length without its zero coming out; hence set on each
        // turn.
        DWORD nameLength = static_cast<DWORD>(name.size());
        // A key made since the key was measured may be longer: it is left out, as is a key gone since.
        if (::RegEnumKeyExW(key.get(), i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            continue;
        names.emplace_back(name.begin(), name.begin() + nameLength);
    }
    return names;
}

ShareSettings readConfiguredShares(std::u16string_view server, HKEY machineRoot, HKEY userRoot,
                                   const std::wstring& subkey) {
    std::string machinePlace, userPlace;
    // Each root is matched on its own, so the machine's key and the user's may be different
    // patterns that both fit the server.
    const auto machine = valuesFor(server, machineRoot, subkey, machinePlace);
    const auto user = valuesFor(server, userRoot, subkey, userPlace);
    return readShareSettings(machine, machinePlace, user, userPlace);
}

// True when either root has at least one subkey. Values lying directly under subkey do not count;
// each adds a message to lines, which keeps what it already held.
bool anyServerConfigured(std::vector<std::string>& lines, HKEY machineRoot, HKEY userRoot, const std::wstring& subkey) {
    bool configured = false;
    for (const HKEY root : {machineRoot, userRoot}) {
        // Once a subkey is found the other root's are not listed, but the loop goes on so that its
        // stray values are still reported.
        configured = configured || !readSubkeyNames(root, subkey).empty();
        for (const ShareValue& value : readShareValues(root, subkey))
            lines.push_back(placeOf(root, subkey) + " value \"" + toUtf8(value.name) +
                            "\": names no RDP server; left out (it belongs in a key named after the server)");
    }
    return configured;
}

}  // namespace qv::dm::client::win32
