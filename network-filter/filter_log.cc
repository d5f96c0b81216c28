/*
 * Turns a format and its tagged arguments into one line of text and hands that line to a
 * process-wide sink. Logger::Log copies the shared pointer to the current sink under a mutex, asks
 * that sink whether private text may appear, and then renders and writes with the mutex released.
 * Replacing the sink takes the same mutex, and a write already under way keeps its old sink alive
 * until it returns.
 */
#include "network-filter/filter_log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <mutex>

namespace velk::network_filter {
namespace {

constexpr std::string_view kSubsystem = "org.velk.network-filter";

class DefaultSink : public LogSink {
 public:
  // The journal is probed once, here. A journal that appears later goes unnoticed until another
  // DefaultSink is built, as SetLogSink(nullptr) does.
  DefaultSink() : journal_(access("/run/systemd/journal/socket", W_OK) == 0) {}
  void Write(std::string_view subsystem, std::string_view category, LogLevel level,
             std::string_view line) override {
    if (journal_) {
      int priority = LOG_INFO;
      if (level == LogLevel::kDebug) priority = LOG_DEBUG;
      if (level == LogLevel::kError) priority = LOG_ERR;
      if (level == LogLevel::kFault) priority = LOG_CRIT;
      // A string_view need not end in a null byte, which the %s conversions below rely on, hence
      // the copies.
      std::string message(line);
      std::string sub(subsystem);
      std::string cat(category);
      sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority, "VELK_SUBSYSTEM=%s",
                      sub.c_str(), "VELK_CATEGORY=%s", cat.c_str(),
                      "SYSLOG_IDENTIFIER=velk-network-filter", nullptr);
      return;
    }
    if (level == LogLevel::kDebug) return;  // debug lines only reach a journal
    std::fprintf(stderr, "[%.*s:%.*s] %.*s\n", static_cast<int>(subsystem.size()), subsystem.data(),
                 static_cast<int>(category.size()), category.data(), static_cast<int>(line.size()),
                 line.data());
  }

 private:
  bool journal_;
};

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogSink>& SinkSlot() {
  static std::shared_ptr<LogSink> sink = std::make_shared<DefaultSink>();
  return sink;
}

std::shared_ptr<LogSink> CurrentSink() {
  std::lock_guard lock(SinkMutex());
  return SinkSlot();
}

}  // namespace

LogArg Public(std::string_view text) { return LogArg{std::string(text), false}; }
LogArg Public(long long number) { return LogArg{std::to_string(number), false}; }
LogArg Private(std::string_view text) { return LogArg{std::string(text), true}; }

void SetLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(SinkMutex());
  SinkSlot() = sink ? std::move(sink) : std::make_shared<DefaultSink>();
}

std::string RenderLogLine(std::string_view format, const std::vector<LogArg>& args,
                          bool show_private) {
  static constexpr std::array<std::string_view, 5> kPlaceholders = {"%{public}s", "%{public}ld",
                                                                    "%{private}s", "%ld", "%s"};
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    bool replaced = false;
    // Once the arguments run out, or when no placeholder matches, the '%' is copied like any other
    // character and uses up no argument.
    if (format[i] == '%' && next < args.size()) {
      for (std::string_view placeholder : kPlaceholders) {
        if (format.substr(i).starts_with(placeholder)) {
          const LogArg& arg = args[next++];
          // Redaction follows the argument's own flag, not the placeholder: a Private argument
          // under "%{public}s" still prints as <private>. Inserted text goes straight to the
          // output and is not scanned again, so a "%s" inside an argument cannot consume the next
          // one.
          out += (arg.is_private && !show_private) ? "<private>" : arg.text;
          i += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += format[i++];
  }
  return out;
}

void Logger::Log(LogLevel level, std::string_view format, const std::vector<LogArg>& args) const {
  std::shared_ptr<LogSink> sink = CurrentSink();
  sink->Write(kSubsystem, category_, level, RenderLogLine(format, args, sink->ShowsPrivate()));
}

}  // namespace velk::network_filter
