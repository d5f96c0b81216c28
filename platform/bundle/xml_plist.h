#pragma once

// Reader of XML property lists (the Info.plist files installed under share/velk/ and launch
// job definitions). Stands in for Foundation's property-list deserialisation of the XML form;
// the binary form is not read. Bounded in size and nesting; never fetches a DTD or entity.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/plist_value.h"

namespace velk::platform {

inline constexpr size_t kMaxXmlPlistBytes = 8u << 20;
inline constexpr int kMaxXmlPlistDepth = 64;

// The one top-level value of the <plist> document in `bytes`, or nothing with `error` (when
// given) set to a short reason.
std::optional<PlistValue> read_xml_plist(std::string_view bytes, std::string* error = nullptr);

}  // namespace velk::platform
