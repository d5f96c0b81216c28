#pragma once

// The values of a property list (the dictionaries of launch job definitions and Info.plist
// files). Stands in for the Foundation property-list objects: a tree of texts, Booleans,
// integers, reals, dates, data, arrays and dictionaries with text keys.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velk::platform {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;

// A <date>: seconds since 1970-01-01T00:00:00Z.
struct PlistDate {
  int64_t unix_seconds = 0;
  bool operator==(const PlistDate&) const = default;
};

// Raw bytes of a <data> element.
struct PlistData {
  std::vector<uint8_t> bytes;
  bool operator==(const PlistData&) const = default;
};

struct PlistValue {
  // Integers beyond the signed 64-bit range are held saturated: every reader of integer keys
  // caps them far lower.
  std::variant<std::string, bool, int64_t, double, PlistDate, PlistData, PlistArray, PlistDict>
      value;

  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  const bool* as_bool() const { return std::get_if<bool>(&value); }
  const int64_t* as_integer() const { return std::get_if<int64_t>(&value); }
  const PlistArray* as_array() const { return std::get_if<PlistArray>(&value); }
  const PlistDict* as_dict() const { return std::get_if<PlistDict>(&value); }

  bool operator==(const PlistValue&) const = default;
};

}  // namespace velk::platform
