/*
 * Exercises bundle opening, look-up by identifier, resource names and the installed-location
 * checks against real folders on disk. The fixture gives each of its tests a fresh scratch tree,
 * in which make_bundle lays out the share/velk/bundles/<folder> shape that find_bundle searches.
 * The tests outside the fixture write into the build's stage folders and ask about the running
 * test program itself.
 */
#include "platform/bundle/bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace velk::platform {
namespace {
namespace fs = std::filesystem;

class BundleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. A killed run may have
    // left a folder under the same id, so it is removed before use.
    root_ = fs::temp_directory_path() / ("velk-bundle-test-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& file, const std::string& text) {
    // An ofstream does not create folders: without this the write would fail silently and the test
    // would meet a missing file instead.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // Returns the folder to compare with root() and resource(). The identifier goes into the XML as
  // it stands, so it must not hold "&" or "<".
  fs::path make_bundle(const std::string& folder, const std::string& identifier) {
    fs::path dir = root_ / "share" / "velk" / "bundles" / folder;
    write(dir / "Info.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
          "<key>CFBundleIdentifier</key><string>" +
              identifier +
              "</string>"
              "<key>CFBundleShortVersionString</key><string>1.2</string>"
              "<key>NetworkExtension</key><dict><key>NEMachServiceName</key>"
              "<string>TEAM.org.velk.network-filter</string></dict>"
              "</dict></plist>");
    write(dir / "Resources" / "catalog.json", "{}");
    return dir;
  }

  fs::path root_;
};

TEST_F(BundleTest, AnswersIdentifierKeysAndResources) {
  fs::path dir = make_bundle("network-filter", "org.velk.network-filter");
  auto bundle = Bundle::open(dir);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->identifier(), "org.velk.network-filter");
  EXPECT_EQ(bundle->info_string({"NetworkExtension", "NEMachServiceName"}),
            "TEAM.org.velk.network-filter");
  EXPECT_EQ(bundle->info_string({"CFBundleShortVersionString"}), "1.2");
  EXPECT_EQ(bundle->info_string({"NetworkExtension"}), std::nullopt);  // a dictionary
  EXPECT_EQ(bundle->info_value({"NetworkExtension", "Missing"}), nullptr);
  // Stepping below a text gives nothing, just as a missing key does.
  EXPECT_EQ(bundle->info_value({"CFBundleShortVersionString", "deeper"}), nullptr);
  EXPECT_EQ(bundle->resource("catalog.json"), dir / "Resources" / "catalog.json");
  // "../Info.plist" does exist when taken from Resources/, and joining "/etc/passwd" to a path
  // would replace the path altogether. Both must therefore be refused for their form, not because
  // no file is found.
  for (const char* refused : {"", ".", "..", "../Info.plist", "missing.json", "/etc/passwd"}) {
    EXPECT_EQ(bundle->resource(refused), std::nullopt) << refused;
  }
}

TEST_F(BundleTest, FindsABundleByIdentifier) {
  make_bundle("a", "org.velk.inventory-helper");
  fs::path filter = make_bundle("b", "org.velk.network-filter");
  // The unclosed <dict> makes this bundle unreadable; the search must pass over it and still find
  // its neighbour.
  write(root_ / "share/velk/bundles/broken/Info.plist", "<plist><dict>");
  fs::path share = root_ / "share" / "velk";
  auto found = find_bundle(share, "org.velk.network-filter");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root(), filter);
  EXPECT_FALSE(find_bundle(share, "org.velk.other"));
  EXPECT_FALSE(find_bundle(share, ""));
  // A missing bundles folder counts as nothing found; an exception would fail the test.
  EXPECT_FALSE(find_bundle(root_ / "nowhere", "org.velk.network-filter"));
}

TEST_F(BundleTest, RefusesMissingOrNonDictionaryInfo) {
  EXPECT_FALSE(Bundle::open(root_ / "none"));
  write(root_ / "array/Info.plist", "<plist><array/></plist>");
  EXPECT_FALSE(Bundle::open(root_ / "array"));
  // A wrong type under CFBundleIdentifier does not stop the bundle from opening; it only leaves
  // the identifier empty.
  write(root_ / "noid/Info.plist",
        "<plist><dict><key>CFBundleIdentifier</key><integer>1</integer></dict></plist>");
  auto noid = Bundle::open(root_ / "noid");
  ASSERT_TRUE(noid);
  EXPECT_EQ(noid->identifier(), "");
}

TEST_F(BundleTest, ShareDirAndInstalledLocation) {
  // These four answers depend on the shape of the path, so no such programs need to exist.
  EXPECT_EQ(share_dir_for_executable("/usr/bin/velk"), fs::path("/usr/share/velk"));
  EXPECT_EQ(share_dir_for_executable("/opt/x/libexec/velk/velk-inventory-helper"),
            fs::path("/opt/x/share/velk"));
  EXPECT_EQ(share_dir_for_executable("/home/u/Downloads/velk"), std::nullopt);
  EXPECT_EQ(share_dir_for_executable("/opt/x/libexec/other/velk-helper"), std::nullopt);

  fs::path prefix = root_ / "prefix";
  write(prefix / "bin/velk", "");
  write(prefix / "libexec/velk/velk-network-filter", "");
  write(root_ / "build/velk", "");
  write(prefix / "share/velk/velk", "");
  fs::create_directories(root_ / "link");
  // link/prefix/bin/velk names the same file as prefix/bin/velk once links are resolved, so it has
  // to count as installed.
  fs::create_symlink(prefix, root_ / "link" / "prefix");
  EXPECT_TRUE(is_installed_executable(prefix / "bin/velk", prefix));
  EXPECT_TRUE(is_installed_executable(prefix / "libexec/velk/velk-network-filter", prefix));
  EXPECT_TRUE(is_installed_executable(root_ / "link/prefix/bin/velk", prefix));
  EXPECT_FALSE(is_installed_executable(root_ / "build/velk", prefix));
  // This file exists under the prefix but in neither program folder.
  EXPECT_FALSE(is_installed_executable(prefix / "share/velk/velk", prefix));
  EXPECT_FALSE(is_installed_executable(prefix / "bin/missing", prefix));
}

// Installed means the install prefix or the build's stage, as the run command starts it (or
// its test stage, as the end-to-end tests start the window's test build); this test program
// itself lies in none of them.
TEST(InstalledTest, InstallPrefixAndStageCountAsInstalled) {
  for (const fs::path& stage : {stage_prefix(), test_stage_prefix()}) {
    SCOPED_TRACE(stage.string());
    std::error_code ec;
    // The stage may not have been built yet when this test runs.
    fs::create_directories(stage / "bin", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The process id avoids a clash with another run, since the stage is shared and not a scratch
    // folder.
    const fs::path staged = stage / "bin" / ("velk-installed-test-" + std::to_string(::getpid()));
    { std::ofstream(staged) << "x"; }
    EXPECT_TRUE(runs_as_installed(staged));
    // Lying somewhere under the stage is not enough: share/velk is not a program folder, and no
    // file of this name was written there.
    EXPECT_FALSE(runs_as_installed(stage / "share/velk" / staged.filename()));
    fs::remove(staged);
  }
  auto exe = own_executable();
  ASSERT_TRUE(exe);
  EXPECT_FALSE(runs_as_installed(*exe));
}

TEST(OwnExecutableTest, IsThisTestBinary) {
  auto exe = own_executable();
  ASSERT_TRUE(exe);
  // Tied to the name of the test's build target; renaming the target means changing this text.
  EXPECT_EQ(exe->filename(), "velk_platform_bundle_test");
}

}  // namespace
}  // namespace velk::platform
