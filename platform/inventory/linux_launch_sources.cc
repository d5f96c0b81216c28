/*
 * Turns the text of systemd units, desktop entries and crontabs into launch item definitions,
 * without touching the file system. Units and desktop entries go through parse_ini first, and the
 * service, timer and autostart functions read the resulting sections; crontab_jobs splits its text
 * by itself. For a timer the caller first asks timer_service_name which service to load, then
 * passes that service's sections, or null, to timer_unit_definition. Programs are cut out of
 * command lines by command_program. Input that cannot be understood leads to an absent value or a
 * skipped line, and no state is kept between calls.
 */
#include "platform/inventory/linux_launch_sources.h"

#include <array>
#include <limits>

#include "platform/inventory/listing_lines.h"
#include "platform/parsers/text_lines.h"

namespace velk::inventory {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The pointer leads into `file`, so it is good for as long as that map lives unchanged. Null means
// an absent section or key, as distinct from a key with an empty value.
const std::vector<std::string>* values(const IniSections& file, std::string_view section,
                                       std::string_view key) {
  auto s = file.find(std::string(section));
  if (s == file.end()) return nullptr;
  auto k = s->second.find(std::string(key));
  if (k == s->second.end()) return nullptr;
  return &k->second;
}

// The effective value of a key: systemd and desktop entries both let the last one win.
std::optional<std::string> last_value(const IniSections& file, std::string_view section,
                                      std::string_view key) {
  const std::vector<std::string>* all = values(file, section, key);
  if (all == nullptr || all->empty()) return std::nullopt;
  return all->back();
}

// True when any value of the key lists at least one word (an empty assignment resets the
// list in systemd, so only what follows the last empty one counts).
bool has_listed_words(const IniSections& file, std::string_view section, std::string_view key) {
  const std::vector<std::string>* all = values(file, section, key);
  if (all == nullptr) return false;
  bool listed = false;
  // Each round overwrites the result, so the last value decides: "WantedBy=a.target" followed by
  // "WantedBy=" gives false.
  for (const std::string& value : *all) listed = !trim_ascii_space(value).empty();
  return listed;
}

// The match is exact and case-sensitive, so "True" gives the fallback, as a missing key does.
// Callers choose the fallback per key: false for Hidden, true for X-GNOME-Autostart-enabled.
bool parse_bool_text(std::string_view text, bool fallback) {
  text = trim_ascii_space(text);
  for (std::string_view yes : {"1", "yes", "true", "on", "y", "t"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "no", "false", "off", "n", "f"}) {
    if (text == no) return false;
  }
  return fallback;
}

uint32_t saturate_u32(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Seconds per unit name of a systemd time span, in micro-seconds to keep sub-second units.
std::optional<uint64_t> unit_microseconds(std::string_view unit) {
  struct Unit {
    std::string_view name;
    uint64_t micros;
  };
  // "m" is minutes and "M" is months, so case matters. A month is 30.4375 days and a year 365.25
  // days. Nanoseconds are below the resolution and count as 0, which the overflow check in
  // systemd_time_span_seconds must not divide by.
  static constexpr Unit kUnits[] = {
      {"", 1'000'000},
      {"s", 1'000'000},
      {"sec", 1'000'000},
      {"second", 1'000'000},
      {"seconds", 1'000'000},
      {"us", 1},
      {"usec", 1},
      {"ms", 1'000},
      {"msec", 1'000},
      {"m", 60'000'000},
      {"min", 60'000'000},
      {"minute", 60'000'000},
      {"minutes", 60'000'000},
      {"h", 3'600'000'000},
      {"hr", 3'600'000'000},
      {"hour", 3'600'000'000},
      {"hours", 3'600'000'000},
      {"d", 86'400'000'000},
      {"day", 86'400'000'000},
      {"days", 86'400'000'000},
      {"w", 604'800'000'000},
      {"week", 604'800'000'000},
      {"weeks", 604'800'000'000},
      {"M", 2'629'800'000'000},
      {"month", 2'629'800'000'000},
      {"months", 2'629'800'000'000},
      {"y", 31'557'600'000'000},
      {"year", 31'557'600'000'000},
      {"years", 31'557'600'000'000},
      {"ns", 0},
      {"nsec", 0},
  };
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.micros;
  }
  return std::nullopt;
}

}  // namespace

IniSections parse_ini(std::string_view text, bool backslash_continuation) {
  IniSections out;
  std::string section;
  std::string pending;  // a line continued with a backslash
  for (std::string_view raw : listing_lines(text)) {
    std::string_view line = trim_ascii_space(raw);
    if (pending.empty() && (line.empty() || line[0] == '#' || line[0] == ';')) continue;
    // A comment between continued lines is dropped without ending the continuation. An empty line
    // there does end it, since it falls through to the join below.
    if (!pending.empty() && (line.starts_with("#") || line.starts_with(";"))) continue;
    std::string joined;
    if (backslash_continuation && line.ends_with("\\")) {
      pending.append(line.substr(0, line.size() - 1));
      pending.push_back(' ');
      continue;
    }
    if (!pending.empty()) {
      // `joined` is declared outside this block because `line` is a view into it for the rest of
      // the round.
      joined = std::move(pending);
      pending.clear();
      joined.append(line);
      line = joined;
    }
    if (line.starts_with("[")) {
      if (line.ends_with("]") && line.size() >= 2) {
        section = std::string(line.substr(1, line.size() - 2));
        // Creates the section even if no key follows, so autostart_definition can tell an empty
        // [Desktop Entry] from a missing one. A section that appears twice is merged.
        out[section];
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) continue;
    std::string key(trim_ascii_space(line.substr(0, eq)));
    if (key.empty()) continue;
    out[section][key].emplace_back(trim_ascii_space(line.substr(eq + 1)));
  }
  return out;
}

std::optional<std::string> command_program(std::string_view command_line, bool systemd_prefixes) {
  std::string_view line = trim_ascii_space(command_line);
  if (systemd_prefixes) {
    // Takes off prefixes in any number and order: "@-+/usr/bin/tool" becomes "/usr/bin/tool", and
    // a lone "-" leaves an empty line and so no program.
    while (!line.empty() && std::string_view("@-:+!|").find(line[0]) != std::string_view::npos) {
      line.remove_prefix(1);
    }
  }
  std::string word;
  // The open quote character, or 0 outside quotes. While it is set, blanks belong to the word, so
  // a quoted /opt/My App/run stays whole. A backslash takes the next character as it is, in and
  // out of quotes.
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size()) {
        word.push_back(line[++i]);
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (is_space(c)) break;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
    } else {
      word.push_back(c);
    }
  }
  if (word.empty()) return std::nullopt;
  return word;
}

// Adds up number and unit pairs: "1h 30min" is 3,600,000,000 + 1,800,000,000 microseconds, which
// gives 5400 seconds. One bad pair makes the whole text nothing.
std::optional<uint32_t> systemd_time_span_seconds(std::string_view text) {
  text = trim_ascii_space(text);
  if (text.empty()) return std::nullopt;
  uint64_t total_micros = 0;
  size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size()) break;
    uint64_t number = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Saturates: a span beyond the cap is capped anyway.
      number = number > (UINT64_MAX - 9) / 10 ? UINT64_MAX : number * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t unit_start = i;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == 'M')) ++i;
    std::optional<uint64_t> micros = unit_microseconds(text.substr(unit_start, i - unit_start));
    if (!micros) return std::nullopt;
    // Both the product and the sum stop at the 64-bit maximum instead of wrapping round to a small
    // span. "99999999999y" overflows here and ends as 4,294,967,295 seconds.
    const uint64_t part =
        *micros != 0 && number > UINT64_MAX / *micros ? UINT64_MAX : number * *micros;
    total_micros = part > UINT64_MAX - total_micros ? UINT64_MAX : total_micros + part;
    any = true;
  }
  if (!any) return std::nullopt;
  // Rounds down, so "1500ms" is 1 second, while "500ms" becomes 0 and counts as nothing.
  const uint64_t seconds = total_micros / 1'000'000;
  if (seconds < 1) return std::nullopt;
  return saturate_u32(seconds);
}

LaunchItemDefinition service_unit_definition(std::string_view unit_name, const IniSections& unit) {
  LaunchItemDefinition d;
  if (!unit_name.empty()) d.label = std::string(unit_name);
  if (auto exec = last_value(unit, "Service", "ExecStart")) {
    d.program_path = command_program(*exec, true);
  }
  d.run_at_load = has_listed_words(unit, "Install", "WantedBy") ||
                  has_listed_words(unit, "Install", "RequiredBy") ||
                  has_listed_words(unit, "Install", "UpheldBy");
  if (auto restart = last_value(unit, "Service", "Restart")) {
    const std::string_view policy = trim_ascii_space(*restart);
    d.keep_alive = !policy.empty() && policy != "no";
  }
  return d;
}

std::string timer_service_name(std::string_view timer_name, const IniSections& timer) {
  if (auto unit = last_value(timer, "Timer", "Unit"); unit && !unit->empty()) return *unit;
  std::string name(timer_name);
  if (name.ends_with(".timer")) name.resize(name.size() - 6);
  return name + ".service";
}

LaunchItemDefinition timer_unit_definition(std::string_view unit_name, const IniSections& timer,
                                           const IniSections* service) {
  LaunchItemDefinition d;
  // Starts from the service to take over its program; the lines below then replace what belongs to
  // the timer. Without a service the program stays unset.
  if (service != nullptr) d = service_unit_definition(unit_name, *service);
  d.label = unit_name.empty() ? std::nullopt : std::optional<std::string>(unit_name);
  // The service runs when the timer fires, not at load on its own account.
  d.run_at_load = false;
  d.keep_alive = false;
  d.start_interval_seconds.reset();
  for (std::string_view key :
       {"OnUnitActiveSec", "OnUnitInactiveSec", "OnBootSec", "OnStartupSec", "OnActiveSec"}) {
    const std::vector<std::string>* all = values(timer, "Timer", key);
    if (all == nullptr) continue;
    for (const std::string& value : *all) {
      std::optional<uint32_t> seconds = systemd_time_span_seconds(value);
      if (!seconds) continue;
      // The repeating triggers set the interval; the shortest one is how often it runs.
      const bool repeating = key == "OnUnitActiveSec" || key == "OnUnitInactiveSec";
      // OnBootSec, OnStartupSec and OnActiveSec count from one fixed moment, so they say nothing
      // about how often the job runs. With OnBootSec=1min, OnUnitActiveSec=5min and
      // OnUnitActiveSec=2min the interval is 120, not 60.
      if (!repeating) continue;
      if (!d.start_interval_seconds || *seconds < *d.start_interval_seconds) {
        d.start_interval_seconds = seconds;
      }
    }
  }
  d.has_calendar_schedule = has_listed_words(timer, "Timer", "OnCalendar");
  return d;
}

std::optional<LaunchItemDefinition> autostart_definition(std::string_view desktop_id,
                                                         const IniSections& entry) {
  constexpr std::string_view kGroup = "Desktop Entry";
  if (entry.find(std::string(kGroup)) == entry.end()) return std::nullopt;
  if (auto type = last_value(entry, kGroup, "Type"); type && *type != "Application") {
    return std::nullopt;
  }
  LaunchItemDefinition d;
  if (!desktop_id.empty()) d.label = std::string(desktop_id);
  if (auto exec = last_value(entry, kGroup, "Exec")) d.program_path = command_program(*exec, false);
  const bool hidden = parse_bool_text(last_value(entry, kGroup, "Hidden").value_or(""), false);
  const bool enabled =
      parse_bool_text(last_value(entry, kGroup, "X-GNOME-Autostart-enabled").value_or(""), true);
  // Either key can switch the entry off. It is still returned, with run_at_load set, so callers
  // must look at `disabled` as well.
  d.disabled = hidden || !enabled;
  d.run_at_load = true;
  return d;
}

std::vector<CrontabJob> crontab_jobs(std::string_view text, bool with_user_field) {
  std::vector<CrontabJob> jobs;
  uint32_t line_number = 0;
  size_t start = 0;
  // Splits by hand so that blank and comment lines count towards line_number. Text ending in a
  // newline gives one more, empty round, which is skipped.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line_number < UINT32_MAX) ++line_number;
    line = trim_ascii_space(line);
    if (line.empty() || line[0] == '#') continue;

    std::vector<std::string_view> words;
    size_t pos = 0;
    // Moves `pos` past the word it returns, so the calls below must follow the field order:
    // schedule, user, command.
    auto next_word = [&]() -> std::optional<std::string_view> {
      while (pos < line.size() && is_space(line[pos])) ++pos;
      if (pos == line.size()) return std::nullopt;
      const size_t word_start = pos;
      while (pos < line.size() && !is_space(line[pos])) ++pos;
      return line.substr(word_start, pos - word_start);
    };
    std::optional<std::string_view> first = next_word();
    if (!first) continue;
    // NAME=value assigns a variable (the name holds no blank before the "=").
    if (first->find('=') != std::string_view::npos && !first->starts_with("@") &&
        !first->starts_with("*") && !((*first)[0] >= '0' && (*first)[0] <= '9')) {
      continue;
    }
    LaunchItemDefinition d;
    if (first->starts_with("@")) {
      if (*first == "@reboot") {
        d.run_at_load = true;
      } else if (*first == "@yearly" || *first == "@annually" || *first == "@monthly" ||
                 *first == "@weekly" || *first == "@daily" || *first == "@midnight" ||
                 *first == "@hourly") {
        d.has_calendar_schedule = true;
        if (*first == "@hourly") d.start_interval_seconds = 3600;
      } else {
        continue;
      }
    } else {
      std::array<std::string_view, 5> fields{*first};
      bool complete = true;
      for (size_t i = 1; i < 5; ++i) {
        std::optional<std::string_view> w = next_word();
        if (!w) {
          complete = false;
          break;
        }
        fields[i] = *w;
      }
      // Fewer than five fields, as in "1 2 3", is no schedule. The contents of the fields are not
      // checked.
      if (!complete) continue;
      d.has_calendar_schedule = true;
      // Every minute, or every N minutes, with every other field "*": a plain interval.
      const bool rest_any =
          fields[1] == "*" && fields[2] == "*" && fields[3] == "*" && fields[4] == "*";
      if (rest_any && fields[0] == "*") {
        d.start_interval_seconds = 60;
      } else if (rest_any && fields[0].starts_with("*/")) {
        auto step = platform::parse_unsigned_decimal(fields[0].substr(2), 60);
        if (step && *step >= 1) d.start_interval_seconds = static_cast<uint32_t>(*step * 60);
      }
    }
    // "@reboot root" uses up its last word here as the user and is then dropped for its empty
    // command.
    if (with_user_field && !next_word()) continue;
    while (pos < line.size() && is_space(line[pos])) ++pos;
    // The rest of the line is passed whole, not word by word, so that command_program can handle
    // quotes and blanks in the program's path.
    const std::string_view command = line.substr(pos);
    if (command.empty()) continue;
    d.program_path = command_program(command, false);
    if (!d.program_path) continue;
    jobs.push_back({line_number, std::move(d)});
  }
  return jobs;
}

}  // namespace velk::inventory
