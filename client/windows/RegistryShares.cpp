#include "client/windows/RegistryShares.h"

#include "support/platform/win32/WideText.h"

namespace qv::dm::client::win32 {

namespace {

class OpenKey {
public:
    OpenKey(HKEY root, const std::wstring& subkey) {
        if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) key_ = nullptr;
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

std::u16string expanded(const std::wstring& text) {
    const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return std::u16string(text.begin(), text.end());
    std::wstring out(size, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    out.resize(written == 0 || written > size ? 0 : written - 1);
    return std::u16string(out.begin(), out.end());
}

std::wstring placeOf(HKEY root, const std::wstring& subkey) {
    if (root == HKEY_LOCAL_MACHINE) return L"HKLM\\" + subkey;
    if (root == HKEY_CURRENT_USER) return L"HKCU\\" + subkey;
    return subkey;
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
    std::wstring name(longestName + 1, L'\0');
    std::vector<BYTE> data(longestData + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        // A value written since the key was measured may be longer: it is left out, as is a value gone since.
        if (::RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS)
            continue;
        ShareValue value;
        value.name.assign(name.begin(), name.begin() + nameLength);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), dataSize / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            value.text = type == REG_EXPAND_SZ ? expanded(text) : std::u16string(text.begin(), text.end());
        }
        values.push_back(std::move(value));
    }
    return values;
}

ShareSettings readConfiguredShares(HKEY machineRoot, HKEY userRoot, const std::wstring& subkey) {
    const auto machine = readShareValues(machineRoot, subkey);
    const auto user = readShareValues(userRoot, subkey);
    return readShareSettings(machine, qv::platform::win32::utf8(placeOf(machineRoot, subkey)), user,
                             qv::platform::win32::utf8(placeOf(userRoot, subkey)));
}

}  // namespace qv::dm::client::win32
