#pragma once

// What the coordinator's tests reach beyond its public members: the send path's remote waits,
// whether a pump run is going, and the coordinator as the job pump sees it.

#include "app/ai/ai_coordinator.h"

namespace velk::app::ai {

class AiCoordinatorTestAccess {
 public:
  static AiSendPath& sendPath(AiCoordinator& coordinator) { return coordinator.sendPath_; }
  static bool remotePumpRunning(const AiCoordinator& coordinator) {
    return coordinator.remotePump_ != nullptr;
  }
  static AiRemotePumpHost& pumpHost(AiCoordinator& coordinator) { return coordinator; }
};

}  // namespace velk::app::ai
