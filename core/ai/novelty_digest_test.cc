/*
 * Tests the salted digests of seen values and the baseline that holds them, from first sighting
 * through refresh, expiry and reset. The digest tests pin exact hashes, the layout of a new salt
 * and the rounding of days. The baseline tests mostly drive observing, forgetting and expiring in
 * turn, then read the entry and candidate maps directly. Times are passed in and most salts come
 * from fixed sources, so results do not hang on the clock. States that observing would not produce
 * are written into the maps by hand.
 */
#include "core/ai/novelty_digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace velk::ai {
namespace {

// Kept apart from kMillisPerDay, so a wrong change to that constant fails these tests instead of
// moving the expectations along with it.
constexpr int64_t kDay = 86'400'000;
// 2025-12-16 10:00 UTC: day 20438, well past midnight so "today" is unambiguous.
constexpr int64_t kNow = 20'438 * kDay + 36'000'000;

// The bytes run from 0 to 31 and all differ, so a salt hashed in another order or cut short cannot
// match the expected vector.
std::array<uint8_t, 32> counting_salt() {
  std::array<uint8_t, 32> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
  return salt;
}

// Gives back a source, not a salt, because observing calls it only while the baseline holds none.
// The fill byte is captured by value, so the source outlives this call.
SaltSource fixed_salt(uint8_t fill) {
  return [fill] {
    std::array<uint8_t, 32> salt;
    salt.fill(fill);
    return salt;
  };
}

// The explicit length 4 keeps the zero byte, which a plain literal would lose. value_of(7) is
// "app", a zero byte and "7.example", 13 bytes in all.
std::string value_of(size_t n) { return std::string("app\0", 4) + std::to_string(n) + ".example"; }

// Expected digests worked out apart from this code (Python's hashlib over the tag, a zero
// byte, the salt and the value), so a change of tag, separator or order shows here.
TEST(NoveltyDigestTest, MatchesIndependentlyDerivedVectors) {
  NoveltyBaseline baseline;
  EXPECT_EQ(novelty_digest(baseline, "x"), std::nullopt) << "no salt, no digest";

  baseline.salt = counting_salt();
  // 15 bytes, the zero byte and 11 more make 27. Without the length the view would end at the zero
  // byte and hash only the first part.
  EXPECT_EQ(novelty_digest(baseline, std::string_view("com.example.app\0example.com", 27)),
            "b9f00888c084b84089e3b23cb38afe5ec3692aa994ee221d1ef4b9d5e0cf59d0");
  baseline.salt = fixed_salt(0xaa)();
  EXPECT_EQ(novelty_digest(baseline, "x"),
            "5591dba1c076fdd2bf25100371587e5ed43a837bdf708fe3835d82a01fb42ebc");
}

TEST(NoveltyDigestTest, NewSaltCarriesTwoVersionFourUuids) {
  const std::array<uint8_t, 32> salt = novelty_new_salt();
  // Each UUID fills 16 bytes. Its byte 6 carries version 4 in the high four bits and its byte 8
  // the variant, binary 10, in the top two, so the second UUID is checked at bytes 22 and 24.
  for (size_t half : {0u, 16u}) {
    EXPECT_EQ(salt[half + 6] & 0xf0, 0x40);
    EXPECT_EQ(salt[half + 8] & 0xc0, 0x80);
  }
  EXPECT_NE(salt, novelty_new_salt());
}

TEST(NoveltyDigestTest, DayNumbersRoundDown) {
  struct Case {
    int64_t t;
    // Plain division rounds toward zero: -1 would give day 0, but its negative remainder lowers
    // that to -1. Exactly -kDay leaves no remainder and stays at -1.
    int64_t day;
  } cases[] = {{0, 0}, {kDay - 1, 0}, {kDay, 1}, {-1, -1}, {-kDay, -1}, {-kDay - 1, -2}};
  for (const Case& c : cases) EXPECT_EQ(novelty_day_number(c.t), c.day) << c.t;
}

TEST(NoveltyBaselineTest, FirstObservationMakesSaltEntryAndCandidate) {
  NoveltyBaseline baseline;
  novelty_baseline_observe(baseline, "v", kNow - 5, kNow, fixed_salt(1));
  ASSERT_TRUE(baseline.salt.has_value());
  // Must come after the observation, which stores the salt; before it the optional is empty and
  // must not be dereferenced.
  const std::string digest = *novelty_digest(baseline, "v");
  EXPECT_EQ(baseline.entries, (std::map<std::string, int64_t>{{digest, 20'438}}));
  EXPECT_EQ(baseline.candidates, (std::map<std::string, int64_t>{{digest, kNow - 5}}));
  EXPECT_TRUE(novelty_is_candidate(baseline, "v"));
  EXPECT_FALSE(novelty_is_candidate(baseline, "w"));
  EXPECT_TRUE(novelty_baseline_within_bounds(baseline));
}

// A sighting counts while its time plus one day is still after now. At kNow - kDay the sum equals
// now and the value is ignored; one millisecond later it is recorded.
TEST(NoveltyBaselineTest, ObservationWindowAndValueSizes) {
  struct Case {
    const char* name;
    std::string value;
    int64_t observed_at;
    int64_t now;
    bool recorded;
  } cases[] = {
      {"exactly one day old", "v", kNow - kDay, kNow, false},
      {"one ms inside the day", "v", kNow - kDay + 1, kNow, true},
      {"future counts as now", "v", kNow + 5 * kDay, kNow, true},
      {"negative time", "v", -1, kNow, false},
      {"time zero with now inside day zero", "v", 0, kDay - 1, true},
      {"empty value", "", kNow, kNow, false},
      {"512 bytes", std::string(512, 'a'), kNow, kNow, true},
      {"513 bytes", std::string(513, 'a'), kNow, kNow, false},
      // Saturated, the end of the window cannot lie after the largest time.
      {"now at the top of the range", "v", INT64_MAX - 1, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh baseline for each case, so the counts and the salt below come from this one
    // observation.
    NoveltyBaseline baseline;
    novelty_baseline_observe(baseline, c.value, c.observed_at, c.now, fixed_salt(2));
    EXPECT_EQ(baseline.entries.size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(baseline.candidates.size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(baseline.salt.has_value(), c.recorded) << "an ignored value makes no salt";
  }
}

TEST(NoveltyBaselineTest, KnownValueRefreshesDayAndKeepsEarliestCandidateTime) {
  NoveltyBaseline baseline;
  // The first call makes the candidate at kNow - 1000, the second lowers it to kNow - 5000, and
  // the third, being later, leaves that minimum alone.
  novelty_baseline_observe(baseline, "v", kNow - 1000, kNow, fixed_salt(3));
  novelty_baseline_observe(baseline, "v", kNow - 5000, kNow, fixed_salt(3));
  novelty_baseline_observe(baseline, "v", kNow - 10, kNow, fixed_salt(3));
  const std::string digest = *novelty_digest(baseline, "v");
  EXPECT_EQ(baseline.candidates.at(digest), kNow - 5000);

  // Forgotten, then seen two days later: its day moves on, it is no candidate again.
  novelty_forget_candidate(baseline, "v");
  EXPECT_FALSE(novelty_is_candidate(baseline, "v"));
  EXPECT_EQ(baseline.entries.count(digest), 1u);
  const int64_t later = kNow + 2 * kDay;
  // The entry outlived the forgetting, so this takes the path for known values, which can lower an
  // existing candidate but never adds one. The day goes from 20438 to 20440.
  novelty_baseline_observe(baseline, "v", later, later, fixed_salt(3));
  EXPECT_EQ(baseline.entries.at(digest), 20'440);
  EXPECT_FALSE(novelty_is_candidate(baseline, "v"));

  // An older sighting never lowers the day.
  novelty_baseline_observe(baseline, "v", later - kDay + 1, later, fixed_salt(3));
  EXPECT_EQ(baseline.entries.at(digest), 20'440);
}

TEST(NoveltyBaselineTest, FullBaselineDropsNewValuesButRefreshesKnownOnes) {
  NoveltyBaseline baseline;
  for (size_t i = 0; i < kMaxNoveltyEntries; ++i) {
    // Ten milliseconds inside the window, which puts every entry on day 20437, the day before
    // kNow.
    novelty_baseline_observe(baseline, value_of(i), kNow - kDay + 10, kNow, fixed_salt(4));
  }
  // Stops here if two values shared a digest or one was refused, since the checks below need a map
  // that is exactly full.
  ASSERT_EQ(baseline.entries.size(), 4096u);
  novelty_baseline_observe(baseline, "new value", kNow, kNow, fixed_salt(4));
  EXPECT_EQ(baseline.entries.size(), 4096u);
  EXPECT_FALSE(novelty_is_candidate(baseline, "new value"));
  EXPECT_EQ(baseline.entries.count(*novelty_digest(baseline, "new value")), 0u);

  // Existing value 7, first seen on the previous day, is seen again today.
  const int64_t tomorrow = kNow + kDay / 2;
  novelty_baseline_observe(baseline, value_of(7), tomorrow, tomorrow, fixed_salt(4));
  EXPECT_EQ(baseline.entries.at(*novelty_digest(baseline, value_of(7))),
            novelty_day_number(tomorrow));
  EXPECT_TRUE(novelty_baseline_within_bounds(baseline));

  // Expiry frees room for new values.
  novelty_baseline_expire(baseline, kNow + 31 * kDay);
  EXPECT_TRUE(baseline.entries.empty());
  novelty_baseline_observe(baseline, "new value", kNow + 31 * kDay, kNow + 31 * kDay,
                           fixed_salt(4));
  EXPECT_TRUE(novelty_is_candidate(baseline, "new value"));
}

TEST(NoveltyBaselineTest, ExpiryKeepsThirtyDaysAndOneDayOfCandidates) {
  NoveltyBaseline baseline;
  baseline.salt = counting_salt();
  const int64_t today = novelty_day_number(kNow);
  // Writes the day straight into the map, since observing cannot store one after today. Expiry
  // compares keys without hashing, so any distinct strings serve as digests.
  auto add = [&](const std::string& digest, int64_t day) { baseline.entries[digest] = day; };
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e');
  add(a, today - 29);                        // kept
  add(b, today - 30);                        // removed
  add(c, today + 1);                         // dated tomorrow: removed
  add(d, today);                             // kept
  add(e, today);                             // kept, but its candidate is too old
  baseline.candidates[a] = kNow - kDay + 1;  // kept
  baseline.candidates[b] = kNow;             // its entry goes, so does it
  baseline.candidates[d] = kNow + 1;         // in the future: removed
  baseline.candidates[e] = kNow - kDay;      // exactly one day: removed
  novelty_baseline_expire(baseline, kNow);
  EXPECT_EQ(baseline.entries,
            (std::map<std::string, int64_t>{{a, today - 29}, {d, today}, {e, today}}));
  EXPECT_EQ(baseline.candidates, (std::map<std::string, int64_t>{{a, kNow - kDay + 1}}));
  // Three candidates went but two entries remain, and only an empty entry map drops the salt.
  EXPECT_TRUE(baseline.salt.has_value());
}

TEST(NoveltyBaselineTest, LastEntryGoneForgetsSaltAndNewSaltChangesDigests) {
  NoveltyBaseline baseline;
  novelty_baseline_observe(baseline, "v", kNow, kNow, fixed_salt(5));
  const std::string first = *novelty_digest(baseline, "v");
  // Today becomes day 20468 and the oldest day kept 20439, one past the entry's 20438.
  novelty_baseline_expire(baseline, kNow + 30 * kDay);
  EXPECT_TRUE(baseline.empty());
  EXPECT_FALSE(novelty_is_candidate(baseline, "v"));
  novelty_forget_candidate(baseline, "v");  // no salt: nothing to do, no crash
  EXPECT_TRUE(baseline.empty());

  // A reset forgets the salt too: the same value is recorded under a new digest.
  novelty_baseline_observe(baseline, "v", kNow, kNow, fixed_salt(6));
  EXPECT_NE(*novelty_digest(baseline, "v"), first);
  novelty_baseline_reset(baseline);
  EXPECT_TRUE(baseline.empty());
  novelty_baseline_observe(baseline, "v", kNow, kNow);  // the real generator
  EXPECT_TRUE(novelty_is_candidate(baseline, "v"));
}

TEST(NoveltyBaselineTest, ExpiryAtExtremeTimesDoesNotOverflow) {
  NoveltyBaseline baseline;
  baseline.salt = counting_salt();
  baseline.entries[std::string(64, 'a')] = 0;
  baseline.candidates[std::string(64, 'a')] = 0;
  // Today is a large negative day number here, so day 0 lies after it. The candidate goes with its
  // entry.
  novelty_baseline_expire(baseline, INT64_MIN);
  EXPECT_TRUE(baseline.empty()) << "an entry dated after today is removed";
  baseline.salt = counting_salt();
  baseline.entries[std::string(64, 'a')] = INT64_MAX / kDay;
  baseline.candidates[std::string(64, 'a')] = INT64_MAX - 1;
  // The entry's day equals today and is kept. The candidate's time plus one day saturates at
  // INT64_MAX, which is not after now, so it counts as expired.
  novelty_baseline_expire(baseline, INT64_MAX);
  EXPECT_EQ(baseline.entries.size(), 1u);
  EXPECT_TRUE(baseline.candidates.empty()) << "the saturated day ends at the largest time";
}

TEST(NoveltyBaselineTest, BoundsCheck) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*edit)(NoveltyBaseline&);
    bool valid;
  } cases[] = {
      {"as made", [](NoveltyBaseline&) {}, true},
      {"candidate without entry",
       [](NoveltyBaseline& b) { b.candidates[std::string(64, 'f')] = 1; }, false},
      {"digest of 63", [](NoveltyBaseline& b) { b.entries[std::string(63, 'a')] = 1; }, false},
      {"upper case digest", [](NoveltyBaseline& b) { b.entries[std::string(64, 'A')] = 1; }, false},
      {"members without salt", [](NoveltyBaseline& b) { b.salt.reset(); }, false},
      {"negative day", [](NoveltyBaseline& b) { b.entries.begin()->second = -1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoveltyBaseline baseline;
    // Starts each case with one entry, its candidate and a salt, so a failed check is down to the
    // edit. The negative day case also needs that entry, as it writes through begin().
    novelty_baseline_observe(baseline, "v", kNow, kNow, fixed_salt(7));
    c.edit(baseline);
    EXPECT_EQ(novelty_baseline_within_bounds(baseline), c.valid);
  }
}

}  // namespace
}  // namespace velk::ai
