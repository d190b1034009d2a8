#pragma once
// The one way code in this tree says "a value, or why there is none": a
// result that holds either a T or an error E. Absence without a reason is
// std::optional; a failure with nothing to return is Expected<void, E>.

#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

// Wraps an error so that Expected<T, E> can be built from it even when T and
// E are the same type: `return Unexpected(ErrorAccessDenied);`.
template <typename E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <typename T, typename E>
class [[nodiscard]] Expected {
public:
    template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename G>
    Expected(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Only when hasValue(); anything else is a programming error.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    template <typename U>
    T valueOr(U&& fallback) const& {
        return hasValue() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    T valueOr(U&& fallback) && {
        return hasValue() ? std::move(value()) : static_cast<T>(std::forward<U>(fallback));
    }

    // Only when !hasValue().
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <typename G>
    Expected(Unexpected<G> error) : error_(std::move(error).error()), failed_(true) {}

    bool hasValue() const { return !failed_; }
    explicit operator bool() const { return hasValue(); }
    // Only when !hasValue().
    const E& error() const { return error_; }

private:
    E error_{};
    bool failed_ = false;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

}  // namespace qv
