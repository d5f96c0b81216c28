#include "platform/log/journal_sink.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velk::platform {
namespace {

int priority(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return LOG_DEBUG;
    case LogLevel::kInfo:
      return LOG_INFO;
    case LogLevel::kNotice:
      return LOG_NOTICE;
    case LogLevel::kWarning:
      return LOG_WARNING;
    case LogLevel::kError:
      return LOG_ERR;
    case LogLevel::kFault:
      return LOG_CRIT;
  }
  return LOG_NOTICE;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kNotice:
      return "notice";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
    case LogLevel::kFault:
      return "fault";
  }
  return "notice";
}

bool send_to_journal(const std::vector<std::string>& fields) {
  // sd_journal_sendv reports success when no journal listens at all, so its socket is looked
  // for first; a journal started later is picked up by the next record.
  if (access("/run/systemd/journal/socket", W_OK) != 0) return false;
  std::vector<iovec> vectors;
  vectors.reserve(fields.size());
  for (const std::string& field : fields) {
    vectors.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  }
  return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
}

std::string program_name() {
  return ::program_invocation_short_name ? ::program_invocation_short_name : "velk";
}

// Keeps one record on one line and the terminal free of escape sequences.
void append_escaped(std::string& out, const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::vector<std::string> journal_fields(const LogRecord& record, const std::string& identifier) {
  // sd_journal_sendv takes binary-safe field values; the journal needs no escaping.
  return {"MESSAGE=" + record.message.redacted,
          "PRIORITY=" + std::to_string(priority(record.level)), "SYSLOG_IDENTIFIER=" + identifier,
          "VELK_SUBSYSTEM=" + record.subsystem, "VELK_CATEGORY=" + record.category};
}

std::string stderr_line(const LogRecord& record) {
  std::string line;
  append_escaped(line, record.subsystem);
  line += " [";
  append_escaped(line, record.category);
  line += "] ";
  line += level_name(record.level);
  line += ": ";
  append_escaped(line, record.message.redacted);
  line += '\n';
  return line;
}

JournalSink::JournalSink() : JournalSink(send_to_journal, stderr, program_name()) {}

JournalSink::JournalSink(Sender sender, std::FILE* fallback, std::string identifier)
    : sender_(std::move(sender)), fallback_(fallback), identifier_(std::move(identifier)) {}

void JournalSink::write(const LogRecord& record) {
  if (sender_ && sender_(journal_fields(record, identifier_))) return;
  const std::string line = stderr_line(record);
  // One fwrite per line: lines from several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), fallback_);
  std::fflush(fallback_);
}

}  // namespace velk::platform
