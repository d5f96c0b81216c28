#pragma once

// The job pump of the maker's AI service. The core owns every job's state and says which
// submit and poll operations are due and when to wake; a pump run asks it, carries the
// operations out through the signed client, hands every outcome back, and sleeps until the
// core's wake time in between. Everything here runs on the coordinator's main executor; the
// client's blocking calls run on the coordinator's service queue.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/ai/ai_coordinator.h"

namespace velk::app::ai {

// Starts the pump runs of one coordinator; what it keeps outlives a run: the operations in
// flight, at most one per request id, which a later run must not start again.
class AiRemotePumps {
 public:
  AiRemotePumps();
  // The coordinator's makeRemotePump: `coordinator` is read when a run starts and must outlive
  // every run it starts (it cancels them as it ends).
  std::unique_ptr<AiRemotePump> start(AiRemotePumpHost& coordinator, uint64_t generation);

  // Request id -> operation id of the operations in flight.
  std::map<std::string, std::string> operationsInFlight() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velk::app::ai
