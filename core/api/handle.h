#pragma once

// The block a VelkCoreHandle points at: the engine state followed by the poisoned flag. Internal:
// the public header only names the type.

#include <cstdint>

#include "core/api/core_state.h"
#include "core/api/velk_core.h"

struct VelkCoreHandleBlock {
  velk::api::CoreState state;
  // 0 usable; 1 once a call on this handle faulted. The state is then whatever the fault
  // left, so every later call is refused until the handle is destroyed.
  uint8_t poisoned = 0;
};
