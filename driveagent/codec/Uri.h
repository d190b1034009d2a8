#pragma once
// The URI of a remote resource (smb://host/share) with the accessors the
// providers use; positions are UTF-16 code units, case is left as received.

#include <string>

namespace qv::dm {

class Uri {
public:
    Uri() = default;
    explicit Uri(std::u16string text) : text_(std::move(text)) {}

    const std::u16string& text() const { return text_; }
    // The characters before the first ':', empty when there is none.
    std::u16string scheme() const;
    // Between "//" and the next '/'; empty when no '/' follows the host.
    std::u16string host() const;
    // After the '/' that ends the host, up to a '?'; the whole text when no such '/' exists.
    std::u16string file() const;

private:
    std::u16string text_;
};

}  // namespace qv::dm
