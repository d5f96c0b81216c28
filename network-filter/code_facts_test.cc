/*
 * Checks PlatformCodeFactsSource against real files on disk: the running test program, a changed
 * copy of it and a copy of the system's shell. One test gives the resolver a manifest that lists
 * the test program itself, so that it plays the application. The other points at a manifest that
 * does not exist and expects no program to be recognised.
 */
#include "network-filter/code_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/identity/code_identity.h"
#include "platform/ipc/testing/ipc_test_support.h"
#include "platform/process/process_facts.h"

namespace velk::network_filter {
namespace {

namespace identity = velk::platform::identity;
namespace ipc_testing = velk::platform::ipc::testing;

// Opens the file as Examine needs it and closes it again, since the descriptor stays the caller's.
// A failed open fails the test but does not stop it.
CodeFacts ExamineFile(CodeFactsSource& source, const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  CodeFacts facts = source.Examine(fd, path);
  close(fd);
  return facts;
}

TEST(PlatformCodeFactsSourceTest, OurApplicationOtherProgramsAndCopies) {
  ipc_testing::ScratchFolder folder;
  identity::Manifest manifest;
  const std::string manifest_path = ipc_testing::write_self_manifest(folder.path(), &manifest);
  PlatformCodeFactsSource source(std::make_shared<identity::CodeIdentityResolver>(
      identity::CodeIdentityOptions{manifest_path, "/var/lib/dpkg/info"}));
  // Without a compiled requirement every is_velk would be false and the checks below would tell
  // nothing, so the test stops here.
  ASSERT_TRUE(source.recognises_application());

  // This test program is listed as the application of the test team.
  const std::string self = velk::platform::read_own_executable_link().value_or("");
  CodeFacts app = ExamineFile(source, self);
  EXPECT_EQ(app.signing_status, velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_EQ(app.signing_identifier, "org.velk");
  EXPECT_EQ(app.team_identifier, ipc_testing::kTeam);
  EXPECT_TRUE(app.is_velk);

  // A changed copy under the listed name fails its check and is not the application.
  std::filesystem::create_directories(folder.path() + "/changed");
  // The copy needs a folder of its own to keep the same file name.
  const std::string changed =
      folder.path() + "/changed/" + std::filesystem::path(self).filename().string();
  std::filesystem::copy_file(self, changed);
  // One appended byte changes the content while the name still matches the manifest.
  std::ofstream(changed, std::ios::app) << "x";
  CodeFacts tampered = ExamineFile(source, changed);
  EXPECT_EQ(tampered.signing_status, velk::v1::SIGNING_STATUS_INVALID);
  EXPECT_FALSE(tampered.is_velk);

  // A program nothing vouches for: not signed.
  const std::string stranger_path = folder.path() + "/tool";
  std::filesystem::copy_file("/bin/bash", stranger_path);
  CodeFacts stranger = ExamineFile(source, stranger_path);
  EXPECT_EQ(stranger.signing_status, velk::v1::SIGNING_STATUS_UNSIGNED);
  EXPECT_FALSE(stranger.is_velk);
  EXPECT_FALSE(stranger.team_identifier.has_value());
}

TEST(PlatformCodeFactsSourceTest, WithoutATeamNothingIsTheApplication) {
  ipc_testing::ScratchFolder folder;
  // The folder is new and nothing writes none.json into it.
  PlatformCodeFactsSource source(std::make_shared<identity::CodeIdentityResolver>(
      identity::CodeIdentityOptions{folder.path() + "/none.json", "/var/lib/dpkg/info"}));
  EXPECT_FALSE(source.recognises_application());
  const std::string self = velk::platform::read_own_executable_link().value_or("");
  EXPECT_FALSE(ExamineFile(source, self).is_velk);
}

}  // namespace
}  // namespace velk::network_filter
