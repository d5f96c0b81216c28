#pragma once

// Seams for tests that link the internal core library: a replaceable wall clock and a fault
// hook inside every guarded boundary call. The public header never shows them, and the
// shared library does not export them.
//
// Installing a seam is not thread-safe: install before the calls it should affect and
// remove after them, from the thread that makes those calls.

#include <functional>
#include <string_view>

#include "core/api/clock.h"

namespace velk::api::testing {

using ClockFunction = std::function<WallTime()>;
// Called with the boundary call's activity text ("creating a snapshot") once the call's
// own checks have passed, just before the engine would run. Throwing from it is how a test
// makes a call fault.
using FaultHook = std::function<void(std::string_view activity)>;

// Replaces the wall clock until the object goes away.
class ScopedClock {
 public:
  explicit ScopedClock(ClockFunction clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  ClockFunction previous_;
};

// Installs a fault hook until the object goes away.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook);
  ~ScopedFaultHook();
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

 private:
  FaultHook previous_;
};

}  // namespace velk::api::testing

namespace velk::api {

// The boundary's side of the fault hook: runs the installed hook, if any.
void fault_point(std::string_view activity);

}  // namespace velk::api
