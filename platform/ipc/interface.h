#pragma once

// An interface both sides of a connection declare identically: its methods, each with one
// argument type and either no reply (one-way) or one reply value. A method travels as a
// digest of its selector and types, so two sides that declare a method differently never
// reach each other's code with the wrong arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/frame.h"

namespace velk::platform::ipc {

struct MethodSpec {
  std::string selector;
  ValueType argument = ValueType::kNone;
  bool one_way = false;
  ValueType reply = ValueType::kNone;  // only for methods with a reply
};

class Interface {
 public:
  Interface() = default;
  Interface(std::string name, std::vector<MethodSpec> methods);

  const std::string& name() const { return name_; }
  const std::vector<MethodSpec>& methods() const { return methods_; }
  bool empty() const { return name_.empty(); }

  const MethodSpec* find(std::string_view selector) const;
  const MethodSpec* find_wire(uint32_t wire_selector) const;

  // FNV-1a of "selector|argument|one-way|reply".
  static uint32_t wire_selector(const MethodSpec& method);

 private:
  std::string name_;
  std::vector<MethodSpec> methods_;
  std::vector<uint32_t> wire_;
};

}  // namespace velk::platform::ipc
