#pragma once

// What the geolocation worker needs: the location of one address. The core client is the
// application's implementation.

#include <functional>
#include <optional>
#include <string>

#include "app/client/result.h"
#include "app/model/network_flow.h"
#include "platform/exec/executor.h"

namespace velk::app {

class IPGeolocating {
 public:
  using LookupCompletion = std::function<void(Result<std::optional<IPGeolocation>>)>;

  virtual ~IPGeolocating() = default;
  // The location, nothing when none is known, or the error; through `resume_on`, exactly once.
  virtual void lookup(std::string ip_address, platform::Executor& resume_on,
                      LookupCompletion completion) = 0;
};

}  // namespace velk::app
