#pragma once

// What the AI coordinator needs of the core: its three AI entry points. The core client is
// the application's implementation; the coordinator's tests put a fake in its place.

#include <functional>

#include "app/client/result.h"
#include "platform/exec/executor.h"
#include "velk/v1/ai.pb.h"

namespace velk::app {

class AiCoreClient {
 public:
  using AiCompletion = std::function<void(Result<velk::v1::AiReply>)>;

  virtual ~AiCoreClient() = default;
  // Each delivers the core's reply, or the error, through `resume_on`, exactly once.
  virtual void aiCommand(const velk::v1::AiCommand& request, platform::Executor& resume_on,
                         AiCompletion completion) = 0;
  virtual void aiPrepare(const velk::v1::AiPrepareRequest& request, platform::Executor& resume_on,
                         AiCompletion completion) = 0;
  virtual void aiIngestResponse(const velk::v1::AiIngestResponse& request,
                                platform::Executor& resume_on, AiCompletion completion) = 0;
};

}  // namespace velk::app
