/*
 * Turns the command line into settings by starting from the defaults in FilterOptions and applying
 * the arguments from left to right, so a repeated option keeps its last value. Parsing ends at the
 * first argument that is refused or asks for help, and the result then carries a message and no
 * options. Nothing here touches the file system: paths are only checked for a leading slash.
 */
#include "network-filter/options.h"

#include <charconv>

namespace velk::network_filter {
namespace {

constexpr char kUsage[] =
    "usage: velk-network-filter [--state-dir=PATH] [--socket=PATH] [--app=PATH]\n"
    "                           [--cgroup=PATH] [--pin-dir=PATH] [--no-bpf]\n"
    "                           [--poll-interval-ms=N]\n";

// Matches only the full name followed by '=': "--app=/opt/velk" gives "/opt/velk", while "--app"
// and "--apple=/x" do not match and leave `value` alone. An empty value still matches, so the
// caller must refuse it.
bool TakeValue(const std::string& argument, std::string_view name, std::string* value) {
  if (!argument.starts_with(name) || argument.size() <= name.size() ||
      argument[name.size()] != '=') {
    return false;
  }
  *value = argument.substr(name.size() + 1);
  return true;
}

}  // namespace

ParsedOptions ParseFilterOptions(const std::vector<std::string>& arguments) {
  FilterOptions options;
  for (const std::string& argument : arguments) {
    std::string value;
    if (argument == "--help" || argument == "-h") return {std::nullopt, kUsage};
    if (argument == "--no-bpf") {
      options.bpf = false;
    } else if (TakeValue(argument, "--state-dir", &value) ||
               TakeValue(argument, "--socket", &value) || TakeValue(argument, "--app", &value) ||
               TakeValue(argument, "--cgroup", &value) ||
               TakeValue(argument, "--pin-dir", &value)) {
      if (value.empty() || value[0] != '/') {
        return {std::nullopt, "velk-network-filter: " + argument + ": the path must be absolute\n"};
      }
      // None of these five names is a prefix of another, so exactly one line applies.
      if (argument.starts_with("--state-dir")) options.state_folder = value;
      if (argument.starts_with("--socket")) options.socket_path = value;
      if (argument.starts_with("--app")) options.app_executable = value;
      if (argument.starts_with("--cgroup")) options.cgroup_root = value;
      if (argument.starts_with("--pin-dir")) options.pin_dir = value;
    } else if (TakeValue(argument, "--poll-interval-ms", &value)) {
      std::int64_t ms = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      // from_chars stops at the first character that is no digit without reporting an error, so
      // the `end` test is what refuses "1x".
      if (error != std::errc() || end != value.data() + value.size() || ms < 10 || ms > 60000) {
        return {std::nullopt,
                "velk-network-filter: --poll-interval-ms takes 10 to 60000 milliseconds\n"};
      }
      options.poll_interval_ms = ms;
    } else {
      return {std::nullopt, "velk-network-filter: unknown argument " + argument + "\n" + kUsage};
    }
  }
  return {options, {}};
}

}  // namespace velk::network_filter
