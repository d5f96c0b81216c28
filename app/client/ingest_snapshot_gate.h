#pragma once

// The gate that merges a burst of ingests into one snapshot read: at most one reload is
// scheduled or under way, and requests that arrive meanwhile are picked up by the running
// cycle. Touched only on the core queue.

namespace velk::app {

struct IngestSnapshotGate {
  enum class State { kIdle, kScheduled, kDelivering };

  State state = State::kIdle;
  // An accepted ingest is waiting for a snapshot.
  bool requested = false;

  // An ingest was accepted (or rejected and counted). True when a reload must be scheduled
  // now: only from idle; a scheduled or delivering cycle picks the request up.
  bool ingestAccepted() {
    requested = true;
    if (state != State::kIdle) return false;
    state = State::kScheduled;
    return true;
  }

  // The scheduled reload starts delivering; the requests so far are answered by it.
  void reloadFired() {
    state = State::kDelivering;
    requested = false;
  }

  // The delivery is over. True when an ingest arrived meanwhile and the next reload must be
  // scheduled; otherwise the gate is idle again.
  bool settle() {
    if (requested) {
      state = State::kScheduled;
      return true;
    }
    state = State::kIdle;
    return false;
  }

  friend bool operator==(const IngestSnapshotGate&, const IngestSnapshotGate&) = default;
};

}  // namespace velk::app
