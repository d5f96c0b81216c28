#pragma once

// Readers of the files that start programs on a Linux machine, each turned into the launch
// job record the host rules judge: systemd service and timer units (daemons and agents),
// XDG autostart entries (login items) and crontab lines (scheduled items). Pure functions
// over the files' text, so their handling of odd input is tested and fuzzed on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parsers/launch_item.h"

namespace velk::inventory {

using platform::LaunchItemDefinition;

// An ini-style file as systemd and the desktop-entry format write it: the values of each key
// per section, in file order. Comments ("#", ";") and blank lines are dropped; a line ending
// in a backslash continues on the next one (systemd units only).
using IniSections = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
IniSections parse_ini(std::string_view text, bool backslash_continuation);

// The program of a command line: its first word (quotes honoured), without the prefixes
// systemd allows before an executable ("@", "-", ":", "+", "!"). Nothing for an empty line.
std::optional<std::string> command_program(std::string_view command_line, bool systemd_prefixes);

// A systemd time span ("30", "5min", "1h 30min", "2 days") in whole seconds, capped at
// 4,294,967,295; nothing when it is not a span or is below one second.
std::optional<uint32_t> systemd_time_span_seconds(std::string_view text);

// A service unit: label the unit name, program from ExecStart, run at load when the unit is
// wanted by a target, kept alive by a Restart= policy other than "no".
LaunchItemDefinition service_unit_definition(std::string_view unit_name, const IniSections& unit);

// A timer unit: label the unit name, the interval of its monotonic triggers, a calendar
// schedule for OnCalendar=; the program is the one of `service` (the unit the timer starts)
// when it is known.
LaunchItemDefinition timer_unit_definition(std::string_view unit_name, const IniSections& timer,
                                           const IniSections* service);

// The unit a timer starts: Unit= of its [Timer] section, else its own name with ".service".
std::string timer_service_name(std::string_view timer_name, const IniSections& timer);

// An XDG autostart entry: label the desktop-file id, program from Exec, run at login unless
// the entry is hidden or switched off; nothing when it is not an application entry.
std::optional<LaunchItemDefinition> autostart_definition(std::string_view desktop_id,
                                                         const IniSections& entry);

// One job of a crontab.
struct CrontabJob {
  uint32_t line_number = 0;  // from 1
  LaunchItemDefinition definition;
  bool operator==(const CrontabJob&) const = default;
};

// The jobs of a crontab. `with_user_field` for the system crontab and /etc/cron.d, whose
// lines name the user between the schedule and the command. Lines that are not jobs
// (comments, variable assignments, malformed schedules) are skipped.
std::vector<CrontabJob> crontab_jobs(std::string_view text, bool with_user_field);

}  // namespace velk::inventory
