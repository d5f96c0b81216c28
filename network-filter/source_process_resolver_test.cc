/*
 * These tests run SourceProcessResolver against FakeProcFs, a process table held in memory. Most
 * of them add a process, keep the token that Add returns, then change the table or the token and
 * look at what still resolves. A token carries the pid, start time and executable identity of its
 * process, so each disagreement with the table takes a different exit in Resolve. The last test
 * uses a real file instead, because code facts are taken from an open descriptor.
 */
#include "network-filter/source_process_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "network-filter/test_support.h"
#include "platform/process/process_facts.h"

namespace velk::network_filter {
namespace {

using testing::CapturedLog;
using testing::FakeProcFs;

// Process 100 stays in the table unchanged, so only the length of the token can make the result
// empty. The lengths tried are 31 bytes, one byte too many, and none.
TEST(SourceProcessResolverTest, TokensOfTheWrongLengthResolveToNothing) {
  FakeProcFs proc;
  std::string token = proc.Add(100, "/opt/tool", 10);
  SourceProcessResolver resolver(proc, std::nullopt);
  for (std::string bad : {token.substr(0, 31), token + "x", std::string()}) {
    ResolvedProcess resolved = resolver.ProcessForToken(bad);
    EXPECT_EQ(resolved, ResolvedProcess{});
    auto identity = resolved.CapturedIdentity();
    EXPECT_FALSE(identity.has_executable_path());
    EXPECT_FALSE(identity.has_process_name());
    EXPECT_EQ(identity.signing_status(), velk::v1::SIGNING_STATUS_UNSPECIFIED);
    EXPECT_EQ(identity.signature_kind(), velk::v1::SIGNATURE_KIND_UNSPECIFIED);
    EXPECT_FALSE(identity.identified_by_audit_token());
  }
}

// Each case changes one thing in the table after the token was made and states which of the two
// paths must then be set. At most one of them is ever expected.
TEST(SourceProcessResolverTest, PathSources) {
  struct Case {
    const char* name;
    std::function<void(FakeProcFs::Process&)> change;
    std::optional<std::string> signed_path;
    std::optional<std::string> by_process_id;
    bool named;
  };
  // Resolve compares start times before it reads anything else, so a reused pid gives not even a
  // name. The name is read before the executable link, so a process without that link is still
  // named.
  const Case cases[] = {
      {"verified", [](auto&) {}, "/opt/tool", std::nullopt, true},
      {"replaced file",
       [](auto& p) {
         // The token still says inode 10, so the executable no longer matches it and the path is
         // only good enough for by_process_id.
         p.exe = ExeKey{1, 99};
       },
       std::nullopt, "/opt/tool", true},
      {"deleted file, still linked elsewhere", [](auto& p) { p.exe_path = "/opt/tool (deleted)"; },
       std::nullopt, "/opt/tool (deleted)", true},
      {"renamed over or deleted while it runs, no name left",
       [](auto& p) {
         // The path has the suffix but the inode is still 10. With unlinked set as well, Resolve
         // strips the suffix and reports the path as signed; without it, as in the case before,
         // the suffix stays and the path is unverified.
         p.exe_path = "/opt/tool (deleted)";
         p.running->unlinked = true;
       },
       "/opt/tool", std::nullopt, true},
      {"no name left, but the running file is another inode",
       [](auto& p) {
         p.exe_path = "/opt/tool (deleted)";
         p.running->unlinked = true;
         // The process entry still gives inode 10 and passes the first comparison. Only the second
         // one, of the running file against the token, sees 99 and rejects it.
         p.running->version.inode = 99;
       },
       std::nullopt, "/opt/tool (deleted)", true},
      {"reused pid", [](auto& p) { p.start_time += 1; }, std::nullopt, std::nullopt, false},
      {"no exe link", [](auto& p) { p.exe_path.reset(); }, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeProcFs proc;
    std::string token = proc.Add(100, "/opt/tool", 10);
    // The change must follow Add, which has already put start time 1100 and inode 10 into the
    // token. A reused pid then shows 1101 against the token's 1100.
    c.change(proc.processes[100]);
    SourceProcessResolver resolver(proc, std::nullopt);
    ResolvedProcess resolved = resolver.ProcessForToken(token);
    EXPECT_EQ(resolved.path.signed_path, c.signed_path) << c.name;
    EXPECT_EQ(resolved.path.by_process_id, c.by_process_id) << c.name;
    EXPECT_EQ(resolved.process_name.has_value(), c.named) << c.name;
    auto identity = resolved.CapturedIdentity();
    EXPECT_EQ(identity.identified_by_audit_token(), c.signed_path.has_value()) << c.name;
    // CapturedIdentity prefers the signed path and falls back to the one found by process id, so a
    // path may be present while identified_by_audit_token is false.
    auto expected_path = c.signed_path ? c.signed_path : c.by_process_id;
    EXPECT_EQ(identity.has_executable_path(), expected_path.has_value()) << c.name;
    if (expected_path) {
      EXPECT_EQ(identity.executable_path(), *expected_path) << c.name;
    }
  }
}

// The sink has to be in place before the lookup. The process table is empty, so no start time is
// found for the token, no signed path is set, and ProcessForToken logs its one line.
TEST(SourceProcessResolverTest, MissingSignaturePathIsLoggedAtDebug) {
  CapturedLog log;
  FakeProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  resolver.ProcessForToken(std::string(32, '\x01'));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].category, "Identity");
  EXPECT_EQ(log.Lines()[0].level, platform::LogLevel::kDebug);
  EXPECT_EQ(log.Lines()[0].line, "Could not read the code signature of a flow's process");
}

// The application is recognised by device and inode, not by folder or name: Add puts every file on
// device 1, so inode 30 matches and its neighbour with inode 31 does not. With neither a
// configured executable nor a code source, nothing can be recognised.
TEST(SourceProcessResolverTest, OnlyTheApplicationItselfIsVelk) {
  FakeProcFs proc;
  std::string velk = proc.Add(100, "/opt/velk/velk", 30);
  std::string sibling = proc.Add(101, "/opt/velk/velk-helper", 31);
  SourceProcessResolver resolver(proc, ExeKey{1, 30});
  EXPECT_TRUE(resolver.ProcessForToken(velk).is_velk);
  EXPECT_FALSE(resolver.ProcessForToken(sibling).is_velk);
  SourceProcessResolver unknown(proc, std::nullopt);
  EXPECT_FALSE(unknown.ProcessForToken(velk).is_velk);
}

TEST(SourceProcessResolverTest, CacheAnswersRepeatsAndEmptiesWhenFull) {
  FakeProcFs proc;
  std::string token = proc.Add(100, "/opt/tool", 10);
  SourceProcessResolver resolver(proc, std::nullopt);
  ResolvedProcess first = resolver.ProcessForToken(token);
  // Every process lookup in the fake raises this counter, so an unchanged count below proves that
  // the second answer came from the cache.
  const int reads = proc.reads;
  EXPECT_GT(reads, 0);
  proc.processes.clear();  // a changed table must not show through the cache
  EXPECT_EQ(resolver.ProcessForToken(token), first);
  EXPECT_EQ(proc.reads, reads);

  // The first token already takes one place, so this loop adds 4095 more. None of these pids
  // exists, but empty results are cached too, and each different pid makes a different key.
  for (std::uint32_t i = 1; resolver.CacheSize() < SourceProcessResolver::kCacheLimit; ++i) {
    resolver.ProcessForToken(platform::encode_process_token({1000000 + i, 0, 1, 0, 0}));
  }
  EXPECT_EQ(resolver.CacheSize(), 4096u);
  // The limit is checked before inserting: at 4096 entries a new token empties the whole cache and
  // is then stored alone, which leaves 1.
  resolver.ProcessForToken(platform::encode_process_token({999, 0, 1, 0, 0}));
  EXPECT_EQ(resolver.CacheSize(), 1u);
  // The first token is gone with the rest: it is resolved again (now to nothing).
  EXPECT_EQ(resolver.ProcessForToken(token), ResolvedProcess{});
}

}  // namespace
}  // namespace velk::network_filter

namespace velk::network_filter {
namespace {

// Gives the same scripted facts for whatever file it is asked about and records the path, so a
// test can see what was judged and how often.
class ScriptedFacts : public CodeFactsSource {
 public:
  CodeFacts Examine(int fd, const std::string& path) override {
    examined.push_back(path);
    return facts;
  }
  CodeFacts facts;
  std::vector<std::string> examined;
};

TEST(SourceProcessResolverTest, CodeFactsOfTheVerifiedFile) {
  testing::FakeProcFs proc;
  // The test's own executable is a real file that can be opened, which the resolver needs: it
  // calls fstat on the descriptor and compares the result with the token before asking for facts.
  const std::string self = velk::platform::read_own_executable_link().value_or("");
  const std::string token = proc.AddReal(100, self);
  ScriptedFacts facts;
  facts.facts.signing_status = velk::v1::SIGNING_STATUS_TRUSTED;
  facts.facts.signature_kind = velk::v1::SIGNATURE_KIND_DEVELOPER_ID;
  facts.facts.signing_identifier = "org.velk";
  facts.facts.team_identifier = "ABCDE12345";
  facts.facts.is_velk = true;
  // No application executable is configured, so is_velk can only come from the scripted facts.
  SourceProcessResolver resolver(proc, std::nullopt, &facts);
  ResolvedProcess resolved = resolver.ProcessForToken(token);
  EXPECT_EQ(facts.examined, std::vector<std::string>{self});
  EXPECT_EQ(resolved.path.signed_path, self);
  EXPECT_TRUE(resolved.is_velk);
  auto identity = resolved.CapturedIdentity();
  EXPECT_EQ(identity.signing_status(), velk::v1::SIGNING_STATUS_TRUSTED);
  EXPECT_EQ(identity.signature_kind(), velk::v1::SIGNATURE_KIND_DEVELOPER_ID);
  EXPECT_EQ(identity.signing_identifier(), "org.velk");
  EXPECT_EQ(identity.team_identifier(), "ABCDE12345");

  // A token whose file cannot be opened as that same inode is not judged at all.
  testing::FakeProcFs other;
  // The table and the token agree on inode 12345, so the path itself is verified. Only the fstat
  // of the opened file shows another inode, and Examine is skipped.
  std::string fake_token = other.Add(200, self, 12345);
  other.processes[200].real_file = self;  // opens, but it is another inode than the token's
  SourceProcessResolver second(other, std::nullopt, &facts);
  ResolvedProcess unjudged = second.ProcessForToken(fake_token);
  // Still the one call made for the first token.
  EXPECT_EQ(facts.examined.size(), 1u);
  EXPECT_EQ(unjudged.signing_status, velk::v1::SIGNING_STATUS_UNSPECIFIED);
  EXPECT_FALSE(unjudged.is_velk);
}

}  // namespace
}  // namespace velk::network_filter
