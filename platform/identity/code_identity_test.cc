/*
 * Runs CodeIdentityResolver against real files, child processes and links in temporary folders.
 * The fixture copies a program and records the copy's SHA-256 in a manifest; its tests vary the
 * bytes, the file name or the manifest and check the verdict. A change to manifest_ in memory
 * reaches a resolver only after write_manifest() has put it on disk. The last two tests do without
 * a manifest, so their verdicts come from package records, one set made up in a folder and one
 * belonging to the system.
 */
#include "platform/identity/code_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/identity/code_requirement.h"
#include "platform/identity/dpkg_records.h"
#include "platform/identity/peer_process.h"
#include "platform/identity/peer_requirement.h"
#include "platform/process/process_facts.h"

namespace velk::platform::identity {
namespace {

namespace fs = std::filesystem;

// A folder with a manifest and a copy of a real program listed in it.
class CodeIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velk-identity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    manifest_path_ = dir_ + "/code-signatures.json";
    helper_ = dir_ + "/velk-inventory-helper";
    // sleep is a real executable that stays alive for the seconds in its argument, so one file
    // serves both the digest tests and the running-process test.
    fs::copy_file("/bin/sleep", helper_);
    ASSERT_EQ(chmod(helper_.c_str(), 0755), 0);
    ManifestRecord record{"velk-inventory-helper",
                          "org.velk.inventory-helper",
                          "ABCDE12345",
                          SigningKind::kDeveloperId,
                          0,
                          {"com.example.key"},
                          {}};
    record.sha256 = *sha256_of_file(helper_);
    manifest_.upsert(record);
    write_manifest();
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  void write_manifest() {
    std::string temporary = manifest_path_ + ".new";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the chmod and the rename. A reader then finds either the old manifest or the new
    // one, not half of it.
    std::ofstream(temporary) << serialize_manifest(manifest_);
    ASSERT_EQ(chmod(temporary.c_str(), 0644), 0);
    fs::rename(temporary, manifest_path_);
  }
  CodeIdentityResolver resolver() {
    // Each call builds a resolver with empty caches. It has to be returned directly as a new
    // object, since the mutex inside makes the class neither copyable nor movable.
    return CodeIdentityResolver({manifest_path_, "/var/lib/dpkg/info"});
  }
  // A copy of the helper with one byte changed, under `name`.
  std::string changed_copy(const std::string& name) {
    std::string path = dir_ + "/" + name;
    fs::copy_file(helper_, path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(-1, std::ios::end);
    file.put('\x7E');
    return path;
  }
  pid_t spawn(const std::string& program) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers the child inherited from the
      // test program.
      _exit(127);
    }
    children_.push_back(pid);
    return pid;
  }

  std::string dir_, manifest_path_, helper_;
  Manifest manifest_;
  std::vector<pid_t> children_;
};

TEST_F(CodeIdentityTest, ListedFileIsValidWithItsRecord) {
  CodeIdentity identity = resolver().identity_of_file(helper_);
  EXPECT_EQ(identity.status, kCodeStatusValid);
  ASSERT_TRUE(identity.info);
  EXPECT_EQ(identity.info->identifier, "org.velk.inventory-helper");
  EXPECT_EQ(identity.info->team_identifier, "ABCDE12345");
  EXPECT_EQ(identity.info->main_executable, helper_);
  EXPECT_EQ(identity.info->entitlement_keys, std::vector<std::string>{"com.example.key"});
  EXPECT_EQ(identity.info->certificate_kind, SigningKind::kDeveloperId);
  EXPECT_FALSE(identity.info->platform_anchor);
}

TEST_F(CodeIdentityTest, StatusFollowsTheBytesAndTheName) {
  std::string same_bytes = dir_ + "/renamed";
  fs::copy_file(helper_, same_bytes);
  // The changed copy matches no digest and no listed file name, and no package claims it, so it
  // ends as not signed. The missing path fails at open, while the folder opens and is turned away
  // by the regular-file check; both give the same status.
  const struct {
    const char* name;
    std::string path;
    CodeStatus status;
    bool has_info;
  } cases[] = {
      // Like a signature, the record travels with the bytes.
      {"identical copy elsewhere", same_bytes, kCodeStatusValid, true},
      {"one byte changed, another name", changed_copy("sub-velk-inventory-helper"),
       kCodeStatusNotSigned, false},
      {"missing", dir_ + "/missing", kCodeStatusStaticCodeNotFound, false},
      {"a folder", dir_, kCodeStatusStaticCodeNotFound, false},
  };
  for (const auto& c : cases) {
    CodeIdentity identity = resolver().identity_of_file(c.path);
    EXPECT_EQ(identity.status, c.status) << c.name;
    EXPECT_EQ(identity.info.has_value(), c.has_info) << c.name;
  }
  fs::create_directory(dir_ + "/copy");
  // The same changed bytes now carry the listed file name. Only the last path component is
  // compared, so the digest lookup fails, the name lookup succeeds, and the record comes back with
  // a failed signature.
  fs::rename(dir_ + "/sub-velk-inventory-helper", dir_ + "/copy/velk-inventory-helper");
  CodeIdentity changed = resolver().identity_of_file(dir_ + "/copy/velk-inventory-helper");
  EXPECT_EQ(changed.status, kCodeStatusSignatureFailed);
  ASSERT_TRUE(changed.info);
  EXPECT_EQ(changed.info->identifier, "org.velk.inventory-helper");
}

TEST_F(CodeIdentityTest, AnUntrustworthyOrMissingManifestSignsNothing) {
  ASSERT_EQ(chmod(manifest_path_.c_str(), 0666), 0);
  CodeIdentityResolver open_manifest = resolver();
  // With the manifest refused there is no listed name to fail against either, so the helper falls
  // through to the package records and is not signed rather than failed.
  EXPECT_EQ(open_manifest.identity_of_file(helper_).status, kCodeStatusNotSigned);
  EXPECT_NE(open_manifest.manifest_error(), "");

  CodeIdentityResolver none({"", "/var/lib/dpkg/info"});
  EXPECT_EQ(none.identity_of_file(helper_).status, kCodeStatusNotSigned);
}

TEST_F(CodeIdentityTest, RewrittenManifestIsReadAgainAndDigestsAreCached) {
  CodeIdentityResolver resolver = this->resolver();
  EXPECT_EQ(resolver.identity_of_file(helper_).status, kCodeStatusValid);
  manifest_.programs[0].identifier = "org.velk.network-filter";
  write_manifest();
  CodeIdentity identity = resolver.identity_of_file(helper_);
  EXPECT_EQ(identity.status, kCodeStatusValid);
  EXPECT_EQ(identity.info->identifier, "org.velk.network-filter");
  // Two lookups, one hash: the second finds the digest under the unchanged file's key. This needs
  // the same resolver throughout, since the cache belongs to the object.
  EXPECT_EQ(resolver.sha256_count(), 1u);
}

TEST_F(CodeIdentityTest, RunningProcessIsJudgedByItsExecutable) {
  pid_t helper = spawn(helper_);
  pid_t changed = spawn(changed_copy("velk-changed"));
  CodeIdentityResolver resolver = this->resolver();
  // exec may not have happened yet; the identity settles once it has.
  CodeIdentity identity;
  // Until exec, the child's executable link still names the test program, so the path tells when
  // to stop. The wait is bounded at 500 tries of 2 ms, about one second.
  for (int i = 0; i < 500 && identity.path != helper_; ++i) {
    identity = resolver.identity_of_pid(helper);
    if (identity.path != helper_) usleep(2000);
  }
  EXPECT_EQ(identity.status, kCodeStatusValid);
  EXPECT_EQ(identity.info->identifier, "org.velk.inventory-helper");

  CodeIdentity other;
  for (int i = 0; i < 500 && other.path != dir_ + "/velk-changed"; ++i) {
    other = resolver.identity_of_pid(changed);
    if (other.path != dir_ + "/velk-changed") usleep(2000);
  }
  EXPECT_EQ(other.status, kCodeStatusNotSigned);

  // A pinned process that has exited has no identity, even if its id comes back.
  auto pinned = process_of_pid(helper);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->alive());
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);
  // The helper was spawned first, so it is the first entry. It is already reaped, and TearDown
  // must not signal an id that may by then belong to another process.
  children_.erase(children_.begin());
  EXPECT_FALSE(pinned->alive());
  EXPECT_EQ(resolver.identity_of_process(*pinned).status, kCodeStatusNoSuchCode);
  EXPECT_EQ(resolver.identity_of_pid(-1).status, kCodeStatusNoSuchCode);
}

TEST_F(CodeIdentityTest, OwnIdentityGivesTheRequirementForOurTeam) {
  std::string self = velk::platform::read_own_executable_link().value_or("");
  {
    CodeIdentityResolver unlisted = resolver();
    for (auto identifier : {kIdentifierApp, kIdentifierNetworkFilter, kIdentifierInventoryHelper}) {
      EXPECT_FALSE(peer_code_signing_requirement(identifier, unlisted)) << identifier;
    }
  }
  ManifestRecord record{fs::path(self).filename(), "org.velk", "ABCDE12345",
                        SigningKind::kDeveloperId, 0,          {},
                        *sha256_of_file(self)};
  manifest_.upsert(record);
  write_manifest();
  CodeIdentityResolver listed = resolver();
  EXPECT_EQ(listed.identity_of_self().status, kCodeStatusValid);
  // The identifier comes from the argument and the team from the running program's own record,
  // which is why a program listed as org.velk yields a text for the helper.
  EXPECT_EQ(peer_code_signing_requirement("org.velk.inventory-helper", listed),
            std::optional<std::string>(
                "anchor apple generic and identifier \"org.velk.inventory-helper\" and "
                "certificate leaf[subject.OU] = \"ABCDE12345\""));
  EXPECT_FALSE(peer_code_signing_requirement("org.velk.other", listed));

  // Ad hoc: signed, but without a team there is no requirement to give.
  manifest_.programs.clear();
  record.kind = SigningKind::kAdHoc;
  record.team_identifier.clear();
  manifest_.upsert(record);
  write_manifest();
  CodeIdentityResolver ad_hoc = resolver();
  // The digest still matches, so the status stays valid, but a record with an empty team leaves
  // team_identifier unset.
  EXPECT_EQ(ad_hoc.identity_of_self().status, kCodeStatusValid);
  EXPECT_FALSE(peer_code_signing_requirement("org.velk", ad_hoc));
}

TEST(PlatformIdentityTest, AProgramNamedThroughLinksIsJudgedAsTheFileTheyLeadTo) {
  char pattern[] = "/tmp/velk-links-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string info = dir + "/info";
  std::filesystem::create_directories(info);
  // As the alternatives system lays a program out: vim -> alternatives/vim -> vim.basic.
  const std::string real = dir + "/vim.basic";
  std::ofstream(real) << "#!/bin/sh\necho packaged\n";
  std::filesystem::create_directories(dir + "/alternatives");
  std::filesystem::create_symlink(real, dir + "/alternatives/vim");
  std::filesystem::create_symlink(dir + "/alternatives/vim", dir + "/vim");
  int fd = open(real.c_str(), O_RDONLY);
  auto md5 = md5_of_fd(fd);
  close(fd);
  ASSERT_TRUE(md5);
  // Lines of an md5sums file name paths without the leading slash, hence substr(1); the file's own
  // name, vim, is what comes back as the identifier.
  std::ofstream(info + "/vim.md5sums") << to_hex(*md5) << "  " << real.substr(1) << "\n";

  CodeIdentityResolver resolver({"", info});
  CodeIdentity through_links = resolver.identity_of_file(dir + "/vim");
  EXPECT_EQ(through_links.status, kCodeStatusValid);
  ASSERT_TRUE(through_links.info);
  EXPECT_EQ(through_links.info->identifier, "vim");
  // This path is read back from the open descriptor, so it names the file behind both links.
  EXPECT_EQ(through_links.info->main_executable, real);
  EXPECT_EQ(through_links.path, dir + "/vim");  // the name it was asked for
  EXPECT_EQ(resolver.identity_of_file(real).status, kCodeStatusValid);
  // A changed file behind the links is still caught.
  std::ofstream(real, std::ios::app) << "# changed\n";
  CodeIdentityResolver fresh({"", info});
  // The package still claims the path but the MD5 no longer agrees, which gives a failed signature
  // and not an unsigned file.
  EXPECT_EQ(fresh.identity_of_file(dir + "/vim").status, kCodeStatusSignatureFailed);
  std::filesystem::remove_all(dir);
}

TEST(PlatformIdentityTest, PackageFileIsAPlatformBinary) {
  if (access("/var/lib/dpkg/info/coreutils.md5sums", R_OK) != 0) {
    GTEST_SKIP() << "no coreutils package records on this system";
  }
  CodeIdentityResolver resolver({"", "/var/lib/dpkg/info"});
  CodeIdentity ls = resolver.identity_of_file("/usr/bin/ls");
  EXPECT_EQ(ls.status, kCodeStatusValid);
  ASSERT_TRUE(ls.info);
  EXPECT_EQ(ls.info->identifier, "coreutils");
  EXPECT_TRUE(ls.info->platform_anchor);
  // Intact package files carry flags of 0, so the ad hoc kind, which is tested before the platform
  // one, does not apply.
  EXPECT_EQ(signature_kind(ls, ls.status, &*ls.info), v1::SIGNATURE_KIND_APPLE_PLATFORM);
  EXPECT_TRUE(CodeRequirement::compile(kRequirementPlatform)->satisfied_by(ls));
}

}  // namespace
}  // namespace velk::platform::identity
