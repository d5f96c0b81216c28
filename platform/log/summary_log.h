#pragma once

// The log of a condition that can recur many times a second for as long as it lasts (events
// dropped under overload, an intake that keeps falling behind): its first occurrence is said
// on a line of the caller's own, and after that at most one line an interval says what
// happened since and in all, so a flood cannot flood the journal or the terminal. After a
// quiet interval with nothing held back, the next occurrence is a first one again.
//
// Not thread-safe: one owner thread, or the owner's lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/logger.h"

namespace velk::platform {

class SummaryLog {
 public:
  // A monotonic clock's reading (the Clock's monotonic() fits).
  using Nanos = std::chrono::nanoseconds;
  struct Texts {
    // Each takes two %{public}ld: the count held back since the last line, then the count
    // since this log began. `one` is said when the held-back count is exactly 1.
    std::string one;
    std::string many;
  };
  static constexpr Nanos kInterval = std::chrono::minutes(1);

  SummaryLog(Logger logger, LogLevel level, Texts texts, Nanos interval = kInterval);

  // One occurrence that counts `count`, at `now` on a monotonic clock. True when the caller
  // says it now on its own line (no line in the last interval and nothing held back);
  // otherwise it is held back for the next summary, which is written at once when the
  // interval is already over.
  bool occurred(Nanos now, uint64_t count);
  // Writes the summary when something is held back and the interval since the last line is
  // over. Returns when to call again while something is still held back.
  std::optional<Nanos> flush(Nanos now);
  // When the held-back count may be written, while there is one.
  std::optional<Nanos> due() const;

  uint64_t total() const { return total_; }

 private:
  void write_summary(Nanos now);

  const Logger logger_;
  const LogLevel level_;
  const Texts texts_;
  const Nanos interval_;
  std::optional<Nanos> last_line_;
  uint64_t held_ = 0;
  uint64_t total_ = 0;
};

}  // namespace velk::platform
