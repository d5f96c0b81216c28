/*
 * Checks the executable inspector and the free readers beside it against real files in a temporary
 * directory, with hand-built code identities where only the mapping to a signature record matters.
 * Cache behaviour is observed from outside: signatureReads() tells a fresh judgement from a cached
 * one, and the size accessors show when an entry is kept or the cache emptied. Several tests
 * depend on the order of their calls, because one inspector carries its caches from one ask to the
 * next. Tests that need package records or user attributes skip themselves on a machine that has
 * none.
 */
#include "platform/inspect/executable_inspector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/identity/code_status.h"

namespace velk::platform::inspect {
namespace {

namespace fs = std::filesystem;
namespace identity = platform::identity;

class ExecutableInspectorTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time apart. Tests within one process
    // share this path, which works because TearDown removes the whole tree before the next SetUp.
    root_ = fs::temp_directory_path() / ("velk-inspector-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates missing parent folders, so a name may hold slashes, and truncates a file that is
  // already there. The stream is a temporary that closes at the end of its statement, so the bytes
  // are written out before the caller gets the path.
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = root_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p.string();
  }
  std::shared_ptr<identity::CodeIdentityResolver> resolver_ =
      std::make_shared<identity::CodeIdentityResolver>(identity::CodeIdentityOptions{});
  fs::path root_;
};

TEST_F(ExecutableInspectorTest, RelativePathGivesOnlyThePathAndIsNotCached) {
  ExecutableInspector inspector(resolver_);
  // A bare name is not looked up in the search path or the working directory: the optional fields
  // stay unset, which differs from being false, and no cache entry is made.
  velk::v1::ExecutableFacts facts = inspector.executableFacts("ls");
  EXPECT_EQ(facts.path(), "ls");
  EXPECT_FALSE(facts.has_signature());
  EXPECT_FALSE(facts.has_quarantined());
  EXPECT_FALSE(facts.has_set_user_id());
  EXPECT_EQ(inspector.factsCacheSize(), 0u);
  // An absolute path with no file behind it has no identity to validate an entry with, so it must
  // not be cached either; a file created there later is then judged at its first ask.
  EXPECT_FALSE(inspector.executableFacts((root_ / "missing").string()).has_signature());
  EXPECT_EQ(inspector.factsCacheSize(), 0u);
}

TEST_F(ExecutableInspectorTest, SecondAskIsServedFromTheCacheUntilTheFileChanges) {
  ExecutableInspector inspector(resolver_);
  const std::string tool = write("tool", "#!/bin/sh\n");
  velk::v1::ExecutableFacts first = inspector.executableFacts(tool);
  // Unsigned is a judgement, not a failure: the signature record is present, with its status set
  // and its other fields left empty.
  EXPECT_EQ(first.signature().status(), velk::v1::SIGNING_STATUS_UNSIGNED);
  EXPECT_FALSE(first.signature().has_signing_identifier());
  EXPECT_EQ(first.signature().signature_kind(), velk::v1::SIGNATURE_KIND_UNSPECIFIED);
  EXPECT_EQ(first.signature().entitlement_keys_size(), 0);
  EXPECT_EQ(inspector.signatureReads(), 1u);
  inspector.executableFacts(tool);
  // The count staying at 1 is the proof of the cache hit; the returned facts would look the same
  // after a second read.
  EXPECT_EQ(inspector.signatureReads(), 1u);
  // Replaced by a new file: a new inode.
  fs::remove(tool);
  // The length changes too, from 10 to 23 bytes, so the identity differs even on a file system
  // that hands the freed inode number to the new file.
  write("tool", "#!/bin/sh\necho changed\n");
  inspector.executableFacts(tool);
  EXPECT_EQ(inspector.signatureReads(), 2u);
}

TEST_F(ExecutableInspectorTest, DownloadMarkAndSetUserId) {
  ExecutableInspector inspector(resolver_);
  const std::string plain = write("plain", "x");
  velk::v1::ExecutableFacts facts = inspector.executableFacts(plain);
  ASSERT_TRUE(facts.has_set_user_id());
  EXPECT_FALSE(facts.set_user_id());
  // An unset field means the mark could not be asked for, while false means it was asked for and
  // is absent. Only the second can be tested further.
  if (!facts.has_quarantined()) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_FALSE(facts.quarantined());

  const std::string marked = write("marked", "y");
  ::chmod(marked.c_str(), 04755);
  // The test needs the attribute to exist under the right name; the address in it is only a sample
  // value.
  const std::string url = "https://example.org/marked";
  if (::setxattr(marked.c_str(), kQuarantineAttribute, url.data(), url.size(), 0) != 0) {
    GTEST_SKIP() << "user attributes cannot be written here";
  }
  // Asked for the first time only now, after both the mode and the attribute are in place, so no
  // earlier entry for this path can answer.
  velk::v1::ExecutableFacts marked_facts = inspector.executableFacts(marked);
  EXPECT_TRUE(marked_facts.quarantined());
  EXPECT_TRUE(marked_facts.set_user_id());
}

TEST_F(ExecutableInspectorTest, FactsCacheIsEmptiedWhenFull) {
  write("f", "x");
  // 8,192 spellings of one file are 8,192 keys: "<root>/./././f" and doubled slashes.
  ExecutableInspector fresh(resolver_);
  // Each i gives its own spelling: i % 64 sets the number of "/." parts and i / 64 + 1 the number
  // of slashes before "f". For i = 65 that is one "/." and two slashes, "<root>/.//f". The last, i
  // = 8,191, has 63 parts and 128 slashes. The cache keys on the text of the path, so spellings of
  // one file do not share an entry.
  for (size_t i = 0; i < ExecutableInspector::kCacheLimit; ++i) {
    std::string key = root_.string();
    for (size_t j = 0; j < i % 64; ++j) key += "/.";
    key += std::string(i / 64 + 1, '/') + "f";
    fresh.executableFacts(key);
  }
  EXPECT_EQ(fresh.factsCacheSize(), ExecutableInspector::kCacheLimit);
  // The loop puts its "/." parts before the run of slashes, so a doubled slash followed by "./" is
  // a spelling it has not produced.
  fresh.executableFacts(root_.string() + "//./f");  // the 8,193rd key
  // One entry, not 8,192: a full cache is dropped as a whole before the new entry goes in, with no
  // single victim chosen.
  EXPECT_EQ(fresh.factsCacheSize(), 1u);
}

TEST(CodeSignatureOfTest, StatusesMapAsTheInventoryExpects) {
  identity::CodeIdentity unsigned_code;
  unsigned_code.status = identity::kCodeStatusNotSigned;
  unsigned_code.info = identity::SigningInformation{};
  // Set on purpose, to show that an unsigned status wins over whatever signing information comes
  // with it.
  unsigned_code.info->identifier = "ignored";
  std::optional<velk::v1::CodeSignature> u = codeSignatureOf(unsigned_code);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->status(), velk::v1::SIGNING_STATUS_UNSIGNED);
  EXPECT_FALSE(u->has_signing_identifier());

  identity::CodeIdentity tampered;
  tampered.status = identity::kCodeStatusSignatureFailed;
  tampered.info = identity::SigningInformation{};
  tampered.info->identifier = "coreutils";
  // Given out of order: the record must list the keys sorted, so that equal sets of keys compare
  // equal.
  tampered.info->entitlement_keys = {"b", "a"};
  tampered.info->certificate_kind = identity::SigningKind{};
  std::optional<velk::v1::CodeSignature> t = codeSignatureOf(tampered);
  ASSERT_TRUE(t);
  // A failed signature still yields a record, and what the code claims about itself is kept beside
  // the invalid status.
  EXPECT_EQ(t->status(), velk::v1::SIGNING_STATUS_INVALID);
  EXPECT_EQ(t->signing_identifier(), "coreutils");
  EXPECT_EQ(t->signature_kind(), velk::v1::SIGNATURE_KIND_UNSPECIFIED);
  EXPECT_FALSE(t->is_platform_binary());
  ASSERT_EQ(t->entitlement_keys_size(), 2);
  EXPECT_EQ(t->entitlement_keys(0), "a");

  identity::CodeIdentity unreadable;
  // Code that could not be found gives no record at all, which keeps "not judged" apart from
  // "judged and invalid".
  unreadable.status = identity::kCodeStatusNoSuchCode;
  EXPECT_FALSE(codeSignatureOf(unreadable));

  identity::CodeIdentity platform_file;
  platform_file.status = identity::kCodeStatusValid;
  platform_file.info = identity::SigningInformation{};
  platform_file.info->identifier = "coreutils";
  platform_file.info->platform_identifier = 1;
  platform_file.info->platform_anchor = true;
  std::optional<velk::v1::CodeSignature> p = codeSignatureOf(platform_file);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status(), velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_TRUE(p->is_platform_binary());
}

TEST(AppBundlePathTest, Cases) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // The rows fix the edges of the match: a trailing slash with no program name after it is
  // refused, the letter case of ".app" and "MacOS" counts, and a relative path works as well as an
  // absolute one.
  for (const Case& c :
       {Case{"/Applications/Foo.app/Contents/MacOS/Foo", "/Applications/Foo.app"},
        Case{"/Applications/Foo.app/Contents/MacOS/", std::nullopt},
        Case{"/Applications/Foo.app/Contents/macos/Foo", std::nullopt},
        Case{"/Applications/Foo.APP/Contents/MacOS/Foo", std::nullopt},
        Case{"/usr/bin/env", std::nullopt}, Case{"Foo.app/Contents/MacOS/Foo", "Foo.app"}}) {
    EXPECT_EQ(appBundlePath(c.path), c.expected) << c.path;
  }
}

TEST_F(ExecutableInspectorTest, BundleInfoReadsExecutableAndIdentifier) {
  ExecutableInspector inspector(resolver_);
  // The name goes into the XML unescaped, so callers must pass text without markup characters.
  auto plist = [](const std::string& executable) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>CFBundleExecutable</key><string>)" +
           executable +
           R"(</string><key>CFBundleIdentifier</key><string>org.example.a</string></dict></plist>)";
  };
  write("A.app/Contents/Info.plist", plist("A"));
  ExecutableInspector::BundleInfo info = inspector.bundleInfo((root_ / "A.app").string());
  // No file A was ever written under Contents/MacOS: the path is composed from the name in the
  // property list, not from a check that the program exists.
  EXPECT_EQ(info.executablePath, (root_ / "A.app/Contents/MacOS/A").string());
  EXPECT_EQ(info.bundleIdentifier, "org.example.a");

  // A name that would climb out of Contents/MacOS must give no executable path.
  write("B.app/Contents/Info.plist", plist("../x"));
  EXPECT_FALSE(inspector.bundleInfo((root_ / "B.app").string()).executablePath);
  ExecutableInspector::BundleInfo none = inspector.bundleInfo((root_ / "C.app").string());
  EXPECT_FALSE(none.executablePath);
  EXPECT_FALSE(none.bundleIdentifier);
  // The third entry is C.app, which does not exist: unlike the facts cache, the bundle cache also
  // remembers a bundle without a property list.
  EXPECT_EQ(inspector.bundleCacheSize(), 3u);
}

TEST_F(ExecutableInspectorTest, PropertyListLimitIsInclusive) {
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
  const std::string tail = R"(</dict></plist>)";
  auto sized = [&](size_t total) {
    // Pads with spaces between the dict tags, where white space has no meaning, so both files are
    // well formed and differ only in length. The total must be at least the length of head and
    // tail together, or the unsigned subtraction wraps.
    return head + std::string(total - head.size() - tail.size(), ' ') + tail;
  };
  const std::string at = write("at.plist", sized(ExecutableInspector::kPropertyListLimit));
  const std::string over = write("over.plist", sized(ExecutableInspector::kPropertyListLimit + 1));
  EXPECT_TRUE(readPropertyList(at, ExecutableInspector::kPropertyListLimit));
  EXPECT_FALSE(readPropertyList(over, ExecutableInspector::kPropertyListLimit));
}

TEST_F(ExecutableInspectorTest, LaunchFoldersMissingAreEmptyAndUnreadableListsCount) {
  ExecutableInspector inspector(resolver_);
  write("agents/b.plist",
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        R"(<key>Label</key><string>b</string><key>ProgramArguments</key><array>)"
        R"(<string>sleep</string></array><key>RunAtLoad</key><true/></dict></plist>)");
  // Has the right suffix but does not parse, so it is counted as unreadable; c.txt is passed over
  // without being counted.
  write("agents/a.plist", "not a property list");
  write("agents/c.txt", "ignored");
  // The missing folder comes first, to show that it neither fails the scan nor stops the folders
  // after it.
  std::optional<LaunchItemScan> scan =
      launchItems({{(root_ / "nowhere").string(), velk::v1::LAUNCH_ITEM_KIND_DAEMON},
                   {(root_ / "agents").string(), velk::v1::LAUNCH_ITEM_KIND_USER_AGENT}},
                  inspector);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->unreadable, 1);
  ASSERT_EQ(scan->items.size(), 1u);
  EXPECT_EQ(scan->items[0].label(), "b");
  EXPECT_EQ(scan->items[0].identifier(), (root_ / "agents/b.plist").string());
  EXPECT_EQ(scan->items[0].program().path(), "sleep");
  // "sleep" is a bare name, so the inspector's rule for relative paths holds here too: the program
  // is named but not judged.
  EXPECT_FALSE(scan->items[0].program().has_signature());
  EXPECT_TRUE(scan->items[0].run_at_load());
  EXPECT_EQ(directoryState((root_ / "nowhere").string()), DirectoryState::kMissing);
  EXPECT_EQ(directoryState(root_.string()), DirectoryState::kListable);

  // A folder that exists but cannot be listed (here: a file in its place) fails the whole
  // scan, dropping what earlier folders gave.
  const std::string not_a_folder = write("file-not-folder", "x");
  EXPECT_EQ(directoryState(not_a_folder), DirectoryState::kRefused);
  EXPECT_FALSE(sortedDirectoryEntries(not_a_folder));
  // The agents folder alone gave one item above; here the refused folder after it turns the result
  // into nothing, not into a shorter list.
  EXPECT_FALSE(launchItems({{(root_ / "agents").string(), velk::v1::LAUNCH_ITEM_KIND_USER_AGENT},
                            {not_a_folder, velk::v1::LAUNCH_ITEM_KIND_DAEMON}},
                           inspector));
}

// The inventory helper's cases: the same inspector judges the programs it reports.
TEST_F(ExecutableInspectorTest, AMissingAbsolutePathIsNotCached) {
  ExecutableInspector inspector(resolver_);
  EXPECT_FALSE(inspector.executableFacts("/nonexistent/tool").has_signature());
  EXPECT_FALSE(inspector.executableFacts("tool").has_set_user_id());
  EXPECT_EQ(inspector.factsCacheSize(), 0u);
}

TEST_F(ExecutableInspectorTest, AReplacedFileIsJudgedAgain) {
  const std::string path = write("bin/tool", "#!/bin/sh\necho one\n");
  // The second option is the folder of package records. Pointing it at a place that does not exist
  // keeps the verdict independent of the packages installed on the machine.
  auto no_manifest = std::make_shared<identity::CodeIdentityResolver>(
      identity::CodeIdentityOptions{"", "/nonexistent"});
  ExecutableInspector inspector(no_manifest);
  const velk::v1::ExecutableFacts first = inspector.executableFacts(path);
  EXPECT_EQ(first.signature().status(), velk::v1::SIGNING_STATUS_UNSIGNED);
  EXPECT_FALSE(first.set_user_id());
  inspector.executableFacts(path);
  EXPECT_EQ(inspector.signatureReads(), 1u);

  fs::remove(path);
  // The content grows from 19 to 27 bytes, so the entry is stale even if the inode number is used
  // again.
  write("bin/tool", "#!/bin/sh\necho two, longer\n");
  // Must come before the next ask: the changed mode shows that the facts are rebuilt as a whole,
  // not just the signature.
  ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
  const velk::v1::ExecutableFacts changed = inspector.executableFacts(path);
  EXPECT_EQ(inspector.signatureReads(), 2u);
  EXPECT_TRUE(changed.set_user_id());
}

TEST_F(ExecutableInspectorTest, TheDistinctFileAfterAFullCacheEmptiesIt) {
  ExecutableInspector inspector(resolver_);
  // Runs 8,193 times, once more than the cache holds. After i = 8,191 it is exactly full, and i =
  // 8,192 empties it and leaves its own entry. Unlike the spelling test, each key here is a
  // separate file.
  for (size_t i = 0; i <= ExecutableInspector::kCacheLimit; ++i) {
    inspector.executableFacts(write("many/f" + std::to_string(i), "x"));
    if (i + 1 == ExecutableInspector::kCacheLimit) {
      EXPECT_EQ(inspector.factsCacheSize(), ExecutableInspector::kCacheLimit);
    }
  }
  EXPECT_EQ(inspector.factsCacheSize(), 1u) << "the 8,193rd entry found a full cache";
}

TEST(CodeSignatureOfTest, AnInvalidPackageFileKeepsItsPlatformIdentifier) {
  identity::CodeIdentity tampered;
  tampered.status = identity::kCodeStatusSignatureFailed;
  tampered.info.emplace();
  tampered.info->identifier = "coreutils";
  // Only the package identifier is set and platform_anchor keeps its default, yet the invalid
  // record must still say platform binary.
  tampered.info->platform_identifier = 1;
  tampered.info->entitlement_keys = {"b", "a"};
  const std::optional<velk::v1::CodeSignature> invalid = codeSignatureOf(tampered);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status(), velk::v1::SIGNING_STATUS_INVALID);
  EXPECT_EQ(invalid->signing_identifier(), "coreutils");
  EXPECT_TRUE(invalid->is_platform_binary());
  EXPECT_EQ(invalid->signature_kind(), velk::v1::SIGNATURE_KIND_UNSPECIFIED);
  ASSERT_EQ(invalid->entitlement_keys_size(), 2);
  EXPECT_EQ(invalid->entitlement_keys(0), "a");
}

TEST(ExecutableInspectorPackagesTest, APackageFileIsTrustedPlatformCode) {
  if (!fs::exists("/var/lib/dpkg/info/coreutils.md5sums")) {
    GTEST_SKIP() << "no package records here";
  }
  auto resolver = std::make_shared<identity::CodeIdentityResolver>(
      identity::CodeIdentityOptions{"", "/var/lib/dpkg/info"});
  ExecutableInspector inspector(resolver);
  const velk::v1::ExecutableFacts facts = inspector.executableFacts("/usr/bin/ls");
  EXPECT_EQ(facts.signature().status(), velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_TRUE(facts.signature().is_platform_binary());
}

// A process is judged by the file it runs, reached through its executable link, and reported
// under the name the process table gives it: a changed copy standing in for a packaged
// program (a bind mount in the process's own mount namespace) is invalid even though the
// file at that name here is intact.
TEST_F(ExecutableInspectorTest, ARunningProcessIsJudgedByTheFileItRuns) {
  if (!fs::exists("/var/lib/dpkg/info/coreutils.md5sums")) {
    GTEST_SKIP() << "no package records here";
  }
  const fs::path changed = root_ / "changed-tail";
  fs::copy_file("/usr/bin/tail", changed);
  // One extra byte at the end is enough: the content no longer matches the digest in the package
  // records.
  std::ofstream(changed, std::ios::binary | std::ios::app) << '\0';
  // Symbolic links stand in for `/proc/<pid>/exe`, so the test needs no second process or mount
  // namespace.
  fs::create_symlink(changed, root_ / "exe-changed");
  fs::create_symlink("/usr/bin/tail", root_ / "exe-intact");
  struct Case {
    std::string link;
    velk::v1::SigningStatus expected;
  };
  // The order matters, since one inspector serves all rows. "exe-unreadable" is never created, so
  // opening it fails and the file at the name is judged.
  const std::vector<Case> cases = {
      {(root_ / "exe-changed").string(), velk::v1::SIGNING_STATUS_INVALID},
      {(root_ / "exe-intact").string(), velk::v1::SIGNING_STATUS_TRUSTED},
      // A link that cannot be opened (another user's process): the file at the name decides.
      {(root_ / "exe-unreadable").string(), velk::v1::SIGNING_STATUS_TRUSTED},
      // The changed copy again, after the intact one filled the cache under the same name.
      {(root_ / "exe-changed").string(), velk::v1::SIGNING_STATUS_INVALID},
  };
  auto resolver = std::make_shared<identity::CodeIdentityResolver>(
      identity::CodeIdentityOptions{"", "/var/lib/dpkg/info"});
  ExecutableInspector inspector(resolver);
  for (const Case& c : cases) {
    // The reported name is the same for every row, so an entry found by name alone, without
    // comparing the identity of the opened file, would give the last row the intact verdict.
    const velk::v1::ExecutableFacts facts =
        inspector.runningExecutableFacts(c.link, "/usr/bin/tail");
    EXPECT_EQ(facts.path(), "/usr/bin/tail") << c.link;
    EXPECT_EQ(facts.signature().status(), c.expected) << c.link;
  }
}

}  // namespace
}  // namespace velk::platform::inspect
