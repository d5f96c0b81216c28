/*
 * Looks up the methods of an interface by selector or by the 32-bit digest that travels in a
 * frame, computed once for each method at construction.
 */
#include "platform/ipc/interface.h"

namespace velk::platform::ipc {

Interface::Interface(std::string name, std::vector<MethodSpec> methods)
    : name_(std::move(name)), methods_(std::move(methods)) {
  wire_.reserve(methods_.size());
  for (const auto& method : methods_) wire_.push_back(wire_selector(method));
}

const MethodSpec* Interface::find(std::string_view selector) const {
  for (const auto& method : methods_) {
    if (method.selector == selector) return &method;
  }
  return nullptr;
}

const MethodSpec* Interface::find_wire(uint32_t wire_selector) const {
  // wire_ and methods_ share their indexes; if two digests were equal, the first method would win.
  for (size_t i = 0; i < wire_.size(); ++i) {
    if (wire_[i] == wire_selector) return &methods_[i];
  }
  return nullptr;
}

uint32_t Interface::wire_selector(const MethodSpec& method) {
  // A method "ping" taking data and answering an integer gives "ping|1|0|2"; made one-way it gives
  // "ping|1|1|0", whatever its reply field says.
  std::string text = method.selector;
  text += '|';
  text += std::to_string(static_cast<int>(method.argument));
  text += method.one_way ? "|1|" : "|0|";
  text += std::to_string(static_cast<int>(method.one_way ? ValueType::kNone : method.reply));
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace velk::platform::ipc
