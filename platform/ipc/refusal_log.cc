#include "platform/ipc/refusal_log.h"

#include <utility>

namespace velk::platform::ipc {

RefusalLog::RefusalLog(Logger logger, Clock clock)
    : logger_(std::move(logger)), clock_(std::move(clock)) {}

void RefusalLog::refused(pid_t pid, uid_t uid, const std::string& reason) {
  size_t held_back = 0;
  {
    std::lock_guard lock(mutex_);
    Key key{pid, uid, reason};
    if (logged_.contains(key)) return;
    const auto now = clock_();
    while (!written_.empty() && now - written_.front() >= std::chrono::minutes(1)) {
      written_.pop_front();
    }
    if (written_.size() >= kLinesPerMinute) {
      ++held_back_;
      return;
    }
    written_.push_back(now);
    logged_.insert(key);
    order_.push_back(std::move(key));
    if (order_.size() > kRememberedPeers) {
      logged_.erase(order_.front());
      order_.pop_front();
    }
    held_back = std::exchange(held_back_, 0);
  }
  // pid and uid are public: they are what a person needs to find the process.
  if (held_back == 0) {
    logger_.error("Refused peer pid %{public}d uid %{public}d: %{public}s", pid,
                  static_cast<int64_t>(static_cast<int32_t>(uid)), reason);
  } else {
    logger_.error(
        "Refused peer pid %{public}d uid %{public}d: %{public}s (%{public}ld refusals before "
        "it were not logged)",
        pid, static_cast<int64_t>(static_cast<int32_t>(uid)), reason, held_back);
  }
}

Listener::RefusalHandler RefusalLog::handler(std::shared_ptr<RefusalLog> log) {
  return [log = std::move(log)](pid_t pid, uid_t uid, const std::string& reason) {
    log->refused(pid, uid, reason);
  };
}

}  // namespace velk::platform::ipc
