/*
 * Checks the order in which the resolver prefers its sources, then the Linux system facts against
 * real files and processes. The ResolverTest cases script an in-memory system, call resolve with
 * made-up tokens and compare the merged identity. The remaining cases use LinuxIdentitySystem
 * itself on a temporary bundle, a forked child and the test's own process. Expected names depend
 * on the interface language, which is global state, so the fixture sets it before each case and
 * some cases switch it midway.
 */
#include "app/collection/application_identity_resolver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/model/localization.h"
#include "platform/identity/code_identity.h"
#include "platform/process/process_facts.h"
#include "platform/process/process_token.h"

namespace velk::app::collection {
namespace {

namespace fs = std::filesystem;

// An IdentitySystem that answers from maps. An absent key means the source knows nothing, so a
// test fills in just the sources it wants to compete.
class ScriptedSystem : public IdentitySystem {
 public:
  std::map<pid_t, RunningApplication> running;
  std::map<pid_t, std::string> paths, names;
  std::optional<ResolvedSignature> guest;  // nothing: the guest look-up fails (unknown)
  // bundles_at is keyed by bundle folder and bundles_for by executable path, so a test can tell
  // which of the two look-ups resolve used.
  std::map<std::string, BundleFacts> bundles_at, bundles_for;
  // Records every token passed to signature, which shows whether a look-up took place at all.
  std::vector<std::string> guest_tokens;

  std::optional<RunningApplication> runningApplication(pid_t pid) override {
    auto it = running.find(pid);
    return it == running.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> processPath(pid_t pid) override {
    auto it = paths.find(pid);
    return it == paths.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> processName(pid_t pid) override {
    auto it = names.find(pid);
    return it == names.end() ? std::nullopt : std::optional(it->second);
  }
  ResolvedSignature signature(const std::string& token) override {
    guest_tokens.push_back(token);
    // An unset guest yields a default signature: status unknown, with no identifiers and no path.
    return guest.value_or(ResolvedSignature{});
  }
  std::optional<BundleFacts> bundleAt(const std::string& p) override {
    auto it = bundles_at.find(p);
    return it == bundles_at.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<BundleFacts> bundleForExecutable(const std::string& p) override {
    auto it = bundles_for.find(p);
    return it == bundles_for.end() ? std::nullopt : std::optional(it->second);
  }
};

// The version stands in the token's start time and forms the second half of the instance id, so
// process 812 with version 3 gives "812:3". The other numbers are arbitrary here.
std::string token_for(uint32_t pid, uint64_t version = 3) {
  return platform::encode_process_token(platform::ProcessToken{pid, 501, version, 7, 9});
}

class ResolverTest : public testing::Test {
 protected:
  void SetUp() override { setCurrentLanguage(UILanguage::kEnglish); }
  // The language outlives the fixture, so it is set back for tests that run later in the same
  // program.
  void TearDown() override { setCurrentLanguage(UILanguage::kSimplifiedChinese); }
  ApplicationIdentity resolve(const std::optional<std::string>& app,
                              const std::optional<std::string>& process,
                              const velk::macos::v1::CapturedProcessIdentity* captured = nullptr) {
    // A new resolver for each call, over the same scripted system: a test may change the script
    // between two calls and see the effect.
    return ApplicationIdentityResolver(system_).resolve(app, process, captured);
  }
  std::shared_ptr<ScriptedSystem> system_ = std::make_shared<ScriptedSystem>();
};

TEST_F(ResolverTest, NothingKnownGivesUnknownProcess) {
  // No words of one language in the value (it reaches the core's store): the name is empty
  // and is worded where it is shown, in the language in force then.
  ApplicationIdentity id = resolve(std::nullopt, std::nullopt);
  EXPECT_EQ(id.name, "");
  // The wording comes from applicationDisplayName and not from resolve, which is why the same
  // value reads differently after the language switch below.
  EXPECT_EQ(applicationDisplayName(id), "Unknown process");
  EXPECT_FALSE(id.processID);
  EXPECT_FALSE(id.processInstanceID);
  EXPECT_EQ(id.signingStatus, SigningStatus::kUnknown);
  EXPECT_EQ(id.signatureKind, 0);
  EXPECT_EQ(id.attribution, AttributionQuality::kUnavailable);
  EXPECT_FALSE(id.stableID);
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(applicationDisplayName(id), "未知进程");
}

TEST_F(ResolverTest, TokenOfWrongLengthGivesNoProcessButIsStillLookedUp) {
  // One byte short and one byte long: neither decodes, so there is no process id and no instance
  // id.
  for (size_t length : {31u, 33u}) {
    system_->guest_tokens.clear();
    ApplicationIdentity id = resolve(std::nullopt, std::string(length, '\x05'));
    EXPECT_FALSE(id.processID) << length;
    EXPECT_FALSE(id.processInstanceID) << length;
    // resolve hands the token on without judging it; what a malformed token means is left to the
    // system.
    EXPECT_EQ(system_->guest_tokens.size(), 1u) << length;
  }
}

TEST(ProcessPathTest, NonUtf8FileNameIsRepaired) {
  // The process id in the folder name keeps test programs running at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("velk-utf8-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The byte 0xff cannot occur in valid UTF-8, yet Linux accepts it in a file name.
  const fs::path odd = dir / std::string("tool\xff");
  fs::copy_file(fs::canonical("/bin/sleep"), odd);
  fs::permissions(odd, fs::perms::owner_all);
  int exec_seen[2];
  // The child's copy of the write end closes by itself when exec succeeds. The parent closes its
  // own copy too; otherwise the read below would wait forever.
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(odd.c_str(), "tool", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte;
  // Waiting matters because before exec the child still runs this test's own binary, and its
  // executable link would name the wrong file.
  ASSERT_EQ(::read(exec_seen[0], &byte, 1), 0);  // end of file: the exec happened
  ::close(exec_seen[0]);
  std::optional<std::string> path =
      LinuxIdentitySystem(std::make_shared<platform::identity::CodeIdentityResolver>(
                              platform::identity::CodeIdentityOptions{}))
          .processPath(child);
  ::kill(child, SIGKILL);
  // The child is killed and reaped and the folder removed before the assertions, since a failed
  // ASSERT leaves the test at once and would skip the clean-up.
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(dir);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->find('\xff'), std::string::npos);
  // The single bad byte became the three bytes of U+FFFD, the replacement character.
  EXPECT_TRUE(path->ends_with("tool\xef\xbf\xbd")) << *path;
}

TEST_F(ResolverTest, ProcessTokenWinsOverApplicationTokenAndGivesInstanceId) {
  // Both tokens are valid and differ in process id, so the result shows which one was used.
  ApplicationIdentity id = resolve(token_for(100), token_for(812, 3));
  EXPECT_EQ(id.processID, 812);
  EXPECT_EQ(id.processInstanceID, "812:3");
}

TEST_F(ResolverTest, RunningApplicationIsExactEvenWhenTheGuestLookUpFails) {
  // The guest look-up stays unset, so the exact attribution below can only come from this record.
  system_->running[42] = RunningApplication{
      "Editor", "org.example.editor", "/opt/Editor.app/Contents/MacOS/Editor", "/opt/Editor.app"};
  // "Ed" and "x" must lose to the record's own name and identifier; only the version is taken from
  // the bundle.
  system_->bundles_at["/opt/Editor.app"] = BundleFacts{std::nullopt, "Ed", "x", "2.1"};
  ApplicationIdentity id = resolve(std::nullopt, token_for(42));
  EXPECT_EQ(id.name, "Editor");
  EXPECT_EQ(id.bundleIdentifier, "org.example.editor");
  EXPECT_EQ(id.executablePath, "/opt/Editor.app/Contents/MacOS/Editor");
  EXPECT_EQ(id.version, "2.1");
  EXPECT_EQ(id.signingStatus, SigningStatus::kUnknown);
  EXPECT_EQ(id.attribution, AttributionQuality::kExact);
}

TEST_F(ResolverTest, SignedToolWithoutRunningRecordTakesTheSignaturePath) {
  system_->guest =
      ResolvedSignature{"org.example.tool", "TEAM1", "/usr/local/bin/tool", SigningStatus::kTrusted,
                        velk::v1::SIGNATURE_KIND_DEVELOPER_ID};
  // A decoy: the kernel's path must lose to the path in the signature.
  system_->paths[77] = "/elsewhere/tool";
  ApplicationIdentity id = resolve(std::nullopt, token_for(77));
  EXPECT_EQ(id.executablePath, "/usr/local/bin/tool");
  // Taken from the file name, and without a process id because the attribution is exact.
  EXPECT_EQ(id.name, "tool");
  EXPECT_EQ(id.bundleIdentifier, "org.example.tool");
  EXPECT_EQ(id.teamIdentifier, "TEAM1");
  EXPECT_EQ(id.signatureKind, velk::v1::SIGNATURE_KIND_DEVELOPER_ID);
  EXPECT_EQ(id.attribution, AttributionQuality::kExact);
}

TEST_F(ResolverTest, UnsignedToolIsPartialWithPidInItsName) {
  // A signature without a path: the status is known, but the path has to come from the kernel,
  // which makes the result partial.
  system_->guest = ResolvedSignature{};
  system_->guest->status = SigningStatus::kUnsigned;
  system_->paths[4321] = "/tmp/build/a.out";
  ApplicationIdentity id = resolve(std::nullopt, token_for(4321));
  EXPECT_EQ(id.signingStatus, SigningStatus::kUnsigned);
  EXPECT_EQ(id.executablePath, "/tmp/build/a.out");
  EXPECT_EQ(id.attribution, AttributionQuality::kPartial);
  EXPECT_EQ(id.name, "a.out (PID 4321)");
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  // The suffix is worded when resolve runs, so a second call after the language switch gives the
  // full-width form.
  EXPECT_EQ(resolve(std::nullopt, token_for(4321)).name, "a.out（PID 4321）");
}

TEST_F(ResolverTest, CapturedIdentityNotVouchedForLeavesSigningToTheGuestLookUp) {
  velk::macos::v1::CapturedProcessIdentity captured;
  captured.set_executable_path("/usr/bin/wget");
  captured.set_process_name("wget-name");
  captured.set_signing_status(velk::v1::SIGNING_STATUS_TRUSTED);
  captured.set_signing_identifier("captured.id");
  // This flag alone decides: the trusted status and "captured.id" set above must not reach the
  // result.
  captured.set_identified_by_audit_token(false);
  // The guest answers without a path, so the captured path is still used but the attribution stays
  // partial.
  system_->guest = ResolvedSignature{"guest.id", std::nullopt, std::nullopt,
                                     SigningStatus::kInvalid, velk::v1::SIGNATURE_KIND_UNSPECIFIED};
  ApplicationIdentity id = resolve(std::nullopt, token_for(9), &captured);
  EXPECT_EQ(id.executablePath, "/usr/bin/wget");  // the first path
  EXPECT_EQ(id.signingIdentifier, "guest.id");
  EXPECT_EQ(id.signingStatus, SigningStatus::kInvalid);
  EXPECT_EQ(id.attribution, AttributionQuality::kPartial);
  EXPECT_EQ(id.name, "wget (PID 9)");
}

// The same platform kind is set in each case, and it must survive only in the trusted one. The
// value 99 stands for a status this program does not know.
TEST_F(ResolverTest, CapturedStatusMapsAndOnlyTrustedKeepsItsKind) {
  struct Case {
    int status;
    SigningStatus expected;
    int kind;
  };
  for (const Case& c : {Case{velk::v1::SIGNING_STATUS_TRUSTED, SigningStatus::kTrusted,
                             velk::v1::SIGNATURE_KIND_APPLE_PLATFORM},
                        Case{velk::v1::SIGNING_STATUS_UNSIGNED, SigningStatus::kUnsigned, 0},
                        Case{velk::v1::SIGNING_STATUS_INVALID, SigningStatus::kInvalid, 0},
                        Case{velk::v1::SIGNING_STATUS_UNSPECIFIED, SigningStatus::kUnknown, 0},
                        Case{99, SigningStatus::kUnknown, 0}}) {
    velk::macos::v1::CapturedProcessIdentity captured;
    captured.set_executable_path("/usr/bin/ssh");
    captured.set_identified_by_audit_token(true);
    // The cast lets the loop pass a number that has no named enum value.
    captured.set_signing_status(static_cast<velk::v1::SigningStatus>(c.status));
    captured.set_signature_kind(velk::v1::SIGNATURE_KIND_APPLE_PLATFORM);
    std::optional<ResolvedSignature> s = ApplicationIdentityResolver::signatureFrom(captured);
    ASSERT_TRUE(s) << c.status;
    EXPECT_EQ(s->status, c.expected) << c.status;
    EXPECT_EQ(s->signatureKind, c.kind) << c.status;
  }
}

TEST_F(ResolverTest, VouchedCaptureWithoutTokensIsExactByItsFileName) {
  velk::macos::v1::CapturedProcessIdentity captured;
  captured.set_executable_path("/usr/bin/ssh");
  captured.set_identified_by_audit_token(true);
  captured.set_signing_status(velk::v1::SIGNING_STATUS_TRUSTED);
  // Without a token there is no process id, yet the vouched path alone is enough for exact
  // attribution.
  ApplicationIdentity id = resolve(std::nullopt, std::nullopt, &captured);
  EXPECT_EQ(id.name, "ssh");
  EXPECT_FALSE(id.processID);
  EXPECT_EQ(id.attribution, AttributionQuality::kExact);
  EXPECT_EQ(id.signingStatus, SigningStatus::kTrusted);
  // With no token there is nothing to look up, so the system must not be asked.
  EXPECT_TRUE(system_->guest_tokens.empty());
}

TEST_F(ResolverTest, NameFallsBackToCapturedThenKernelName) {
  velk::macos::v1::CapturedProcessIdentity captured;
  // No path and no vouching: the captured process name is all there is, and without a process id
  // it gets no suffix.
  captured.set_process_name("daemon");
  EXPECT_EQ(resolve(std::nullopt, std::nullopt, &captured).name, "daemon");
  system_->names[55] = "kname";
  EXPECT_EQ(resolve(std::nullopt, token_for(55)).name, "kname (PID 55)");
  system_->names.clear();
  // Even a known process id does not put words into the name; it is kept in its own field, and the
  // display name is built from it.
  const ApplicationIdentity unnamed = resolve(std::nullopt, token_for(55));
  EXPECT_EQ(unnamed.name, "");
  EXPECT_EQ(unnamed.processID, 55);
  EXPECT_EQ(applicationDisplayName(unnamed), "Unknown process (PID 55)");
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(applicationDisplayName(unnamed), "未知进程（PID 55）");
}

TEST_F(ResolverTest, BundleNamesWinOverTheFileName) {
  // Only the kernel's path is known, so the attribution is partial.
  system_->paths[8] = "/opt/Thing.app/Contents/MacOS/thing";
  system_->bundles_for["/opt/Thing.app/Contents/MacOS/thing"] =
      BundleFacts{"Thing Display", "Thing", "org.example.thing", "1.0"};
  ApplicationIdentity id = resolve(std::nullopt, token_for(8));
  // A bundle name carries no process id although the attribution is partial; the suffix belongs to
  // fallback names only.
  EXPECT_EQ(id.name, "Thing Display");
  // The unset guest gives no signing identifier, so the bundle's own identifier is reached.
  EXPECT_EQ(id.bundleIdentifier, "org.example.thing");
  EXPECT_EQ(id.version, "1.0");
}

// The real system facts: bundle rule on disk, and this very process through its token.
class LinuxIdentitySystemTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velk-resolver-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Thing.app/Contents/MacOS");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it. No executable is created, since the bundle rule compares paths
    // only.
    std::ofstream(root_ / "Thing.app/Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>CFBundleExecutable</key><string>thing</string>)"
           R"(<key>CFBundleName</key><string>Thing</string>)"
           R"(<key>CFBundleIdentifier</key><string>org.example.thing</string>)"
           R"(<key>CFBundleShortVersionString</key><string>4.2</string></dict></plist>)";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(LinuxIdentitySystemTest, BundleOnlyForItsMainExecutable) {
  LinuxIdentitySystem system(std::make_shared<platform::identity::CodeIdentityResolver>(
      platform::identity::CodeIdentityOptions{}));
  const std::string main = (root_ / "Thing.app/Contents/MacOS/thing").string();
  std::optional<BundleFacts> facts = system.bundleForExecutable(main);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->name, "Thing");
  EXPECT_EQ(facts->shortVersion, "4.2");
  // The helper lies in the same folder and the same bundle, but CFBundleExecutable names "thing",
  // so it gets no bundle facts.
  EXPECT_FALSE(system.bundleForExecutable((root_ / "Thing.app/Contents/MacOS/helper").string()));
  EXPECT_FALSE(system.bundleForExecutable("/usr/bin/env"));
  EXPECT_EQ(enclosingAppFolder(main), (root_ / "Thing.app").string());
  EXPECT_FALSE(enclosingAppFolder("/usr/bin/env"));
}

TEST_F(LinuxIdentitySystemTest, OwnProcessResolvesThroughItsTokenAndAStaleTokenDoesNot) {
  auto resolver = std::make_shared<platform::identity::CodeIdentityResolver>(
      platform::identity::CodeIdentityOptions{});
  LinuxIdentitySystem system(resolver);
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  // Field 22 (start time) counted after the command name's closing parenthesis.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  uint64_t start = 0;
  // The text after the parenthesis starts at field 3, so counting begins there and the 20th word
  // read is field 22. Searching for the last parenthesis matters because a command name may itself
  // contain spaces and parentheses.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) start = std::stoull(field);
  }
  struct stat st {};
  // stat follows the link, so this yields the device and inode of the running executable, which
  // the token also has to match.
  ASSERT_EQ(::stat(velk::platform::kOwnExecutableLink, &st), 0);
  platform::ProcessToken token{static_cast<uint32_t>(::getpid()), ::getuid(), start,
                               static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  ResolvedSignature own = system.signature(platform::encode_process_token(token));
  // No manifest, and a test binary belongs to no package: not signed.
  EXPECT_EQ(own.status, SigningStatus::kUnsigned);
  EXPECT_EQ(system.processPath(::getpid()),
            velk::platform::read_own_executable_link().value_or(""));
  // Process ids below 1 name no single process, so neither look-up has an answer.
  EXPECT_FALSE(system.processPath(0));
  EXPECT_FALSE(system.processName(-1));
  EXPECT_TRUE(system.processName(::getpid()).has_value());

  // Process id, device and inode still match; the start time alone is off by one, and that must be
  // enough to refuse the token.
  token.start_time += 1;  // another instance of the pid
  EXPECT_EQ(system.signature(platform::encode_process_token(token)).status,
            SigningStatus::kUnknown);
}

}  // namespace
}  // namespace velk::app::collection
