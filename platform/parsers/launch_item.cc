/*
 * Reads a launchd job dictionary into a LaunchItemDefinition, key by key. A missing key or a value
 * of the wrong type never fails the whole read: the field keeps its default. The small helpers
 * combine lookup, type check and trimming so that from_plist holds only the rules for each key.
 */
#include "platform/parsers/launch_item.h"

#include <limits>

#include "platform/parsers/text_lines.h"

namespace velk::platform {
namespace {

const PlistValue* find(const PlistDict& plist, const char* key) {
  auto it = plist.find(key);
  return it == plist.end() ? nullptr : &it->second;
}

// The trimmed text when `value` is a text that is not blank.
std::optional<std::string> non_blank_text(const PlistValue* value) {
  if (!value || !value->as_string()) return std::nullopt;
  std::string_view trimmed = trim_blanks(*value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Only a real boolean counts; an integer 1 gives false.
bool boolean_or_false(const PlistValue* value) {
  return value && value->as_bool() && *value->as_bool();
}

}  // namespace

LaunchItemDefinition LaunchItemDefinition::from_plist(const PlistDict& plist) {
  LaunchItemDefinition item;
  item.label = non_blank_text(find(plist, "Label"));

  item.program_path = non_blank_text(find(plist, "Program"));
  // Also reached when Program is blank or not a text. Only the first argument is tried, so a blank
  // one leaves the path unset.
  if (!item.program_path) {
    const PlistValue* arguments = find(plist, "ProgramArguments");
    if (arguments && arguments->as_array() && !arguments->as_array()->empty()) {
      item.program_path = non_blank_text(&arguments->as_array()->front());
    }
  }

  if (const PlistValue* keep_alive = find(plist, "KeepAlive")) {
    if (keep_alive->as_bool()) {
      item.keep_alive = *keep_alive->as_bool();
    } else if (keep_alive->as_dict()) {
      // A dictionary of conditions means the job is kept alive under some of them.
      item.keep_alive = !keep_alive->as_dict()->empty();
    }
  }

  if (const PlistValue* interval = find(plist, "StartInterval")) {
    if (interval->as_integer() && *interval->as_integer() >= 1) {
      // Compared in 64 bits before narrowing, so 5000000000 becomes 4294967295 instead of
      // wrapping.
      constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
      item.start_interval_seconds =
          static_cast<uint32_t>(*interval->as_integer() > kMax ? kMax : *interval->as_integer());
    }
  }

  item.run_at_load = boolean_or_false(find(plist, "RunAtLoad"));
  item.disabled = boolean_or_false(find(plist, "Disabled"));
  // Presence alone decides, whatever the value's type.
  item.has_calendar_schedule = find(plist, "StartCalendarInterval") != nullptr;
  return item;
}

}  // namespace velk::platform
