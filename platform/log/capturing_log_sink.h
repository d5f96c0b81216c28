#pragma once

// A sink for tests: keeps every record, private arguments included, so a test can check what
// was logged and how it would appear outside.

#include <mutex>
#include <vector>

#include "platform/log/logger.h"

namespace velk::platform {

class CapturingLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::lock_guard guard(mutex_);
    records_.push_back(record);
  }
  std::vector<LogRecord> records() const {
    std::lock_guard guard(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace velk::platform
