#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velk {

// A failure inside the core: a dotted lower-case code ("schema.too_large") and a
// human-readable message. At the boundary it becomes "code: message".
struct Error {
  std::string code;
  std::string message;

  std::string text() const { return code + ": " + message; }
  friend bool operator==(const Error&, const Error&) = default;
};

inline Error make_error(std::string code, std::string message) {
  return Error{std::move(code), std::move(message)};
}

// A value or an Error. Inside the core nothing throws across a component; fallible
// operations return a Result and callers test ok() before reading value().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation with no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)

  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace velk

// Propagates a failed Status or Result out of the calling function.
#define VELK_RETURN_IF_ERROR(expr)              \
  do {                                          \
    auto&& velk_status_ = (expr);               \
    if (!velk_status_.ok()) return velk_status_.error(); \
  } while (0)
