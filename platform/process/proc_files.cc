/*
 * Turns text from /proc into values and opens nothing itself: a caller hands in the text and gets
 * an empty optional when a needed part is absent or malformed. The parsers cut views out of that
 * text, by line or by blanks, and convert them through number(). Those views are valid only as
 * long as the caller's text, so the process name is copied into its own string.
 */
#include "platform/process/proc_files.h"

#include <charconv>
#include <limits>
#include <vector>

namespace velk::platform {
namespace {

// from_chars skips no leading blanks and, for an unsigned T, takes no minus sign. Comparing its
// end pointer with the text's end rejects leftovers, so "12ab" fails instead of giving 12; a value
// too large for T fails through the error code.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

// The value part of the first line "<key>:..." in `text`.
std::optional<std::string_view> line_value(std::string_view text, std::string_view key) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The size test keeps line[key.size()] inside the line, and the colon test stops "Uid" from
    // matching "Uidx:".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return line.substr(key.size() + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const size_t open = text.find(" (");
  const size_t close = text.rfind(')');
  // In "5 () Z" open is 1 and close is 3, just open + 2: an empty name. A smaller close would make
  // the name's length wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return std::nullopt;
  }
  ProcStat stat;
  auto pid = number<int32_t>(text.substr(0, open));
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  stat.name = std::string(text.substr(open + 2, close - open - 2));
  // Fields after the name, counted from field 3 (state).
  std::vector<std::string_view> fields = split_blanks(text.substr(close + 1));
  // fields[n] is field n + 3 of the line, so the start time, field 22, is fields[19].
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  auto ppid = number<int32_t>(fields[1]);
  auto group = number<int32_t>(fields[2]);
  auto session = number<int32_t>(fields[3]);
  auto start = number<uint64_t>(fields[19]);
  if (!ppid || !group || !session || !start) return std::nullopt;
  stat.ppid = *ppid;
  stat.process_group = *group;
  stat.session = *session;
  stat.start_time_ticks = *start;
  return stat;
}

std::optional<ProcStatusIds> parse_proc_status_ids(std::string_view text) {
  auto uid_line = line_value(text, "Uid");
  auto gid_line = line_value(text, "Gid");
  if (!uid_line || !gid_line) return std::nullopt;
  std::vector<std::string_view> uids = split_blanks(*uid_line);
  std::vector<std::string_view> gids = split_blanks(*gid_line);
  if (uids.size() < 3 || gids.size() < 3) return std::nullopt;
  ProcStatusIds ids;
  uint32_t* targets[] = {&ids.real_uid, &ids.effective_uid, &ids.saved_uid,
                         &ids.real_gid, &ids.effective_gid, &ids.saved_gid};
  // Same order as targets, since the loop pairs them by index. A fourth id on a line is not read.
  std::string_view sources[] = {uids[0], uids[1], uids[2], gids[0], gids[1], gids[2]};
  for (size_t i = 0; i < 6; ++i) {
    auto value = number<uint32_t>(sources[i]);
    if (!value) return std::nullopt;
    *targets[i] = *value;
  }
  return ids;
}

std::optional<int64_t> parse_boot_time(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with("btime ")) return number<int64_t>(line.substr(6));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> parse_socket_link(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  // The link has at least 9 characters here, so the length cannot wrap: "socket:[12345]" has 14,
  // less 8 and 1 leaves 5 digits.
  return number<uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

}  // namespace velk::platform
