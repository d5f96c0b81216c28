/*
 * Decides for each occurrence whether the caller logs it or it joins a held-back count that a
 * later summary reports. The time of the last line, whoever wrote it, starts the interval that
 * both paths check.
 */
#include "platform/log/summary_log.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace velk::platform {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Comparing with max - b avoids the overflow that adding first would cause.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

int64_t as_arg(uint64_t value) {
  // Larger counts would turn negative as int64_t.
  return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

}  // namespace

using Nanos = SummaryLog::Nanos;

SummaryLog::SummaryLog(Logger logger, LogLevel level, Texts texts, Nanos interval)
    : logger_(std::move(logger)), level_(level), texts_(std::move(texts)), interval_(interval) {}

bool SummaryLog::occurred(Nanos now, uint64_t count) {
  total_ = saturating_add(total_, count);
  const bool quiet = !last_line_ || now - *last_line_ >= interval_;
  if (quiet && held_ == 0) {
    last_line_ = now;
    return true;
  }
  // Added before the summary, so one event held at 30 s and one at 60 s are reported together as
  // 2.
  held_ = saturating_add(held_, count);
  if (quiet) write_summary(now);
  return false;
}

std::optional<Nanos> SummaryLog::flush(Nanos now) {
  if (held_ == 0) return std::nullopt;
  if (last_line_ && now - *last_line_ < interval_) return due();
  write_summary(now);
  return std::nullopt;
}

std::optional<Nanos> SummaryLog::due() const {
  if (held_ == 0) return std::nullopt;
  return last_line_ ? *last_line_ + interval_ : Nanos{0};
}

void SummaryLog::write_summary(Nanos now) {
  const uint64_t held = std::exchange(held_, 0);
  last_line_ = now;
  logger_.log(level_, held == 1 ? texts_.one : texts_.many,
              {LogArg(as_arg(held)), LogArg(as_arg(total_))});
}

}  // namespace velk::platform
