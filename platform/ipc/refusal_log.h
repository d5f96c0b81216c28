#pragma once

// The log lines of a root program about peers it turned away or cut off: one per peer and
// reason, with the peer's pid and uid, and no more than a bounded number a minute, so that a
// flood of refused connections cannot flood the journal. Lines held back are counted; the
// count is said with the next line that is written, or on a line of its own once the minute
// is over when no refusal comes then, with the kinds of refusal they were (their reasons
// without the paths and numbers that name the peer).

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/exec/executor.h"
#include "platform/ipc/listener.h"
#include "platform/log/logger.h"

namespace velk::platform::ipc {

// The kind of refusal a reason says, in a few words ("executable changed", "not a member of
// velk", ...); "other" for a reason of no known kind. A cut connection's reason is the kind of
// refusal that cut it.
std::string refusal_kind(std::string_view reason);

class RefusalLog {
 public:
  static constexpr size_t kLinesPerMinute = 20;
  // Peers remembered as already logged; the oldest is forgotten past this.
  static constexpr size_t kRememberedPeers = 4096;

  // Time is `timer`'s clock; the held-back count is written from work posted on it, which
  // finds this log gone when it outlives it.
  RefusalLog(Logger logger, std::shared_ptr<Executor> timer);
  // On a serial queue of its own.
  explicit RefusalLog(Logger logger);

  // From any thread.
  void refused(pid_t pid, uid_t uid, const std::string& reason);

  // A listener's refusal handler that writes to `log`.
  static Listener::RefusalHandler handler(std::shared_ptr<RefusalLog> log);

 private:
  using Key = std::tuple<pid_t, uid_t, std::string>;
  struct State {
    explicit State(Logger l) : logger(std::move(l)) {}
    const Logger logger;
    std::mutex mutex;
    std::set<Key> logged;
    std::deque<Key> order;      // of logged, oldest first
    std::deque<Nanos> written;  // lines of the last minute, on the timer's monotonic clock
    size_t held_back = 0;
    // How many of those held back were of each kind, in the order each kind first came; as
    // many entries at most as refusal_kind has kinds.
    std::vector<std::pair<std::string, size_t>> held_back_kinds;
    bool count_due = false;  // a write of the held-back count is waiting on the timer

    // Forgets the lines older than a minute at `now`. Under the mutex.
    void forget_old_lines(Nanos now);
  };

  // "3 executable changed, 1 not a member of velk": the most frequent kind first. Empties the
  // kinds. Under the mutex.
  static std::string take_held_back_kinds(State& state);
  // Writes the held-back count when nothing has said it since, and the minute allows a line.
  static void write_count(const std::weak_ptr<State>& weak, Executor& timer);
  // Has the count written once the oldest line of the minute is a minute old. Under the mutex.
  static void schedule_count(const std::shared_ptr<State>& state, Executor& timer);

  const std::shared_ptr<Executor> timer_;
  const std::shared_ptr<State> state_;
};

}  // namespace velk::platform::ipc
