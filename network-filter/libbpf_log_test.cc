/*
 * Drives the callback directly with made-up messages, then through a real libbpf failure once it
 * is installed, reading the results from a CapturedLog created before the messages.
 */
#include "network-filter/libbpf_log.h"

#include <bpf/libbpf.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "network-filter/test_support.h"

namespace velk::network_filter {
namespace {

using testing::CapturedLog;
using testing::TempFolder;

// Packs its arguments into the va_list the callback takes; the attribute has the compiler check
// them against the format.
__attribute__((format(printf, 2, 3))) int Print(libbpf_print_level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = LibbpfMessageToLog(level, format, args);
  va_end(args);
  return written;
}

TEST(LibbpfLogTest, MessagesBecomeLinesOfTheirLevel) {
  CapturedLog log;
  Print(LIBBPF_WARN, "libbpf: failed to open link at %s: %d\n", "/sys/fs/bpf/velk/x", -13);
  Print(LIBBPF_INFO, "libbpf: %s\n", "loaded");
  Print(LIBBPF_DEBUG, "libbpf: %s\n", "map 'blocked': created");
  // Trimming leaves this one empty, so it logs nothing; with the debug message dropped too, four
  // calls give two lines.
  Print(LIBBPF_WARN, "\n");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, "libbpf: failed to open link at /sys/fs/bpf/velk/x: -13");
  EXPECT_EQ(lines[0].level, platform::LogLevel::kError);
  EXPECT_EQ(lines[0].category, "BPF");
  EXPECT_EQ(lines[1].line, "libbpf: loaded");
  EXPECT_EQ(lines[1].level, platform::LogLevel::kInfo);
}

TEST(LibbpfLogTest, AVerifierLogIsCutToItsStart) {
  CapturedLog log;
  const std::string verifier(100'000, 'v');
  Print(LIBBPF_WARN, "libbpf: prog 'p': -- BEGIN PROG LOAD LOG --\n%s-- END PROG LOAD LOG --\n",
        verifier.c_str());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The cut falls among the v's, so no trailing newline or space is left to trim and the length is
  // exactly the limit.
  EXPECT_EQ(lines[0].line.size(), 2048u);
  EXPECT_EQ(lines[0].line.rfind("libbpf: prog 'p': -- BEGIN PROG LOAD LOG --\nvvv", 0), 0u);
}

// A real failure of libbpf's own reaches the filter's log, not standard error.
TEST(LibbpfLogTest, LibbpfsWarningsReachTheLog) {
  // The callback stays installed for the rest of the process, not just this test.
  LogLibbpfMessages();
  CapturedLog log;
  TempFolder folder;
  // Nothing here creates this file, so opening it fails and libbpf warns.
  const std::string missing = (folder.path() / "link_missing").string();
  EXPECT_EQ(bpf_link__open(missing.c_str()), nullptr);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line.rfind("libbpf: failed to open link at " + missing + ": ", 0), 0u)
      << lines[0].line;
  EXPECT_EQ(lines[0].level, platform::LogLevel::kError);
}

}  // namespace
}  // namespace velk::network_filter
