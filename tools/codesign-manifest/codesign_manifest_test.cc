// The build's signing step and the tool behind it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/identity/code_signature_manifest.h"
#include "platform/identity/file_digest.h"

namespace id = velk::platform::identity;
namespace fs = std::filesystem;

namespace {

// Runs the tool in a child process and returns its exit code, or -1 if it did not exit normally. A
// failed exec gives 127, which cannot be mistaken for the tool's own 1 or 2. The arguments are
// taken by value because execv needs writable, null-terminated pointers that stay valid until the
// call.
int run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), VELK_MANIFEST_TOOL);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int null_fd = open("/dev/null", O_WRONLY);
    // The refusal cases make the tool print its usage, which would clutter the test output.
    dup2(null_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ManifestToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/velk-manifest-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The share/velk folders are not created here, so the first successful run also has to make
    // them.
    manifest_ = dir_ + "/share/velk/code-signatures.json";
    first_ = dir_ + "/velk-network-filter";
    second_ = dir_ + "/velk-inventory-helper";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the tool hashes it.
    std::ofstream(first_) << "first program bytes";
    std::ofstream(second_) << "second program bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A load failure is recorded and an empty manifest returned, so the caller's check on the
  // program count fails instead of an empty optional being dereferenced.
  id::Manifest load() {
    std::string error;
    auto manifest = id::load_manifest(manifest_, &error);
    EXPECT_TRUE(manifest) << error;
    return manifest.value_or(id::Manifest{});
  }

  std::string dir_, manifest_, first_, second_;
};

// Reads the manifest the build produced and does not run the tool itself. The digest is computed
// afresh from the probe, so a probe changed after it was recorded fails the comparison.
TEST(SigningStepTest, BuildRecordsTheProbeWithItsDigestTeamAndEntitlements) {
  std::string error;
  auto manifest = id::load_manifest(VELK_PROBE_MANIFEST, &error);
  ASSERT_TRUE(manifest) << error;
  const id::ManifestRecord* record =
      manifest->find_by_file(fs::path(VELK_PROBE_PATH).filename().string());
  ASSERT_NE(record, nullptr);
  auto digest = id::sha256_of_file(VELK_PROBE_PATH);
  ASSERT_TRUE(digest);
  EXPECT_EQ(record->sha256, *digest);
  EXPECT_EQ(record->identifier, "org.velk.signing-probe");
  EXPECT_EQ(record->team_identifier, VELK_TEAM_ID);
  EXPECT_EQ(record->kind, id::SigningKind::kDeveloperId);
  EXPECT_EQ(record->entitlements,
            (std::vector<std::string>{"com.example.first", "com.example.second"}));
}

TEST_F(ManifestToolTest, EachRunUpdatesOnlyItsOwnRecord) {
  ASSERT_EQ(run_tool({"--manifest", manifest_, "--file", first_, "--identifier",
                      "org.velk.network-filter", "--team", "ABCDE12345", "--kind", "developer_id",
                      "--entitlement", "b.key", "--entitlement", "a.key"}),
            0);
  ASSERT_EQ(run_tool({"--manifest", manifest_, "--file", second_, "--identifier",
                      "org.velk.inventory-helper", "--kind", "ad_hoc"}),
            0);
  id::Manifest manifest = load();
  ASSERT_EQ(manifest.programs.size(), 2u);
  // These pointers refer into manifest, and helper is compared again after the second run, so
  // manifest must stay alive and unmodified until then.
  const auto* filter = manifest.find_by_file("velk-network-filter");
  const auto* helper = manifest.find_by_file("velk-inventory-helper");
  ASSERT_TRUE(filter && helper);
  EXPECT_EQ(filter->sha256, *id::sha256_of_file(first_));
  // The keys were passed as b.key then a.key; the tool stores them sorted.
  EXPECT_EQ(filter->entitlements, (std::vector<std::string>{"a.key", "b.key"}));
  EXPECT_EQ(filter->flags, 0u);
  EXPECT_EQ(helper->kind, id::SigningKind::kAdHoc);
  // No --flags was given, so this bit comes from the ad_hoc kind alone.
  EXPECT_EQ(helper->flags & id::kCodeFlagAdHoc, id::kCodeFlagAdHoc);
  EXPECT_TRUE(helper->team_identifier.empty());

  // A rebuilt program replaces its own record and leaves the other one alone.
  std::ofstream(first_) << "first program, rebuilt";
  ASSERT_EQ(run_tool({"--manifest", manifest_, "--file", first_, "--identifier",
                      "org.velk.network-filter", "--team", "ABCDE12345", "--kind", "app_store"}),
            0);
  id::Manifest updated = load();
  ASSERT_EQ(updated.programs.size(), 2u);
  EXPECT_EQ(updated.find_by_file("velk-network-filter")->sha256, *id::sha256_of_file(first_));
  EXPECT_EQ(updated.find_by_file("velk-network-filter")->kind, id::SigningKind::kAppStore);
  EXPECT_EQ(*updated.find_by_file("velk-inventory-helper"), *helper);

  struct stat st {};
  ASSERT_EQ(stat(manifest_.c_str(), &st), 0);
  // The tool sets the mode explicitly, so the result does not depend on the umask of whoever runs
  // the test.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Argument errors must exit with 2. In order, the cases lack --manifest, lack --file, name an
// unknown kind, use a lower-case team, put a space in the identifier, pass flags one above the
// 32-bit maximum, use an unknown option, and end on an option without its value.
TEST_F(ManifestToolTest, RefusesBadArgumentsWithoutWriting) {
  const std::vector<std::vector<std::string>> cases = {
      {"--file", first_, "--identifier", "org.velk", "--kind", "developer_id"},
      {"--manifest", manifest_, "--identifier", "org.velk", "--kind", "developer_id"},
      {"--manifest", manifest_, "--file", first_, "--identifier", "org.velk", "--kind", "signed"},
      {"--manifest", manifest_, "--file", first_, "--identifier", "org.velk", "--team", "abc",
       "--kind", "developer_id"},
      {"--manifest", manifest_, "--file", first_, "--identifier", "org velk", "--kind",
       "developer_id"},
      {"--manifest", manifest_, "--file", first_, "--identifier", "org.velk", "--kind",
       "developer_id", "--flags", "4294967296"},
      {"--manifest", manifest_, "--file", first_, "--identifier", "org.velk", "--kind",
       "developer_id", "--unknown", "x"},
      {"--manifest", manifest_, "--file", first_, "--identifier"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(run_tool(args), 2) << args.size();
  }
  // The arguments are valid here but the program file does not exist, so the code is 1 and not 2.
  EXPECT_EQ(run_tool({"--manifest", manifest_, "--file", dir_ + "/missing", "--identifier",
                      "org.velk", "--kind", "developer_id"}),
            1);
  EXPECT_FALSE(fs::exists(manifest_));
}

}  // namespace
