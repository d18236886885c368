// Errors are values: a Result holds either the value or the error: its text,
// which the caller passes on unchanged, and for a failed system call the
// system's error number beside it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tw {

struct Error {
    std::string text;
    int os_code = 0;  // the system's error number; 0 when not from the system
};

inline Error fail(std::string text, int os_code = 0) { return Error{std::move(text), os_code}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    int os_code() const { return std::get<1>(v_).os_code; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), os_code_(error.os_code), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    int os_code() const { return os_code_; }
    Error take_error() && { return Error{std::move(error_), os_code_}; }

private:
    std::string error_;
    int os_code_ = 0;
    bool failed_ = false;
};

}  // namespace tw
