/*
 * Renders each message once, then hands it to one process-wide sink that is kept behind a mutex
 * and created on first use.
 */
#include "platform/log/logger.h"

#include <mutex>

#include "platform/log/journal_sink.h"

namespace velk::platform {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogSink>& installed_sink() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

}  // namespace

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard guard(sink_mutex());
  installed_sink() = std::move(sink);
}

std::shared_ptr<LogSink> log_sink() {
  std::lock_guard guard(sink_mutex());
  if (!installed_sink()) installed_sink() = std::make_shared<JournalSink>();
  return installed_sink();
}

void Logger::log(LogLevel level, std::string_view format, std::vector<LogArg> args) const {
  LogRecord record{subsystem_, category_, level, std::string(format),
                   render_log_message(format, args)};
  // The mutex is already released here, so writes can overlap; the returned shared_ptr keeps the
  // sink alive if another is installed meanwhile.
  log_sink()->write(record);
}

}  // namespace velk::platform
