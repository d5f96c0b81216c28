// Executable facts and their cache: a file is judged once while it stays the same.

#include "inventory-helper/executable_inspector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "inventory-helper/test_fixture_root.h"

namespace velk::inventory {
namespace {

namespace id = platform::identity;
using testing::FixtureRoot;

// The second option is the folder of package records, as the last test passes it. Naming a missing
// folder keeps the packages installed on the test machine from deciding the results.
std::shared_ptr<id::CodeIdentityResolver> no_manifest() {
  return std::make_shared<id::CodeIdentityResolver>(id::CodeIdentityOptions{"", "/nonexistent"});
}

TEST(ExecutableInspector, ARelativePathGivesOnlyThePath) {
  ExecutableInspector inspector(no_manifest());
  const velk::v1::ExecutableFacts facts = inspector.executable_facts("tool");
  EXPECT_EQ(facts.path(), "tool");
  EXPECT_FALSE(facts.has_signature());
  EXPECT_FALSE(facts.has_set_user_id());
  EXPECT_EQ(inspector.facts_cache_size(), 0u);
  // An absolute path gets past the first check, but its `stat` fails, and that return also comes
  // before anything is cached.
  EXPECT_FALSE(inspector.executable_facts("/nonexistent/tool").has_signature());
  EXPECT_EQ(inspector.facts_cache_size(), 0u);
}

TEST(ExecutableInspector, TheSameFileIsJudgedOnceUntilItChanges) {
  FixtureRoot root;
  root.write("/bin/tool", "#!/bin/sh\necho one\n");
  const std::string path = root.at("/bin/tool");
  ExecutableInspector inspector(no_manifest());
  const velk::v1::ExecutableFacts first = inspector.executable_facts(path);
  EXPECT_EQ(first.signature().status(), velk::v1::SIGNING_STATUS_UNSIGNED);
  EXPECT_FALSE(first.set_user_id());
  // This call is answered from the facts cache and never reaches the signature lookup, so the
  // count stays at 1.
  inspector.executable_facts(path);
  EXPECT_EQ(inspector.signature_reads(), 1u);

  // The new text has a different length, so the identity differs even if the file system reuses
  // the inode number and both writes fall within one clock tick.
  std::filesystem::remove(path);
  root.write("/bin/tool", "#!/bin/sh\necho two, longer\n");
  // Mode 04755 is set-user-id plus rwxr-xr-x. The bit was clear in the first answer, so seeing it
  // set shows that the mode was read again as well.
  chmod(path.c_str(), 04755);
  const velk::v1::ExecutableFacts changed = inspector.executable_facts(path);
  EXPECT_EQ(inspector.signature_reads(), 2u);
  EXPECT_TRUE(changed.set_user_id());
}

TEST(ExecutableInspector, TheDownloadMark) {
  FixtureRoot root;
  root.write("/dl/tool", "x");
  const std::string path = root.at("/dl/tool");
  ExecutableInspector inspector(no_manifest());
  // This lookup also leaves a cached answer without the mark. Setting the attribute moves the
  // file's change time, so the last expectation holds only if that entry is dropped.
  EXPECT_FALSE(inspector.executable_facts(path).quarantined());
  const char origin[] = "https://example.com/tool";
  if (setxattr(path.c_str(), "user.xdg.origin.url", origin, sizeof(origin) - 1, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  EXPECT_TRUE(inspector.executable_facts(path).quarantined());
}

TEST(ExecutableInspector, AFullCacheIsEmptiedWhole) {
  FixtureRoot root;
  ExecutableInspector inspector(no_manifest());
  // The bound is inclusive, giving 8,193 distinct paths and no cache hits. After i = 8191 the
  // cache holds 8,192 entries; i = 8192 finds it full, clears it and inserts one, leaving 1.
  for (size_t i = 0; i <= ExecutableInspector::kCacheLimit; ++i) {
    const std::string name = "/f" + std::to_string(i);
    root.write(name, "x");
    inspector.executable_facts(root.at(name));
    if (i + 1 == ExecutableInspector::kCacheLimit) {
      EXPECT_EQ(inspector.facts_cache_size(), ExecutableInspector::kCacheLimit);
    }
  }
  EXPECT_EQ(inspector.facts_cache_size(), 1u) << "the 8,193rd entry found a full cache";
}

TEST(ExecutableInspector, SignatureRecordsOfCodeIdentities) {
  id::CodeIdentity unsigned_file;
  unsigned_file.status = id::kCodeStatusNotSigned;
  EXPECT_EQ(code_signature_of(unsigned_file)->status(), velk::v1::SIGNING_STATUS_UNSIGNED);

  id::CodeIdentity unknown;
  // A status that is neither valid, unsigned nor failed must give no record at all.
  unknown.status = id::kCodeStatusNoSuchCode;
  EXPECT_FALSE(code_signature_of(unknown));

  id::CodeIdentity tampered;
  // A failed signature still passes on its signing details, while its kind stays unspecified
  // because only a valid status gets one.
  tampered.status = id::kCodeStatusSignatureFailed;
  tampered.info.emplace();
  tampered.info->identifier = "coreutils";
  tampered.info->platform_identifier = 1;
  // Given in reverse order, so finding "a" at index 0 proves the sort.
  tampered.info->entitlement_keys = {"b", "a"};
  const auto invalid = code_signature_of(tampered);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status(), velk::v1::SIGNING_STATUS_INVALID);
  EXPECT_EQ(invalid->signing_identifier(), "coreutils");
  EXPECT_TRUE(invalid->is_platform_binary());
  EXPECT_EQ(invalid->signature_kind(), velk::v1::SIGNATURE_KIND_UNSPECIFIED);
  ASSERT_EQ(invalid->entitlement_keys_size(), 2);
  EXPECT_EQ(invalid->entitlement_keys(0), "a");
}

TEST(ExecutableInspector, APackageFileIsTrustedPlatformCode) {
  // The verdict depends on the host's own package records, so the test runs only where the record
  // for coreutils, the package that ships ls, exists.
  if (!std::filesystem::exists("/var/lib/dpkg/info/coreutils.md5sums")) {
    GTEST_SKIP() << "no package records here";
  }
  auto resolver =
      std::make_shared<id::CodeIdentityResolver>(id::CodeIdentityOptions{"", "/var/lib/dpkg/info"});
  ExecutableInspector inspector(resolver);
  const velk::v1::ExecutableFacts facts = inspector.executable_facts("/usr/bin/ls");
  EXPECT_EQ(facts.signature().status(), velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_TRUE(facts.signature().is_platform_binary());
}

}  // namespace
}  // namespace velk::inventory
