// The readers of systemd units, autostart entries and crontabs on arbitrary file text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/inventory/linux_launch_sources.h"

// Parses the text in both INI modes for the definition builders, then reads it raw as crontab,
// command and time span.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::inventory;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const IniSections unit = parse_ini(text, true);
  service_unit_definition("fuzz.service", unit);
  // The unit also serves as the timer's own service, so the call gets a non-null service.
  timer_unit_definition("fuzz.timer", unit, &unit);
  timer_service_name("fuzz.timer", unit);
  autostart_definition("fuzz", parse_ini(text, false));
  for (bool with_user : {false, true}) {
    for (const CrontabJob& job : crontab_jobs(text, with_user)) {
      if (job.line_number == 0 || !job.definition.program_path) std::abort();
    }
  }
  command_program(text, true);
  // No result passes, but a returned span must be non-zero: text such as "0" may not yield 0
  // seconds.
  if (auto seconds = systemd_time_span_seconds(text); seconds && *seconds == 0) std::abort();
  return 0;
}
