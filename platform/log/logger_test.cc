/*
 * Follows records from Logger calls through to what a sink receives or prints. Tests that inspect
 * records install a capturing sink in place of the process-wide one; those that inspect output
 * build a JournalSink with a fake sender, or redirect standard error to a temporary file. The
 * fixture puts the default sink back after each test, because the installed sink is shared state.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/log/capturing_log_sink.h"
#include "platform/log/journal_sink.h"

namespace velk::platform {
namespace {

std::string read_stream(std::FILE* file) {
  // The position stands after the text just written, and C requires a reposition between writing
  // and reading a stream.
  std::rewind(file);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class LoggerTest : public testing::Test {
 protected:
  void TearDown() override { set_log_sink(nullptr); }
};

TEST_F(LoggerTest, PrivateArgumentIsVisibleInTheTestSinkAndRedactedInTheJournal) {
  auto capture = std::make_shared<CapturingLogSink>();
  set_log_sink(capture);
  Logger logger("org.velk", "Core");
  logger.error("core call failed: %{public}s %{private}s", "store.sqlite", "/home/u/velk.db");

  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "org.velk");
  EXPECT_EQ(records[0].category, "Core");
  EXPECT_EQ(records[0].level, LogLevel::kError);
  EXPECT_EQ(records[0].message.full, "core call failed: store.sqlite /home/u/velk.db");

  std::vector<std::vector<std::string>> sent;
  JournalSink journal(
      [&](const std::vector<std::string>& fields) {
        sent.push_back(fields);
        return true;
      },
      stderr, "velk");
  // The same record goes through the journal path, so the full and the redacted text come from one
  // rendering.
  journal.write(records[0]);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"MESSAGE=core call failed: store.sqlite <private>",
                                               "PRIORITY=3", "SYSLOG_IDENTIFIER=velk",
                                               "VELK_SUBSYSTEM=org.velk", "VELK_CATEGORY=Core"}));
}

TEST_F(LoggerTest, LevelsMapToJournalPriorities) {
  auto capture = std::make_shared<CapturingLogSink>();
  set_log_sink(capture);
  Logger logger("org.velk.network-filter", "Filter");
  logger.debug("d");
  logger.info("i");
  logger.notice("n");
  logger.error("e");
  logger.fault("f");
  const char* priorities[] = {"PRIORITY=7", "PRIORITY=6", "PRIORITY=5", "PRIORITY=3", "PRIORITY=2"};
  auto records = capture->records();
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < records.size(); ++i) {
    // PRIORITY is the second field, hence index 1; a lower number is more severe.
    EXPECT_EQ(journal_fields(records[i], "x")[1], priorities[i]);
  }
}

TEST_F(LoggerTest, ArgumentsOfEveryKind) {
  auto capture = std::make_shared<CapturingLogSink>();
  set_log_sink(capture);
  Logger logger("org.velk", "HostInventory");
  const std::string owned = "text";
  unsigned short port = 443;
  // Signed values and the bool are stored as int64_t, the unsigned short as uint64_t, and both
  // text types as std::string; true arrives as 1.
  logger.notice("%{public}s %{public}s %d %u %d %.1f", owned, std::string_view("view"), -1L, port,
                true, 2.5);
  ASSERT_EQ(capture->records().size(), 1u);
  EXPECT_EQ(capture->records()[0].message.full, "text view -1 443 1 2.5");
}

TEST_F(LoggerTest, WithoutAJournalTheLineGoesToTheFallbackStream) {
  std::FILE* fallback = std::tmpfile();
  ASSERT_NE(fallback, nullptr);
  JournalSink sink([](const std::vector<std::string>&) { return false; }, fallback, "velk");
  // The format stays empty because the printed line does not use it.
  LogRecord record{"org.velk", "Alerts", LogLevel::kNotice, "", {}};
  record.message = render_log_message("posted %{public}s for %s",
                                      {std::string("a\nb\x1b[31m"), std::string("secret")});
  sink.write(record);
  EXPECT_EQ(read_stream(fallback),
            "org.velk [Alerts] notice: posted a\\x0Ab\\x1B[31m for <private>\n");
  std::fclose(fallback);
}

TEST_F(LoggerTest, DefaultSinkReachesTheJournalOrStandardError) {
  if (std::filesystem::exists("/run/systemd/journal/socket")) {
    GTEST_SKIP() << "a journal is running here; its entries are not read back by this test";
  }
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // Text still buffered would otherwise land in the capture file.
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  // The sink writes to the stderr stream, so redirecting its descriptor captures the line without
  // replacing the sink.
  dup2(fileno(capture), STDERR_FILENO);
  Logger("org.velk.inventory-helper", "IPC").error("refused %{private}s", "peer 77");
  // Anything still buffered has to go out before the descriptor is restored.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(read_stream(capture), "org.velk.inventory-helper [IPC] error: refused <private>\n");
  std::fclose(capture);
}

}  // namespace
}  // namespace velk::platform
