// The readers of systemd units, autostart entries and crontabs.

#include "platform/inventory/linux_launch_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::inventory {
namespace {

TEST(LinuxLaunchSources, ServiceUnit) {
  // The "-" before the path and the backslash in ExecStart are part of the test: the value becomes
  // one line with both options, from which the first word is taken without the prefix.
  const IniSections unit = parse_ini(
      "# comment\n"
      "[Unit]\nDescription=Agent\n\n"
      "[Service]\n"
      "ExecStart=-/home/alice/.local/bin/agent --flag \\\n  --more\n"
      "Restart=on-failure\n"
      "[Install]\nWantedBy=default.target\n",
      true);
  const LaunchItemDefinition d = service_unit_definition("agent.service", unit);
  EXPECT_EQ(d.label, "agent.service");
  EXPECT_EQ(d.program_path, "/home/alice/.local/bin/agent");
  EXPECT_TRUE(d.run_at_load);
  EXPECT_TRUE(d.keep_alive);
  EXPECT_FALSE(d.disabled);
  EXPECT_FALSE(d.start_interval_seconds);
  EXPECT_FALSE(d.has_calendar_schedule);
}

TEST(LinuxLaunchSources, ServiceWithoutInstallOrRestart) {
  struct Case {
    const char* text;
    bool run_at_load;
    bool keep_alive;
  };
  // The third case resets its list with an empty WantedBy=, so it does not run at load, while
  // Restart=always still keeps it alive. The fourth shows that RequiredBy= counts as much as
  // WantedBy=.
  const Case cases[] = {
      {"[Service]\nExecStart=/bin/true\n", false, false},
      {"[Service]\nExecStart=/bin/true\nRestart=no\n[Install]\nWantedBy=\n", false, false},
      {"[Service]\nRestart=always\n[Install]\nWantedBy=a.target\nWantedBy=\n", false, true},
      {"[Service]\n[Install]\nRequiredBy=multi-user.target\n", true, false},
  };
  for (const Case& c : cases) {
    const LaunchItemDefinition d = service_unit_definition("x.service", parse_ini(c.text, true));
    EXPECT_EQ(d.run_at_load, c.run_at_load) << c.text;
    EXPECT_EQ(d.keep_alive, c.keep_alive) << c.text;
  }
}

TEST(LinuxLaunchSources, CommandProgram) {
  struct Case {
    const char* line;
    bool systemd;
    std::optional<std::string> expected;
  };
  // Quotes keep the blank of "My App" inside the word and are themselves removed. The lone "-" is
  // all prefix, so nothing is left, just as for an empty line.
  const Case cases[] = {
      {"/usr/bin/tool --x", true, "/usr/bin/tool"},
      {"@-+/usr/bin/tool argv0", true, "/usr/bin/tool"},
      {"\"/opt/My App/run\" %U", false, "/opt/My App/run"},
      {"  firefox %u", false, "firefox"},
      {"", true, std::nullopt},
      {"-", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_program(c.line, c.systemd), c.expected) << c.line;
  }
}

TEST(LinuxLaunchSources, TimeSpans) {
  struct Case {
    const char* text;
    std::optional<uint32_t> seconds;
  };
  // "500ms" and "0" are spans below one second, while "5 parsecs" fails on its unit. The case with
  // the huge number overflows 64 bits in microseconds and must end at the 32-bit maximum, not at a
  // small wrapped number.
  const Case cases[] = {
      {"30", 30},
      {"5min", 300},
      {"1h 30min", 5400},
      {"2 days", 172800},
      {"1w", 604800},
      {"500ms", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"5 parsecs", std::nullopt},
      {"99999999999y", UINT32_MAX},
      {"1min 30s", 90},
  };
  for (const Case& c : cases) EXPECT_EQ(systemd_time_span_seconds(c.text), c.seconds) << c.text;
}

TEST(LinuxLaunchSources, TimerTakesTheProgramOfItsService) {
  const IniSections timer = parse_ini(
      "[Timer]\nOnBootSec=1min\nOnUnitActiveSec=5min\nOnUnitActiveSec=2min\nUnit=job.service\n",
      true);
  // WantedBy=x would make the service itself run at load, so the check on run_at_load below proves
  // that the timer clears it.
  const IniSections service =
      parse_ini("[Service]\nExecStart=/usr/local/bin/job\n[Install]\nWantedBy=x\n", true);
  EXPECT_EQ(timer_service_name("job.timer", timer), "job.service");
  const LaunchItemDefinition d = timer_unit_definition("job.timer", timer, &service);
  EXPECT_EQ(d.label, "job.timer");
  EXPECT_EQ(d.program_path, "/usr/local/bin/job");
  // The shorter of 300 and 120 seconds; the 60 of OnBootSec is left out as it does not repeat.
  EXPECT_EQ(d.start_interval_seconds, 120u);
  EXPECT_FALSE(d.run_at_load);
  EXPECT_FALSE(d.has_calendar_schedule);

  const IniSections calendar = parse_ini("[Timer]\nOnCalendar=daily\n", true);
  EXPECT_EQ(timer_service_name("backup.timer", calendar), "backup.service");
  const LaunchItemDefinition c = timer_unit_definition("backup.timer", calendar, nullptr);
  EXPECT_TRUE(c.has_calendar_schedule);
  EXPECT_FALSE(c.program_path);
}

TEST(LinuxLaunchSources, AutostartEntries) {
  struct Case {
    const char* text;
    bool present;
    bool disabled;
  };
  // Hidden=true and the GNOME key set to false each disable an entry but leave it present. The
  // last two give nothing: one has another Type, the other has no [Desktop Entry] section.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/tool --start\n", true, false},
      {"[Desktop Entry]\nExec=tool\nHidden=true\n", true, true},
      {"[Desktop Entry]\nExec=tool\nX-GNOME-Autostart-enabled=false\n", true, true},
      {"[Desktop Entry]\nType=Link\nURL=http://x\n", false, false},
      {"[Other]\nExec=tool\n", false, false},
  };
  for (const Case& c : cases) {
    auto d = autostart_definition("tool", parse_ini(c.text, false));
    ASSERT_EQ(d.has_value(), c.present) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->disabled, c.disabled) << c.text;
    EXPECT_TRUE(d->run_at_load);
    EXPECT_EQ(d->label, "tool");
  }
}

TEST(LinuxLaunchSources, CrontabLines) {
  const std::string user_crontab =
      "# m h dom mon dow command\n"
      "MAILTO=alice@example.com\n"
      "*/5 * * * * /home/alice/.cache/x/run.sh --quiet\n"
      "@reboot /home/alice/bin/start\n"
      "0 3 * * 1 backup\n"
      "* * * * * /bin/every-minute\n"
      "@bogus /bin/never\n"
      "1 2 3\n";
  // Eight lines give four jobs: the comment, the MAILTO assignment, the unknown @bogus and the
  // schedule of three fields are dropped.
  const std::vector<CrontabJob> jobs = crontab_jobs(user_crontab, false);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].line_number, 3u);
  EXPECT_EQ(jobs[0].definition.program_path, "/home/alice/.cache/x/run.sh");
  EXPECT_EQ(jobs[0].definition.start_interval_seconds, 300u);
  EXPECT_TRUE(jobs[0].definition.has_calendar_schedule);
  EXPECT_EQ(jobs[1].definition.program_path, "/home/alice/bin/start");
  EXPECT_TRUE(jobs[1].definition.run_at_load);
  EXPECT_FALSE(jobs[1].definition.has_calendar_schedule);
  EXPECT_EQ(jobs[2].definition.program_path, "backup");
  // "0 3 * * 1" names a fixed minute and hour, so it has a schedule but no plain interval.
  EXPECT_FALSE(jobs[2].definition.start_interval_seconds);
  EXPECT_EQ(jobs[3].definition.start_interval_seconds, 60u);

  const std::vector<CrontabJob> system = crontab_jobs(
      "SHELL=/bin/sh\n17 * * * * root cd / && run-parts --report /etc/cron.hourly\n"
      "@reboot root\n",
      true);
  // The SHELL= line is an assignment, and "@reboot root" has a user but no command.
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].line_number, 2u);
  // The word after the user is taken as it stands; the shell syntax behind it is not followed to
  // run-parts.
  EXPECT_EQ(system[0].definition.program_path, "cd");
}

}  // namespace
}  // namespace velk::inventory
