#pragma once

// Small builders and a time-zone guard shared by the screens' tests.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/model/network_flow.h"
#include "app/model/uuid.h"

namespace velk::app::screens::testing {

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A Uuid whose last byte is `n`, so tests can name connections by number.
inline Uuid idNumber(uint8_t n) {
  Uuid id;
  id.bytes[15] = n;
  id.bytes[0] = 0x42;
  return id;
}

// 2026-12-16 10:47:31 UTC.
inline constexpr double kNow = 1797418051;

inline NetworkFlow flowAt(double seconds, uint8_t id = 1) {
  NetworkFlow flow;
  flow.id = idNumber(id);
  flow.timestamp = Date{seconds};
  flow.firstSeen = Date{seconds};
  flow.application.name = "Safari";
  flow.destination.ipAddress = "93.184.216.34";
  flow.destination.port = 443;
  return flow;
}

}  // namespace velk::app::screens::testing
