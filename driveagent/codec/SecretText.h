#pragma once
// Text that holds a secret (a password): overwritten in place, by writes the
// optimiser may not drop, before its memory is released or handed on. It
// moves but never copies, so no stray copy outlives it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dm {

template <typename Char>
class BasicSecretText {
public:
    BasicSecretText() = default;
    // Takes the text over and wipes whatever its source still holds.
    explicit BasicSecretText(std::basic_string<Char>&& text) : text_(std::move(text)) { wipe(text); }
    ~BasicSecretText() { wipe(text_); }
    BasicSecretText(BasicSecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    BasicSecretText& operator=(BasicSecretText&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            wipe(other.text_);
        }
        return *this;
    }
    BasicSecretText(const BasicSecretText&) = delete;
    BasicSecretText& operator=(const BasicSecretText&) = delete;

    std::basic_string_view<Char> view() const { return text_; }
    const Char* c_str() const { return text_.c_str(); }

private:
    // Every character of the storage, unused capacity included: a short text
    // lives inside the string object and stays there after a move.
    static void wipe(std::basic_string<Char>& text) noexcept {
        text.resize(text.capacity());  // within the capacity: never allocates
        volatile Char* p = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) p[i] = Char();
        text.clear();
    }

    std::basic_string<Char> text_;
};

// Overwrites bytes that held a secret (an encoded frame with credentials), unused capacity included.
inline void wipeBytes(std::vector<std::uint8_t>& bytes) noexcept {
    bytes.resize(bytes.capacity());  // within the capacity: never allocates
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

using SecretText = BasicSecretText<char16_t>;
// The UTF-8 form that the system's calls take.
using SecretUtf8 = BasicSecretText<char>;

}  // namespace qv::dm
