/*
 * Holds equality and std::hash of the storage status together: 0.0 and -0.0 compare equal and so
 * must hash equal, while an eviction at Date{0} must differ from none.
 */
#include "app/model/core_status.h"

#include <gtest/gtest.h>

namespace velk::app {
namespace {

TEST(StorageStatus, EqualityAndHashTreatBothZeroRetentionsAlike) {
  StorageStatus zero, negative_zero;
  zero.retention = 0.0;
  negative_zero.retention = -0.0;
  EXPECT_EQ(zero, negative_zero);
  EXPECT_EQ(std::hash<StorageStatus>{}(zero), std::hash<StorageStatus>{}(negative_zero));
  StorageStatus evicted = zero;
  evicted.lastEvictionAt = Date{0};
  EXPECT_NE(evicted, zero);
  EXPECT_NE(std::hash<StorageStatus>{}(evicted), std::hash<StorageStatus>{}(zero));
}

}  // namespace
}  // namespace velk::app
