#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::network_filter {

enum class LogLevel { kDebug, kInfo, kError, kFault };

// One argument of a log line. Private arguments (paths, descriptions) are redacted in the
// journal; only a test sink sees them.
struct LogArg {
  std::string text;
  bool is_private = false;
};
LogArg Public(std::string_view text);
LogArg Public(long long number);
LogArg Private(std::string_view text);

// Where rendered lines go. The default sink writes to the journal (stderr when there is none).
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view subsystem, std::string_view category, LogLevel level,
                     std::string_view line) = 0;
  // Whether private arguments may be shown in full.
  virtual bool ShowsPrivate() const { return false; }
};

// Replaces the process-wide sink; nullptr restores the default. Not for use while other
// threads log (tests install a sink before they start anything).
void SetLogSink(std::shared_ptr<LogSink> sink);

// Fills the placeholders "%{public}s", "%{public}ld", "%{private}s", "%ld" and "%s" of a format
// in order. A missing argument leaves its placeholder as written.
std::string RenderLogLine(std::string_view format, const std::vector<LogArg>& args,
                          bool show_private);

// A log handle of one category under the subsystem "org.velk.network-filter".
class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  void Log(LogLevel level, std::string_view format, const std::vector<LogArg>& args = {}) const;
  const std::string& category() const { return category_; }

 private:
  std::string category_;
};

}  // namespace velk::network_filter
