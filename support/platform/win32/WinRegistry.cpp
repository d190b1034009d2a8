// The registry on Windows is the system's own (advapi32): keys, value types
// and error codes are those the seam is modelled on.

#include <windows.h>

#include "support/platform/Registry.h"
#include "support/platform/win32/WideText.h"

namespace qv::platform {

namespace {

HKEY rootHandle(RootKey root) {
    switch (root) {
        case RootKey::LocalMachine: return HKEY_LOCAL_MACHINE;
    }
    // Reached only by a value outside the enumeration.
    return HKEY_LOCAL_MACHINE;
}

// Owns one open key handle and closes it when destroyed; copying is barred because two owners
// would close the same handle.
class WinRegistryKey final : public RegistryKey {
public:
    explicit WinRegistryKey(HKEY key) : key_(key) {}
    ~WinRegistryKey() override { RegCloseKey(key_); }
    WinRegistryKey(const WinRegistryKey&) = delete;
    WinRegistryKey& operator=(const WinRegistryKey&) = delete;

    // On entry *size is the room in data, on return the value's size in bytes. A null data with a
    // size asks for the size alone.
    RegError queryValue(const RegName& name, ValueType* type, std::byte* data, std::uint32_t* size) override {
        DWORD storedType = 0;
        DWORD bytes = size ? *size : 0;
        const LSTATUS rc = RegQueryValueExW(key_, win32::wide(name.view()).c_str(), nullptr, &storedType,
                                            reinterpret_cast<BYTE*>(data), size ? &bytes : nullptr);
        // ERROR_MORE_DATA also fills type and size, so the caller can retry with enough room: 4
        // bytes offered for a 10-byte value give that error and *size 10. After other errors both
        // outputs keep what they held.
        if (type && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) *type = storedType;
        if (size && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) *size = bytes;
        return static_cast<RegError>(rc);
    }

    // An existing value of that name is replaced, its type included.
    RegError setValue(const RegName& name, ValueType type, std::span<const std::byte> data) override {
        return static_cast<RegError>(RegSetValueExW(key_, win32::wide(name.view()).c_str(), 0, type,
                                                    reinterpret_cast<const BYTE*>(data.data()),
                                                    static_cast<DWORD>(data.size())));
    }

    RegError deleteValue(const RegName& name) override {
        return static_cast<RegError>(RegDeleteValueW(key_, win32::wide(name.view()).c_str()));
    }

private:
    HKEY key_;
};

class WinRegistry final : public Registry {
public:
    // Fails when the key does not exist; createKey is the call that makes one.
    KeyResult openKey(RootKey root, const RegName& path, KeyAccess access) override {
        HKEY key = nullptr;
        // Any access other than Read asks for KEY_ALL_ACCESS, which the system may refuse to an
        // ordinary user under HKEY_LOCAL_MACHINE.
        const LSTATUS rc = RegOpenKeyExW(rootHandle(root), win32::wide(path.view()).c_str(), 0,
                                         access == KeyAccess::Read ? KEY_READ : KEY_ALL_ACCESS, &key);
        if (rc != ERROR_SUCCESS) return Unexpected(static_cast<RegError>(rc));
        return std::unique_ptr<RegistryKey>(std::make_unique<WinRegistryKey>(key));
    }

    // Opens the key if it is already there, otherwise creates it along with missing parents. The
    // null disposition argument means the caller is not told which happened.
    KeyResult createKey(RootKey root, const RegName& path) override {
        HKEY key = nullptr;
        const LSTATUS rc = RegCreateKeyExW(rootHandle(root), win32::wide(path.view()).c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return Unexpected(static_cast<RegError>(rc));
        return std::unique_ptr<RegistryKey>(std::make_unique<WinRegistryKey>(key));
    }
};

}  // namespace

// One stateless object, made on the first call and shared by all callers.
Registry& systemRegistry() {
    static WinRegistry registry;
    return registry;
}

}  // namespace qv::platform
