#pragma once

// The programs' log sink: the systemd journal through sd_journal_send, with the subsystem and
// category as fields, and standard error when there is no journal. Only the redacted message
// is written: private arguments never reach either.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace velk::platform {

// The fields of one journal entry ("MESSAGE=...", "PRIORITY=3", ...).
std::vector<std::string> journal_fields(const LogRecord& record, const std::string& identifier);

// The standard-error form of a record: one line, control characters escaped.
std::string stderr_line(const LogRecord& record);

class JournalSink final : public LogSink {
 public:
  // Sends fields to the journal; returns false when there is none.
  using Sender = std::function<bool(const std::vector<std::string>& fields)>;

  // The real journal and standard error; the identifier is the program's name.
  JournalSink();
  // For tests: another sender and another stream for the fallback.
  JournalSink(Sender sender, std::FILE* fallback, std::string identifier);

  void write(const LogRecord& record) override;

 private:
  Sender sender_;
  std::FILE* fallback_;
  std::string identifier_;
};

}  // namespace velk::platform
