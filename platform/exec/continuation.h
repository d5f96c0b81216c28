#pragma once

// A one-shot continuation: the waiting side's callback, which may be resumed once only.
// Stands in for a checked continuation: when several paths race to finish one call (a reply,
// a time-out, a lost connection), the first resume is delivered and every later one is
// refused instead of running the callback twice.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace velk::platform {

template <class... Args>
class Continuation {
 public:
  explicit Continuation(std::function<void(Args...)> on_resume)
      : state_(std::make_shared<State>(std::move(on_resume))) {}

  // Delivers the values to the waiting side when this is the first resume of any copy.
  // Returns false, and does nothing, when it was resumed before. Callable from any thread.
  bool resume(Args... args) const {
    if (state_->resumed.exchange(true)) return false;
    // Only the first resumer reaches here, so taking the callback cannot race.
    std::function<void(Args...)> callback = std::move(state_->on_resume);
    state_->on_resume = nullptr;
    if (callback) callback(std::forward<Args>(args)...);
    return true;
  }

  bool resumed() const { return state_->resumed.load(); }

 private:
  struct State {
    explicit State(std::function<void(Args...)> f) : on_resume(std::move(f)) {}
    std::atomic<bool> resumed{false};
    std::function<void(Args...)> on_resume;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velk::platform
