/*
 * Checks that an option beats what the install provides, and that a value of no use gives an empty
 * result instead of a guess. The socket cases run on small bundles written to a temporary folder,
 * while the application cases work on path strings alone.
 */
#include "network-filter/service_socket.h"

#include <gtest/gtest.h>

#include <fstream>

#include "network-filter/test_support.h"
#include "platform/bundle/bundle.h"

namespace velk::network_filter {
namespace {

// Writes a bundle holding just an identifier and the given plist fragment, so the cases differ in
// nothing but that fragment.
std::optional<velk::platform::Bundle> BundleWith(const std::filesystem::path& root,
                                                 const std::string& network_extension) {
  std::filesystem::create_directories(root);
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before the bundle is opened.
  std::ofstream(root / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>org.velk.network-filter</string>"
      << network_extension << "</dict></plist>\n";
  return velk::platform::Bundle::open(root);
}

TEST(ServiceSocketTest, OptionThenBundleKey) {
  testing::TempFolder folder;
  auto good = BundleWith(folder.path() / "good",
                         "<key>NetworkExtension</key><dict><key>NEMachServiceName</key>"
                         "<string>/run/velk/network-filter.sock</string></dict>");
  auto relative = BundleWith(folder.path() / "relative",
                             "<key>NetworkExtension</key><dict><key>NEMachServiceName</key>"
                             "<string>org.velk.network-filter</string></dict>");
  auto wrong_type = BundleWith(folder.path() / "wrong",
                               "<key>NetworkExtension</key><dict><key>NEMachServiceName</key>"
                               "<integer>5</integer></dict>");
  auto missing = BundleWith(folder.path() / "missing", "");
  // All four must open, since they are dereferenced below; it also shows that a bad or absent
  // socket name does not stop a bundle from opening.
  ASSERT_TRUE(good && relative && wrong_type && missing);

  // The option wins even though this bundle has a usable name of its own.
  EXPECT_EQ(ServiceSocketPath("/tmp/x.sock", &*good), "/tmp/x.sock");
  EXPECT_EQ(ServiceSocketPath("", &*good), "/run/velk/network-filter.sock");
  EXPECT_EQ(ServiceSocketPath("", &*relative), "");
  EXPECT_EQ(ServiceSocketPath("", &*wrong_type), "");
  EXPECT_EQ(ServiceSocketPath("", &*missing), "");
  EXPECT_EQ(ServiceSocketPath("", nullptr), "");
}

TEST(ServiceSocketTest, TrustedApplicationIsTheOptionElseTheInstallsOwn) {
  EXPECT_EQ(TrustedApplicationPaths("/opt/velk/bin/velk", "/usr/libexec/velk/velk-network-filter"),
            std::vector<std::string>{"/opt/velk/bin/velk"});
  // The comparison is on the exact string, so the unresolved ../.. is part of what is expected.
  EXPECT_EQ(TrustedApplicationPaths("", "/usr/libexec/velk/velk-network-filter"),
            std::vector<std::string>{"/usr/libexec/velk/../../bin/velk"});
  EXPECT_TRUE(TrustedApplicationPaths("", "").empty());
}

}  // namespace
}  // namespace velk::network_filter
