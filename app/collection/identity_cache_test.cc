/*
 * Pins down the cache's expiry and overflow rules, then the key it is used with. Times are passed
 * in as plain durations, so nothing waits on a real clock. The cache tests rely on the default
 * capacity of 4096 and the provisional lifetime of 5 s; changing either default means reworking
 * their numbers.
 */
#include "app/collection/identity_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "app/collection/identity_key.h"

namespace velk::app::collection {
namespace {

using namespace std::chrono_literals;
using Cache = IdentityCache<int, std::string>;

// Inserted at 10 s, the entry has its retry time at 15 s. It is still served at 14.999 s but not
// at 15 s, as the comparison is strict.
TEST(IdentityCacheTest, ProvisionalEntryIsReusedUntilItsRetryTime) {
  Cache cache;
  cache.insert_provisional(1, "partial", 10s);
  ASSERT_NE(cache.value(1, 14'999ms), nullptr);
  EXPECT_EQ(*cache.value(1, 14'999ms), "partial");
  EXPECT_EQ(cache.value(1, 15s), nullptr);
}

TEST(IdentityCacheTest, ExactInsertionRemovesTheProvisionalEntry) {
  Cache cache;
  cache.insert_provisional(1, "partial", 0s);
  cache.insert_exact(1, "exact");
  EXPECT_FALSE(cache.has_provisional(1));
  // An hour is far past the provisional lifetime, which does not apply to exact entries.
  EXPECT_EQ(*cache.value(1, 1h), "exact");
}

TEST(IdentityCacheTest, FullExactTierIsEmptiedBeforeTheNextInsertion) {
  Cache cache;
  for (int i = 0; i < 4096; ++i) cache.insert_exact(i, "e");
  EXPECT_EQ(cache.exact_size(), 4096u);
  // The tier holds 4096 entries, so it is cleared first and only the new key remains.
  cache.insert_exact(5000, "new");
  EXPECT_EQ(cache.exact_size(), 1u);
  EXPECT_NE(cache.value(5000, 0s), nullptr);
  EXPECT_EQ(cache.value(0, 0s), nullptr);
}

TEST(IdentityCacheTest, FullProvisionalTierOfUnexpiredEntriesIsEmptied) {
  Cache cache;
  for (int i = 0; i < 4096; ++i) cache.insert_provisional(i, "p", 0s);
  // The sweep for expired entries frees nothing here, so the whole tier is cleared.
  cache.insert_provisional(9999, "new", 1s);  // all still valid until 5 s
  EXPECT_EQ(cache.provisional_size(), 1u);
}

TEST(IdentityCacheTest, FullProvisionalTierFirstLosesOnlyExpiredEntries) {
  Cache cache;
  for (int i = 0; i < 100; ++i) cache.insert_provisional(i, "old", 0s);
  for (int i = 100; i < 4096; ++i) cache.insert_provisional(i, "young", 3s);
  // The young entries last until 8 s. The sweep removes 100 of 4096, which leaves 3996, and the
  // new one makes 3997; the tier is not cleared.
  cache.insert_provisional(9999, "new", 5s);  // the first 100 expire exactly at 5 s
  EXPECT_EQ(cache.provisional_size(), 3997u);
  EXPECT_EQ(cache.value(0, 5s), nullptr);
  EXPECT_NE(cache.value(100, 5s), nullptr);
}

TEST(IdentityKeyTest, EqualTokensAndProcessAreOneKeyAndADifferentProcessIsAnother) {
  velk::macos::v1::CapturedFlowEvent a;
  a.set_source_process_audit_token(std::string(32, '\1'));
  a.mutable_source_process()->set_executable_path("/usr/bin/curl");
  velk::macos::v1::CapturedFlowEvent b = a;
  // The event id is not part of the key, so later events of the same process can reuse its
  // identity.
  b.set_id("other event");
  EXPECT_EQ(IdentityKey::of(a), IdentityKey::of(b));
  EXPECT_EQ(IdentityKeyHash{}(IdentityKey::of(a)), IdentityKeyHash{}(IdentityKey::of(b)));

  velk::macos::v1::CapturedFlowEvent c = a;
  c.mutable_source_process()->set_process_name("curl");
  EXPECT_FALSE(IdentityKey::of(a) == IdentityKey::of(c));

  // An absent source process differs from a present but empty one.
  velk::macos::v1::CapturedFlowEvent d;
  velk::macos::v1::CapturedFlowEvent e;
  // Calling the mutable accessor is enough to make the submessage present, with all its fields
  // unset.
  e.mutable_source_process();
  EXPECT_FALSE(IdentityKey::of(d) == IdentityKey::of(e));
  // Empty tokens count as none.
  d.set_source_app_audit_token("");
  EXPECT_FALSE(IdentityKey::of(d).app_audit_token.has_value());
}

}  // namespace
}  // namespace velk::app::collection
