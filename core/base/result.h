#pragma once

// The core's one result type. Inside the core nothing throws across a component; fallible
// operations return a Result<T, E> (a value or a failure) or a Status<E> (success or a
// failure), and callers test ok() before reading value() or error().
//
// Success costs nothing beyond the value: a failure that is larger than a pointer (the
// core's Error with its two texts, a decode error with its field path) lives out of line
// behind one pointer that is null on success, so a Status is one pointer wide and a
// Result<T> is about the size of T. A failure as small as a pointer (an error kind) is kept
// in place.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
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

namespace result_detail {

template <class E>
inline constexpr bool kInline = std::is_trivially_copyable_v<E> && sizeof(E) <= sizeof(void*);

// A failure kept out of line. Null only after it has been moved from or in a successful
// Status; copies are deep, so a copied result never shares its failure.
template <class E>
class ErrorBox {
 public:
  ErrorBox() = default;
  explicit ErrorBox(E error) : error_(std::make_unique<E>(std::move(error))) {}
  ErrorBox(const ErrorBox& other)
      : error_(other.error_ ? std::make_unique<E>(*other.error_) : nullptr) {}
  ErrorBox(ErrorBox&&) noexcept = default;
  ErrorBox& operator=(const ErrorBox& other) {
    if (this != &other) error_ = other.error_ ? std::make_unique<E>(*other.error_) : nullptr;
    return *this;
  }
  ErrorBox& operator=(ErrorBox&&) noexcept = default;

  bool empty() const { return error_ == nullptr; }
  E& get() { return *error_; }
  const E& get() const { return *error_; }

 private:
  std::unique_ptr<E> error_;
};

// A small failure kept in place, with the same face as the box.
template <class E>
class ErrorInPlace {
 public:
  ErrorInPlace() = default;
  explicit ErrorInPlace(E error) : error_(std::move(error)) {}

  bool empty() const { return !error_.has_value(); }
  E& get() { return *error_; }
  const E& get() const { return *error_; }

 private:
  std::optional<E> error_;
};

template <class E>
using ErrorSlot = std::conditional_t<kInline<E>, ErrorInPlace<E>, ErrorBox<E>>;

}  // namespace result_detail

// A value or a failure. E is the core's Error unless a caller needs more from a failure
// than a code and a message (the codec's decode error with its kind and field path, an AI
// error kind).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error)                                        // NOLINT(google-explicit-constructor)
      : v_(std::in_place_index<1>, result_detail::ErrorSlot<E>(std::move(error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(v_).get(); }
  E&& error() && { return std::move(std::get<1>(v_).get()); }

 private:
  std::variant<T, result_detail::ErrorSlot<E>> v_;
};

// Success or a failure, for operations with no value.
template <class E>
class [[nodiscard]] BasicStatus {
 public:
  BasicStatus() = default;
  BasicStatus(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  static BasicStatus Ok() { return BasicStatus(); }

  bool ok() const { return error_.empty(); }
  explicit operator bool() const { return ok(); }
  // On success, an empty failure (as the Status of old gave), never a dangling reference.
  const E& error() const {
    static const E kNone{};
    return error_.empty() ? kNone : error_.get();
  }

 private:
  result_detail::ErrorSlot<E> error_;
};

using Status = BasicStatus<Error>;

}  // namespace velk

// Propagates a failed Status or Result out of the calling function.
#define VELK_RETURN_IF_ERROR(expr)                       \
  do {                                                   \
    auto&& velk_status_ = (expr);                        \
    if (!velk_status_.ok()) return velk_status_.error(); \
  } while (0)
