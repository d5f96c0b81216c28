#pragma once

// The outcome of one operation of the core client: a value or the error that ended it.

#include <utility>
#include <variant>

#include "app/client/core_error.h"

namespace velk::app {

// The value of an operation that gives nothing back but success.
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(ClientError error) : state_(std::in_place_index<1>, std::move(error)) {}
  Result(VelkCoreClientError error) : Result(ClientError(std::move(error))) {}
  Result(CoreFailure error) : Result(ClientError(std::move(error))) {}
  Result(PlatformError error) : Result(ClientError(std::move(error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Only when !ok().
  const ClientError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ClientError> state_;
};

}  // namespace velk::app
