#pragma once

// Logging per (subsystem, category) with levels. Stands in for the unified system log
// (os_log / Logger): messages are format strings with "%{public}" and "%{private}" argument
// markers; a sink decides where they go (the journal, standard error, or a capturing sink in
// tests). Private arguments leave the process only as "<private>".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/log/log_format.h"

namespace velk::platform {

enum class LogLevel { kDebug, kInfo, kNotice, kWarning, kError, kFault };

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::kNotice;
  std::string format;
  RenderedMessage message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called from any thread.
  virtual void write(const LogRecord& record) = 0;
};

// The sink every Logger writes to; the journal sink until another is installed. Installing
// nullptr restores the journal sink.
void set_log_sink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> log_sink();

class Logger {
 public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  template <class... A>
  void debug(std::string_view format, A&&... args) const {
    log(LogLevel::kDebug, format, {to_arg(std::forward<A>(args))...});
  }
  template <class... A>
  void info(std::string_view format, A&&... args) const {
    log(LogLevel::kInfo, format, {to_arg(std::forward<A>(args))...});
  }
  template <class... A>
  void notice(std::string_view format, A&&... args) const {
    log(LogLevel::kNotice, format, {to_arg(std::forward<A>(args))...});
  }
  template <class... A>
  void warning(std::string_view format, A&&... args) const {
    log(LogLevel::kWarning, format, {to_arg(std::forward<A>(args))...});
  }
  template <class... A>
  void error(std::string_view format, A&&... args) const {
    log(LogLevel::kError, format, {to_arg(std::forward<A>(args))...});
  }
  template <class... A>
  void fault(std::string_view format, A&&... args) const {
    log(LogLevel::kFault, format, {to_arg(std::forward<A>(args))...});
  }

  void log(LogLevel level, std::string_view format, std::vector<LogArg> args) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  template <class T>
  static LogArg to_arg(T&& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      return LogArg(int64_t{value ? 1 : 0});
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      return LogArg(static_cast<int64_t>(value));
    } else if constexpr (std::is_integral_v<D>) {
      return LogArg(static_cast<uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
      return LogArg(static_cast<double>(value));
    } else {
      return LogArg(std::string(std::string_view(value)));
    }
  }

  std::string subsystem_;
  std::string category_;
};

}  // namespace velk::platform
