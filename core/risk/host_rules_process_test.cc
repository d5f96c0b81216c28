/*
 * Runs the four process and socket rules on small hand-built inventories and compares the subjects
 * or the number of matches with what is expected. Builder functions fill the records, tables of
 * cases cover the decisions and their limits, and a separate run in each test pins the evidence,
 * confidence and severity. Evidence is compared as an ordered list and partly by index, so
 * reordering the items in a rule breaks these tests. The traffic test also passes an earlier
 * inventory and two observation times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/risk/host_rule_test_util.h"
#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

using core::SigningStatus;
using testing::ad_hoc_sig;
using testing::evidence_item;
using testing::evidence_lines;
using testing::inventory;
using testing::ip;
using testing::program;
using testing::RuleHarness;
using testing::sig;
using testing::subjects;
using testing::team_sig;
using testing::unsigned_sig;
using Processes = std::vector<core::ProcessRecord>;

// What is not passed stays absent, so a short call describes a process without parent, bundle or
// executable. The user ids are not set here; the set-user-id test fills them in itself.
core::ProcessRecord proc(uint32_t pid, std::string name, int64_t start,
                         std::optional<uint32_t> parent = std::nullopt,
                         std::optional<std::string> bundle_id = std::nullopt,
                         std::optional<core::ExecutableFacts> exe = std::nullopt) {
  core::ProcessRecord p;
  p.process_id = pid;
  p.name = std::move(name);
  p.start_unix_ms = start;
  p.parent_process_id = parent;
  p.bundle_id = std::move(bundle_id);
  p.executable = std::move(exe);
  return p;
}

TEST(ProcTreeRule, Cases) {
  const auto rule = proc_tree_rule();
  // The listed parent of most cases. It started at 1000, which the children started at 999 and
  // 1000 are measured against. Its own parent, 1, is not in the inventory.
  const core::ProcessRecord word = proc(10, "Microsoft Word", 1'000, 1, "com.microsoft.Word");
  // Same start time as the Word process but a bundle identifier that is not listed, so a child of
  // process 11 shows that the parent's identity matters.
  const core::ProcessRecord editor = proc(11, "TextEdit", 1'000, 1, "com.apple.TextEdit");
  struct Case {
    std::string name;
    core::ProcessRecord child;
    // Holds the process id and start time of the child, as in "20:2000"; no value means that the
    // rule must stay silent.
    std::optional<std::string> subject;
  };
  // The two cases with different names and paths work against each other: "zsh" running /opt/tool
  // must not match, "helper" running /tmp/python3 must. "Bash" has no executable, so there the
  // process name itself is compared, and its capital letter makes it fail.
  const Case cases[] = {
      {"zsh under Word", proc(20, "zsh", 2'000, 10, std::nullopt, program("/bin/zsh")), "20:2000"},
      {"zsh under an unlisted app", proc(21, "zsh", 2'000, 11, std::nullopt, program("/bin/zsh")),
       std::nullopt},
      {"by name without executable", proc(22, "zsh", 2'000, 10), "22:2000"},
      {"parent started after child", proc(23, "zsh", 999, 10, std::nullopt, program("/bin/zsh")),
       std::nullopt},
      {"same start time", proc(24, "curl", 1'000, 10, std::nullopt, program("/usr/bin/curl")),
       "24:1000"},
      {"executable name wins over process name",
       proc(25, "zsh", 2'000, 10, std::nullopt, program("/opt/tool")), std::nullopt},
      {"renamed interpreter", proc(26, "helper", 2'000, 10, std::nullopt, program("/tmp/python3")),
       "26:2000"},
      {"parent missing", proc(27, "sh", 2'000, 99, std::nullopt, program("/bin/sh")), std::nullopt},
      {"no parent id", proc(28, "sh", 2'000, std::nullopt, std::nullopt, program("/bin/sh")),
       std::nullopt},
      {"not an interpreter",
       proc(29, "Safari", 2'000, 10, std::nullopt, program("/Applications/Safari")), std::nullopt},
      {"case matters", proc(30, "Bash", 2'000, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    // Both parents are present in each run, so the child's parent id alone chooses between them.
    // The missing parent is produced with id 99.
    const auto matches = RuleHarness().run(*rule, inventory(Processes{word, editor, c.child}));
    // Compares the full list of subjects, so a match for one of the parents would fail the case as
    // well.
    EXPECT_EQ(subjects(matches),
              c.subject ? std::vector<std::string>{*c.subject} : std::vector<std::string>{})
        << c.name;
  }
  const auto matches = RuleHarness().run(
      *rule,
      inventory(Processes{word, proc(20, "zsh", 2'000, 10, std::nullopt, program("/bin/zsh"))}));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"process.parent_bundle_id=com.microsoft.Word",
                                      "process.name=zsh", "process.executable_path=/bin/zsh"}));
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.5f);
  EXPECT_EQ(matches[0].severity, core::Severity::kMedium);
  // The same child without an executable: it is still found by its name, but the path item must be
  // absent, not empty.
  const auto nameless =
      RuleHarness().run(*rule, inventory(Processes{word, proc(22, "zsh", 2'000, 10)}));
  ASSERT_EQ(nameless.size(), 1u);
  EXPECT_EQ(evidence_lines(nameless[0].evidence),
            (std::vector<std::string>{"process.parent_bundle_id=com.microsoft.Word",
                                      "process.name=zsh"}));
}

// The table checks only whether a match appears. The runs after it check the contents and that
// processes of one program are merged.
TEST(ProcSetuidRule, Cases) {
  const auto rule = proc_setuid_rule();
  struct Case {
    std::string name;
    std::string path;
    uint32_t euid, ruid;
    // Three states are needed, because an unknown flag is decided like false but shown differently
    // in the evidence.
    std::optional<bool> setuid;
    std::optional<core::CodeSignature> signature;
    bool matches;
  };
  // Neighbouring rows mostly change one input. Ids 0 and 501 stand for a process with another
  // user's privileges, 501 and 501 for an ordinary one. The two /usr rows with the flag set differ
  // only in the folder, and only the hidden folder is reported. The last two rows share a trusted
  // team, and the invalid signature alone turns the result around.
  const Case cases[] = {
      {"root from /usr/local", "/usr/local/bin/tool", 0, 501, std::nullopt, std::nullopt, true},
      {"root from /usr/bin", "/usr/bin/tool", 0, 501, std::nullopt, std::nullopt, false},
      {"setuid false in /usr/bin", "/usr/bin/tool", 0, 501, false, std::nullopt, false},
      {"setuid in /usr/bin", "/usr/bin/tool", 0, 501, true, std::nullopt, false},
      {"setuid in hidden /usr folder", "/usr/.x/tool", 0, 501, true, std::nullopt, true},
      {"equal ids, setuid in Shared", "/Users/Shared/x", 501, 501, true, std::nullopt, true},
      {"equal ids, setuid in /Applications", "/Applications/X", 501, 501, true, std::nullopt,
       false},
      {"equal ids, setuid unknown in Shared", "/Users/Shared/x", 501, 501, std::nullopt,
       std::nullopt, false},
      {"trusted team", "/usr/local/bin/tool", 0, 501, std::nullopt, team_sig("TRUSTED001"), false},
      {"trusted team but invalid", "/usr/local/bin/tool", 0, 501, std::nullopt,
       sig(SigningStatus::kInvalid, "TRUSTED001"), true},
  };
  for (const Case& c : cases) {
    core::ProcessRecord p =
        proc(1, "x", 0, std::nullopt, std::nullopt, program(c.path, c.signature));
    // Set after building the record, and before the inventory takes its copy of it.
    p.effective_user_id = c.euid;
    p.real_user_id = c.ruid;
    p.executable->set_user_id = c.setuid;
    EXPECT_EQ(RuleHarness().run(*rule, inventory(Processes{p})).size(), c.matches ? 1u : 0u)
        << c.name;
  }

  core::ProcessRecord p =
      proc(1, "x", 0, std::nullopt, std::nullopt, program("/usr/local/bin/tool", unsigned_sig()));
  p.effective_user_id = 0;
  p.real_user_id = 501;
  // Differs from the first process only in its id. The rule keys on the path, so both together
  // must give one match.
  core::ProcessRecord again = p;
  again.process_id = 2;
  auto matches = RuleHarness().run(*rule, inventory(Processes{p, again}));
  ASSERT_EQ(matches.size(), 1u) << "one match per executable path";
  EXPECT_EQ(matches[0].subject, "/usr/local/bin/tool");
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"process.executable_path=/usr/local/bin/tool",
                                      "process.effective_user_id=0", "process.real_user_id=501",
                                      "process.executable_set_user_id=unknown",
                                      "process.signature=unsigned"}));
  // Index 3 is the set-user-id item. An unknown flag has to stay visible with the quality
  // "unavailable".
  EXPECT_EQ(matches[0].evidence[3].quality, core::EvidenceQuality::kUnavailable);
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.75f);
  EXPECT_EQ(matches[0].severity, core::Severity::kHigh);
  // Once the flag is known, the same position must hold the real value with exact quality. The
  // program still matches, because /usr/local/bin is not accepted as a system location.
  p.executable->set_user_id = true;
  matches = RuleHarness().run(*rule, inventory(Processes{p}));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].evidence[3].value, "true");
  EXPECT_EQ(matches[0].evidence[3].quality, core::EvidenceQuality::kExact);
}

// TCP is the default; the one UDP socket below passes its protocol to show that it reaches the
// endpoint text.
core::ListeningSocket sock(std::string_view address, uint16_t port,
                           std::optional<core::ExecutableFacts> exe,
                           core::TransportProtocol protocol = core::TransportProtocol::kTcp) {
  core::ListeningSocket s;
  s.local_address = ip(address);
  s.local_port = port;
  s.transport_protocol = protocol;
  s.executable = std::move(exe);
  return s;
}

// Three runs on one rule: merging the sockets of a program, the limits of loopback, and the
// exemptions together with the order of the matches.
TEST(NetListenRule, GroupsByProgram) {
  const auto rule = net_listen_rule();
  using Sockets = std::vector<core::ListeningSocket>;
  const core::ExecutableFacts server = program("/opt/server", unsigned_sig());
  auto matches = RuleHarness().run(
      *rule, inventory(Sockets{sock("0.0.0.0", 8080, server), sock("::", 8080, server),
                               sock("127.0.0.1", 9000, server), sock("0.0.0.0", 8080, server)}));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].subject, "/opt/server");
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"socket.local_endpoint=tcp:0.0.0.0:8080, tcp:[::]:8080",
                                      "process.executable_path=/opt/server",
                                      "process.executable_user_writable=false",
                                      "process.signature=unsigned"}));
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.7f);
  EXPECT_EQ(matches[0].severity, core::Severity::kHigh);

  // Loopback is ::1 and 127/8 only; a mapped loopback counts as reachable.
  matches = RuleHarness().run(
      *rule,
      inventory(Sockets{sock("::1", 1, server), sock("127.255.0.1", 2, server),
                        sock("::ffff:127.0.0.1", 5353, server, core::TransportProtocol::kUdp)}));
  // The first two sockets are dropped as loopback, so the single match must come from the mapped
  // address alone, which the endpoint text below confirms.
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].evidence[0].value, "udp:[::ffff:127.0.0.1]:5353");

  // Trusted programs and sockets without a program never count; groups come in path order.
  matches = RuleHarness().run(
      *rule,
      inventory(Sockets{sock("0.0.0.0", 22, program("/tmp/zz", team_sig("TRUSTED001"))),
                        sock("0.0.0.0", 23, std::nullopt), sock("0.0.0.0", 1, program("/tmp/b")),
                        sock("0.0.0.0", 2, program("/opt/.a/x", ad_hoc_sig()))}));
  // The inventory lists /tmp/b before /opt/.a/x, so this order can only come from sorting by path.
  EXPECT_EQ(subjects(matches), (std::vector<std::string>{"/opt/.a/x", "/tmp/b"}));
  // Index 1 is /tmp/b, whose folder is user-writable. It was built without a signature, so its
  // signature state must read "unavailable" and not "unsigned".
  EXPECT_EQ(matches[1].evidence[2].value, "true");
  EXPECT_EQ(matches[1].evidence[3].value, "unavailable");
}

// The default program is unsigned and in /tmp, which the rule judges risky, so most cases depend
// on the numbers alone. The received count is a filler that the rule does not read.
core::ProcessTraffic traffic(uint32_t pid, int64_t start, uint64_t sent,
                             std::optional<core::ExecutableFacts> exe = program("/tmp/up",
                                                                                unsigned_sig())) {
  core::ProcessTraffic t;
  t.process_id = pid;
  t.process_start_unix_ms = start;
  t.bytes_sent = sent;
  t.bytes_received = 1;
  t.executable = std::move(exe);
  return t;
}

// The cases move the window, the growth and the identity of the process around their limits
// against one fixed baseline.
TEST(NetProcBytesRule, WindowAndThreshold) {
  const auto rule = net_procbytes_rule();
  using Samples = std::vector<core::ProcessTraffic>;
  // The baseline total is 1,000 bytes, so a current total of 5,001,000 is a growth of exactly
  // 5,000,000, and 5,000,999 is one byte too few.
  const core::HostInventory before = inventory(Samples{traffic(7, 100, 1'000)});
  struct Case {
    std::string name;
    core::HostInventory now;
    int64_t window;
    bool exact = false;
    bool matches;
  };
  // The accepted window runs from 1 to 900,000 ms, and both ends are tested with their neighbours
  // 0 and 900,001. The remaining rows keep a valid window and break one other condition, such as a
  // start time of 101 instead of 100 for the same process id.
  const Case cases[] = {
      {"5,000,000 more over 900,000 ms", inventory(Samples{traffic(7, 100, 5'001'000)}), 900'000,
       false, true},
      {"window one ms", inventory(Samples{traffic(7, 100, 5'001'000)}), 1, false, true},
      {"window 900,001 ms", inventory(Samples{traffic(7, 100, 5'001'000)}), 900'001, false, false},
      {"window 0", inventory(Samples{traffic(7, 100, 5'001'000)}), 0, false, false},
      {"window negative", inventory(Samples{traffic(7, 100, 5'001'000)}), -5, false, false},
      {"4,999,999 more", inventory(Samples{traffic(7, 100, 5'000'999)}), 60'000, false, false},
      {"counter went down", inventory(Samples{traffic(7, 100, 10)}), 60'000, false, false},
      {"exact byte counters", inventory(Samples{traffic(7, 100, 5'001'000)}), 60'000, true, false},
      {"reused process id", inventory(Samples{traffic(7, 101, 5'001'000)}), 60'000, false, false},
      {"trusted program",
       inventory(Samples{traffic(7, 100, 5'001'000, program("/tmp/up", team_sig("TRUSTED001")))}),
       60'000, false, false},
      {"no program", inventory(Samples{traffic(7, 100, 5'001'000, std::nullopt)}), 60'000, false,
       false},
  };
  for (const Case& c : cases) {
    // The baseline time stays at 1,000,000 and the current time is moved by the window, so a
    // window of -5 puts the current sample before the baseline.
    const auto matches =
        RuleHarness().run(*rule, c.now, &before, 1'000'000 + c.window, 1'000'000, c.exact);
    ASSERT_EQ(matches.size(), c.matches ? 1u : 0u) << c.name;
  }
  // Even 9,000,000 bytes prove nothing without an earlier sample, because they may have been sent
  // long before.
  EXPECT_TRUE(RuleHarness().run(*rule, inventory(Samples{traffic(7, 100, 9'000'000)})).empty())
      << "no baseline";

  // The times lie 60,000 ms apart, and this difference must appear in the evidence beside the
  // growth of 5,000,000 bytes.
  const auto matches = RuleHarness().run(*rule, inventory(Samples{traffic(7, 100, 5'001'000)}),
                                         &before, 1'060'000, 1'000'000);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].subject, "7:100");
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{
                "process.bytes_sent_in_window=5000000", "process.sample_window_ms=60000",
                "process.executable_path=/tmp/up", "process.executable_user_writable=true",
                "process.signature=unsigned"}));
  // The byte figure comes from a subtraction, so its quality must not be exact.
  EXPECT_EQ(matches[0].evidence[0].quality, core::EvidenceQuality::kInferred);
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.5f);
  EXPECT_EQ(matches[0].severity, core::Severity::kMedium);

  // Times at the ends of the range do not overflow into a valid window.
  EXPECT_TRUE(RuleHarness()
                  .run(*rule, inventory(Samples{traffic(7, 100, 5'001'000)}), &before,
                       std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min())
                  .empty());
}

}  // namespace
}  // namespace velk::risk
