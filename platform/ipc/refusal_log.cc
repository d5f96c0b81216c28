/*
 * Turns peer refusals into error log lines while limiting how many are written in a sliding
 * minute. A refusal whose pid, uid and reason are still remembered is dropped; a new one gets its
 * own line while the minute has room, and is otherwise only counted under a short kind. The next
 * refusal line carries that count, or a timer task writes it once the oldest line is a minute old.
 * Both paths work on one shared state under its mutex.
 */
#include "platform/ipc/refusal_log.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/exec/serial_queue.h"

namespace velk::platform::ipc {
namespace {

constexpr Nanos kMinute = std::chrono::minutes(1);

// The words a reason holds, most telling first, and the kind each marks. The reasons come from
// the peer checks (platform/identity/peer_trust.cc) and the listener.
constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
    {"executed another program", "executable changed"},
    {"is neither root nor in group", "not a member of velk"},
    {"not the installed program", "not the installed program"},
    {"peer runs code from", "code from a file that is not root's"},
    {"which is not a root-owned file", "executable not root's"},
    {"does not satisfy the requirement", "signature not matched"},
    {"peer is dumpable", "dumpable"},
    {"loader's secure mode", "not in the loader's secure mode"},
    {"environment sets", "loader variable set"},
    {"already holds", "too many connections"},
    {"refused by the delegate", "refused by the service"},
    {"exited", "peer gone"},
    {"process is gone", "peer gone"},
    {"is larger than", "peer too large to check"},
    {"cannot ", "peer unreadable"},
    {"no peer credentials", "peer unreadable"},
    {"not in the kernel's form", "peer unreadable"},
};

}  // namespace

// The first entry whose words occur anywhere in the reason wins, so table order decides: a reason
// holding both "exited" and "cannot " gives "peer gone", not "peer unreadable". Broad words belong
// near the end.
std::string refusal_kind(std::string_view reason) {
  for (const auto& [words, kind] : kKinds) {
    if (reason.find(words) != std::string_view::npos) return std::string(kind);
  }
  return "other";
}

// Call with the state's mutex held. It empties the counts, so each is reported once, and lists the
// largest first, as in "3 dumpable, 1 peer gone"; equal counts keep the order they were first seen
// in.
std::string RefusalLog::take_held_back_kinds(State& state) {
  std::vector<std::pair<std::string, size_t>> kinds = std::exchange(state.held_back_kinds, {});
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [kind, count] : kinds) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + kind;
  }
  return text;
}

RefusalLog::RefusalLog(Logger logger, std::shared_ptr<Executor> timer)
    : timer_(std::move(timer)), state_(std::make_shared<State>(std::move(logger))) {}

RefusalLog::RefusalLog(Logger logger)
    : RefusalLog(std::move(logger), std::make_shared<SerialQueue>("org.velk.refusal-log")) {}

// Call with the mutex held. A line exactly one minute old no longer counts, which is what lets a
// count task that runs right on time find room.
void RefusalLog::State::forget_old_lines(Nanos now) {
  while (!written.empty() && now - written.front() >= kMinute) written.pop_front();
}

// Call with the mutex held. At most one count task is pending; it is due when the oldest line
// leaves the minute: written at 10 s and asked at 25 s, the delay is 45 s.
void RefusalLog::schedule_count(const std::shared_ptr<State>& state, Executor& timer) {
  if (state->count_due || state->written.empty()) return;
  state->count_due = true;
  const Nanos delay = state->written.front() + kMinute - timer.clock().monotonic();
  // The timer is alive while it runs its own work.
  timer.post_after(delay, [weak = std::weak_ptr<State>(state), executor = &timer] {
    write_count(weak, *executor);
  });
}

void RefusalLog::write_count(const std::weak_ptr<State>& weak, Executor& timer) {
  // The task holds the state weakly, so a pending count does not keep a discarded log alive.
  auto state = weak.lock();
  if (!state) return;
  size_t held_back = 0;
  std::string kinds;
  {
    std::lock_guard lock(state->mutex);
    // Cleared before anything else, or the rescheduling below would return at once and the count
    // would never be written.
    state->count_due = false;
    if (state->held_back == 0) return;  // a refusal line said it meanwhile
    state->forget_old_lines(timer.clock().monotonic());
    if (state->written.size() >= kLinesPerMinute) {
      // The minute filled up again meanwhile; the count waits for its next free line.
      schedule_count(state, timer);
      return;
    }
    // The count line takes a place in the minute like any other.
    state->written.push_back(timer.clock().monotonic());
    held_back = std::exchange(state->held_back, 0);
    kinds = take_held_back_kinds(*state);
  }
  state->logger.error(held_back == 1 ? "%{public}ld refusal was not logged (at most %{public}ld "
                                       "lines a minute): %{public}s"
                                     : "%{public}ld refusals were not logged (at most %{public}ld "
                                       "lines a minute): %{public}s",
                      held_back, kLinesPerMinute, kinds);
}

void RefusalLog::refused(pid_t pid, uid_t uid, const std::string& reason) {
  size_t held_back = 0;
  std::string kinds;
  {
    std::lock_guard lock(state_->mutex);
    Key key{pid, uid, reason};
    // Repeats are not counted as held back either. A held-back refusal is not remembered, so the
    // same peer can be counted several times and still get its line later.
    if (state_->logged.contains(key)) return;
    const Nanos now = timer_->clock().monotonic();
    state_->forget_old_lines(now);
    if (state_->written.size() >= kLinesPerMinute) {
      ++state_->held_back;
      std::string kind = refusal_kind(reason);
      auto& kinds = state_->held_back_kinds;
      auto counted = std::find_if(kinds.begin(), kinds.end(),
                                  [&](const auto& entry) { return entry.first == kind; });
      if (counted == kinds.end()) {
        kinds.emplace_back(std::move(kind), 1);
      } else {
        ++counted->second;
      }
      schedule_count(state_, *timer_);
      return;
    }
    state_->written.push_back(now);
    state_->logged.insert(key);
    state_->order.push_back(std::move(key));
    if (state_->order.size() > kRememberedPeers) {
      // The oldest key is forgotten first; that peer is logged anew if refused again.
      state_->logged.erase(state_->order.front());
      state_->order.pop_front();
    }
    held_back = std::exchange(state_->held_back, 0);
    if (held_back != 0) kinds = take_held_back_kinds(*state_);
  }
  // pid and uid are public: they are what a person needs to find the process.
  if (held_back == 0) {
    // Going through int32_t prints a missing uid as -1 instead of 4294967295.
    state_->logger.error("Refused peer pid %{public}d uid %{public}d: %{public}s", pid,
                         static_cast<int64_t>(static_cast<int32_t>(uid)), reason);
  } else {
    state_->logger.error(
        "Refused peer pid %{public}d uid %{public}d: %{public}s (%{public}ld refusals before "
        "it were not logged: %{public}s)",
        pid, static_cast<int64_t>(static_cast<int32_t>(uid)), reason, held_back, kinds);
  }
}

Listener::RefusalHandler RefusalLog::handler(std::shared_ptr<RefusalLog> log) {
  return [log = std::move(log)](pid_t pid, uid_t uid, const std::string& reason) {
    log->refused(pid, uid, reason);
  };
}

}  // namespace velk::platform::ipc
