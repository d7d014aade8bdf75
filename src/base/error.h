#pragma once
// Errors travel as values between subsystems: an operation returns its result
// beside an error, and the handler that called it logs and answers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velund {

struct Error {
    std::string text;
    // The error this one was built from, when a caller adds context
    // (for example a refused recipient around the SMTP reply).
    std::shared_ptr<const Error> wrapped;

    Error() = default;
    explicit Error(std::string t) : text(std::move(t)) {}
    Error(std::string t, Error inner) : text(std::move(t)), wrapped(std::make_shared<const Error>(std::move(inner))) {}
};

// No value means success.
using MaybeError = std::optional<Error>;

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace velund
