/*
 * Calls the parser directly with argument lists and checks the defaults, a value for each option,
 * then refusals and help. The paths are only compared as text and need not exist.
 */
#include "network-filter/options.h"

#include <gtest/gtest.h>

namespace velk::network_filter {
namespace {

TEST(OptionsTest, Defaults) {
  auto parsed = ParseFilterOptions({});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->state_folder, "/var/lib/velk/network-filter");
  EXPECT_EQ(parsed.options->socket_path, "");
  EXPECT_TRUE(parsed.options->bpf);
  EXPECT_EQ(parsed.options->poll_interval_ms, 250);
  EXPECT_EQ(parsed.options->pin_dir, "/sys/fs/bpf/velk");
}

TEST(OptionsTest, Values) {
  auto parsed = ParseFilterOptions({"--state-dir=/tmp/s", "--socket=/tmp/f.sock", "--app=/opt/velk",
                                    "--cgroup=/sys/fs/cgroup", "--no-bpf", "--poll-interval-ms=100",
                                    "--pin-dir=/sys/fs/bpf/other"});
  ASSERT_TRUE(parsed.options) << parsed.message;
  EXPECT_EQ(parsed.options->state_folder, "/tmp/s");
  EXPECT_EQ(parsed.options->socket_path, "/tmp/f.sock");
  EXPECT_EQ(parsed.options->app_executable, "/opt/velk");
  EXPECT_EQ(parsed.options->cgroup_root, "/sys/fs/cgroup");
  EXPECT_EQ(parsed.options->pin_dir, "/sys/fs/bpf/other");
  EXPECT_FALSE(parsed.options->bpf);
  EXPECT_EQ(parsed.options->poll_interval_ms, 100);
}

TEST(OptionsTest, Errors) {
  // Each row is a whole command line with one fault. "--state-dir" without '=' is not taken as
  // that option and ends as an unknown argument, as does "--no-bpf=1", because the flag is
  // compared whole. 9 and 60001 lie just outside the accepted range.
  const std::vector<std::string> bad[] = {
      {"--state-dir=relative"},
      {"--state-dir="},
      {"--state-dir"},
      {"--poll-interval-ms=9"},
      {"--poll-interval-ms=60001"},
      {"--poll-interval-ms=1x"},
      {"--poll-interval-ms=-5"},
      {"--unknown"},
      {"--no-bpf=1"},
      {"--pin-dir=bpf/velk"},
  };
  for (const auto& arguments : bad) {
    auto parsed = ParseFilterOptions(arguments);
    // The first argument names the failing row, so no row may be empty.
    EXPECT_FALSE(parsed.options) << arguments[0];
    EXPECT_FALSE(parsed.message.empty());
  }
  auto help = ParseFilterOptions({"--help"});
  EXPECT_FALSE(help.options);
  // main picks the output stream and exit code from this prefix.
  EXPECT_TRUE(help.message.starts_with("usage:"));
}

}  // namespace
}  // namespace velk::network_filter
