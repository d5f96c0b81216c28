#pragma once

// The log lines of a root program about peers it turned away or cut off: one per peer and
// reason, with the peer's pid and uid, and no more than a bounded number a minute, so that a
// flood of refused connections cannot flood the journal. Lines held back are counted and the
// count is said with the next line that is written.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "platform/ipc/listener.h"
#include "platform/log/logger.h"

namespace velk::platform::ipc {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kLinesPerMinute = 20;
  // Peers remembered as already logged; the oldest is forgotten past this.
  static constexpr size_t kRememberedPeers = 4096;

  explicit RefusalLog(Logger logger, Clock clock = std::chrono::steady_clock::now);

  // From any thread.
  void refused(pid_t pid, uid_t uid, const std::string& reason);

  // A listener's refusal handler that writes to `log`.
  static Listener::RefusalHandler handler(std::shared_ptr<RefusalLog> log);

 private:
  using Key = std::tuple<pid_t, uid_t, std::string>;

  const Logger logger_;
  const Clock clock_;
  std::mutex mutex_;
  std::set<Key> logged_;
  std::deque<Key> order_;                                      // of logged_, oldest first
  std::deque<std::chrono::steady_clock::time_point> written_;  // lines of the last minute
  size_t held_back_ = 0;
};

}  // namespace velk::platform::ipc
