/*
 * Checks the device record twice over: makeDevice with chosen strings, and thisDevice with
 * whatever the running system answers.
 */
#include "app/viewmodel/this_device.h"

#include <gtest/gtest.h>

namespace velk::app::viewmodel {
namespace {

TEST(ThisDeviceTest, NameVersionAndAFreshIdEachStart) {
  struct Case {
    std::string host, release, name, version;
  };
  const std::vector<Case> cases = {
      {"box", "6.1.0-18-amd64", "box", formatOperatingSystemVersion(6, 1, 0)},
      {"", "5.10.209", "This computer", formatOperatingSystemVersion(5, 10, 209)},
      {"h", "garbage", "h", formatOperatingSystemVersion(0, 0, 0)},
      {"h", "", "h", formatOperatingSystemVersion(0, 0, 0)},
      {"h", "99999999999999999999.1", "h", formatOperatingSystemVersion(0, 1, 0)},
  };
  for (const Case& c : cases) {
    const Device device = makeDevice(c.host, c.release, Date::fromUnixMilliseconds(5));
    EXPECT_EQ(device.name, c.name);
    EXPECT_EQ(device.operatingSystemVersion, c.version) << c.release;
    EXPECT_EQ(device.platform, "Linux");
  }
  // Equal arguments must still give different ids.
  EXPECT_NE(makeDevice("a", "1.0", {}).id, makeDevice("a", "1.0", {}).id);
  // The real host name is not known here, so the test asks only that there is one; the fallback
  // name keeps this true on a host without a name.
  EXPECT_FALSE(thisDevice().name.empty());
}

}  // namespace
}  // namespace velk::app::viewmodel
