/*
 * Lets tests check how long registry handles live. openKey and createKey pass the inner result to
 * wrap, which puts a successful key into a Key object; its constructor raises openKeys and its
 * destructor lowers it. The counting registry must outlive the keys it returns, as they hold a
 * reference back to it.
 */
#pragma once
// A registry that passes every call to another one and counts the keys it
// opened that are still open, and the opens it was asked for.

#include <memory>

#include "support/platform/Registry.h"

namespace qv::test {

class CountingRegistry : public platform::Registry {
public:
    explicit CountingRegistry(platform::Registry& inner) : inner_(inner) {}

    int openKeys = 0;
    // Rises for openKey and createKey alike, before the result is known, so failed calls count
    // too.
    int opens = 0;

    platform::KeyResult openKey(platform::RootKey root, const platform::RegName& path,
                                platform::KeyAccess access) override {
        ++opens;
        return wrap(inner_.openKey(root, path, access));
    }
    platform::KeyResult createKey(platform::RootKey root, const platform::RegName& path) override {
        ++opens;
        return wrap(inner_.createKey(root, path));
    }

private:
    class Key : public platform::RegistryKey {
    public:
        Key(CountingRegistry& owner, std::unique_ptr<platform::RegistryKey> inner)
            : owner_(owner), inner_(std::move(inner)) {
            ++owner_.openKeys;
        }
        ~Key() override { --owner_.openKeys; }
        // A copy would lower openKeys twice for a single rise.
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;

        platform::RegError queryValue(const platform::RegName& name, platform::ValueType* type, std::byte* data,
                                      std::uint32_t* size) override {
            return inner_->queryValue(name, type, data, size);
        }
        platform::RegError setValue(const platform::RegName& name, platform::ValueType type,
                                    std::span<const std::byte> data) override {
            return inner_->setValue(name, type, data);
        }
        platform::RegError deleteValue(const platform::RegName& name) override { return inner_->deleteValue(name); }

    private:
        CountingRegistry& owner_;
        std::unique_ptr<platform::RegistryKey> inner_;
    };

    platform::KeyResult wrap(platform::KeyResult key) {
        // An error goes back unchanged and leaves openKeys alone.
        if (!key) return key;
        return std::make_unique<Key>(*this, std::move(key).value());
    }

    // Not owned: the inner registry must outlive this one.
    platform::Registry& inner_;
};

}  // namespace qv::test
