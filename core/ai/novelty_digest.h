#pragma once

// What is new on this machine, remembered without a readable history: every value seen in the
// last 30 days is kept only as a salted SHA-256 digest with the last day it was seen, and a
// value first seen within the last day is also a novelty candidate. The salt lives only in the
// AI state; after a reset or once the last entry expires a new salt is made, so older digests
// can never be compared with newer ones.
//
// Values are opaque byte strings of 1 to 512 bytes (destination keys of the daily leads).
// Times are Unix milliseconds; day numbers are whole UTC days.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/stored_job_records.h"

namespace velk::ai {

inline constexpr int64_t kMillisPerDay = 86'400'000;
inline constexpr size_t kMaxNoveltyValueBytes = 512;
inline constexpr int64_t kNoveltyRememberDays = 30;

// The fixed text that sets these digests apart from any other SHA-256 use of the same bytes.
inline constexpr std::string_view kNoveltyDigestTag = "VELK-NOVELTY-KEY-1";
static_assert(kNoveltyDigestTag.size() == 18);

// floor(t / 86,400,000), rounded down also for negative times.
int64_t novelty_day_number(int64_t unix_ms);

// Lower-case hex SHA-256 of tag, 0x00, salt, value; nothing without a salt.
std::optional<std::string> novelty_digest(const NoveltyBaseline& baseline, std::string_view value);

// Makes a salt: the bytes of two new random version-4 UUIDs one after the other.
using SaltSource = std::function<std::array<uint8_t, 32>()>;
std::array<uint8_t, 32> novelty_new_salt();

// Records a value seen at `observed_at` (a future time counts as now). Ignored unless the
// value holds 1 to 512 bytes and was seen within the last day at a time not below 0. A known
// value only raises its day (and lowers a live candidate's first-seen time); a new value is
// an entry and a candidate, unless 4,096 entries are held already, when it is dropped.
void novelty_baseline_observe(NoveltyBaseline& baseline, std::string_view value,
                              int64_t observed_at, int64_t now,
                              const SaltSource& make_salt = novelty_new_salt);

// Drops entries not seen on one of the last 30 days (today included) or dated after today,
// candidates older than one day, dated after now or without an entry; forgets the salt once
// no entry is left.
void novelty_baseline_expire(NoveltyBaseline& baseline, int64_t now);

// Empties both maps and forgets the salt.
void novelty_baseline_reset(NoveltyBaseline& baseline);

// Whether the value's digest is a candidate; no without a salt.
bool novelty_is_candidate(const NoveltyBaseline& baseline, std::string_view value);

// Removes the value's candidate; its entry stays. Nothing without a salt.
void novelty_forget_candidate(NoveltyBaseline& baseline, std::string_view value);

// The stored bounds (the same check the store runs on load and save).
bool novelty_baseline_within_bounds(const NoveltyBaseline& baseline);

}  // namespace velk::ai
