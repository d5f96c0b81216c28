/*
 * Runs the four system configuration rules against small hand-built inventories and checks the
 * subjects, evidence order, confidence and severity of what they report. Helper functions build
 * the inventory data, and the harness passes it to a rule together with an optional earlier
 * inventory as the baseline. Known DNS servers live in the harness, so the first test fills that
 * table before the runs that depend on it. Negative cases sit beside the positive ones: no
 * baseline, unknown earlier states, another network, trusted teams and removed entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/risk/host_rule_test_util.h"
#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

using testing::evidence_lines;
using testing::inventory;
using testing::ip;
using testing::RuleHarness;
using testing::subjects;

// An absent router stays unset and is not parsed, which lets tests describe a network without one.
// Server texts must be valid address literals, or `ip` fails the test.
core::NetworkConfiguration network(std::optional<std::string> interface,
                                   std::optional<std::string> router,
                                   std::vector<std::string> servers, bool pac = false) {
  core::NetworkConfiguration c;
  c.primary_interface = std::move(interface);
  if (router) c.router = ip(*router);
  for (const std::string& s : servers) c.dns_servers.push_back(ip(s));
  c.proxy_auto_config_enabled = pac;
  return c;
}

TEST(NetDnsCfgRule, ComparesWithServersKnownOnTheNetwork) {
  const auto rule = net_dnscfg_rule();
  RuleHarness harness;
  harness.known_dns_servers["en0|192.168.1.1"] = {ip("1.1.1.1")};
  const core::HostInventory before = inventory(network("en0", "192.168.1.1", {"1.1.1.1"}));

  auto matches =
      harness.run(*rule, inventory(network("en0", "192.168.1.1", {"1.1.1.1", "8.8.8.8"})), &before);
  EXPECT_EQ(subjects(matches), std::vector<std::string>{"dns:en0:8.8.8.8"});
  // Stops the test on a wrong count, since the checks below index the first match.
  ASSERT_EQ(matches.size(), 1u);
  // The comparison fixes the order as well as the content: change, server, then interface and
  // router.
  EXPECT_EQ(
      evidence_lines(matches[0].evidence),
      (std::vector<std::string>{"network.change=dns_server_added", "network.dns_server=8.8.8.8",
                                "network.primary_interface=en0", "network.router=192.168.1.1"}));
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.5f);
  EXPECT_EQ(matches[0].severity, core::Severity::kMedium);

  EXPECT_TRUE(harness.run(*rule, inventory(network("en0", "192.168.1.1", {"1.1.1.1"}))).empty())
      << "no baseline";

  // Addresses that cannot be a resolver on the Internet, the router's own included.
  for (const char* server :
       {"192.168.1.1", "fd00::53", "10.1.2.3", "127.0.0.1", "169.254.1.1", "172.16.0.1",
        "172.31.255.255", "100.64.0.1", "100.127.255.255", "0.0.0.0", "255.255.255.255", "::1",
        "::", "fe80::1", "febf::1", "fc00::1", "::ffff:192.168.1.1"}) {
    EXPECT_TRUE(
        harness.run(*rule, inventory(network("en0", "192.168.1.1", {server})), &before).empty())
        << server;
  }
  for (const char* server :
       {"172.32.0.1", "100.128.0.1", "fec0::1", "2606:4700:4700::1111", "9.9.9.9"}) {
    // The first three lie just past an excluded range, so a mask that is too wide would lose them.
    // None of the five is in the known table, so each gives exactly one match.
    EXPECT_EQ(
        harness.run(*rule, inventory(network("en0", "192.168.1.1", {server})), &before).size(), 1u)
        << server;
  }
  matches = harness.run(*rule, inventory(network("en0", "192.168.1.1", {"2606:4700:4700::1111"})),
                        &before);
  // The IPv6 address keeps its colons inside the subject, so a subject cannot be taken apart by
  // splitting at each colon.
  EXPECT_EQ(subjects(matches), std::vector<std::string>{"dns:en0:2606:4700:4700::1111"});

  // Another network: a changed router or interface raises nothing.
  EXPECT_TRUE(
      harness.run(*rule, inventory(network("en0", "10.0.0.1", {"8.8.8.8"})), &before).empty());
  EXPECT_TRUE(
      harness.run(*rule, inventory(network("en1", "192.168.1.1", {"8.8.8.8"})), &before).empty());
  // A router on one side and none on the other counts as a different network, just as two
  // different routers do.
  EXPECT_TRUE(
      harness.run(*rule, inventory(network("en0", std::nullopt, {"8.8.8.8"})), &before).empty());
  // With no current interface the rule returns before it compares the networks.
  EXPECT_TRUE(
      harness.run(*rule, inventory(network(std::nullopt, "192.168.1.1", {"8.8.8.8"})), &before)
          .empty());

  // Without a router on either side the network is "<interface>|".
  harness.known_dns_servers["en0|"] = {ip("8.8.8.8")};
  // Both inventories lack a router, and two absent values compare equal, so this still counts as
  // the same network.
  const core::HostInventory routerless = inventory(network("en0", std::nullopt, {}));
  matches = harness.run(*rule, inventory(network("en0", std::nullopt, {"8.8.8.8", "9.9.9.9"})),
                        &routerless);
  EXPECT_EQ(subjects(matches), std::vector<std::string>{"dns:en0:9.9.9.9"});
  // The three are the change, the server and the interface.
  EXPECT_EQ(matches[0].evidence.size(), 3u) << "no router item";
}

// The first inventories carry no DNS servers, so the match can come from the proxy setting alone.
TEST(NetDnsCfgRule, ProxyAutoConfiguration) {
  const auto rule = net_dnscfg_rule();
  const RuleHarness harness;
  const core::HostInventory off = inventory(network("en0", "192.168.1.1", {}, false));
  const core::HostInventory on = inventory(network("en0", "192.168.1.1", {}, true));
  auto matches = harness.run(*rule, on, &off);
  EXPECT_EQ(subjects(matches), std::vector<std::string>{"pac:en0"});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(
      evidence_lines(matches[0].evidence),
      (std::vector<std::string>{"network.change=proxy_auto_config_enabled",
                                "network.primary_interface=en0", "network.router=192.168.1.1"}));
  // Switching off and staying on are both silent, as is switching on while the router differs from
  // the baseline's.
  EXPECT_TRUE(harness.run(*rule, off, &on).empty());
  EXPECT_TRUE(harness.run(*rule, on, &on).empty());
  EXPECT_TRUE(harness.run(*rule, inventory(network("en0", "192.168.1.2", {}, true)), &off).empty());
  // The DNS match comes first.
  matches = harness.run(*rule, inventory(network("en0", "192.168.1.1", {"8.8.8.8"}, true)), &off);
  EXPECT_EQ(subjects(matches), (std::vector<std::string>{"dns:en0:8.8.8.8", "pac:en0"}));
}

core::SecurityControl control(core::SecurityControlKind kind, core::SecurityControlState state) {
  return core::SecurityControl{kind, state};
}

TEST(SysPostureRule, DisabledControls) {
  using K = core::SecurityControlKind;
  using S = core::SecurityControlState;
  using Controls = std::vector<core::SecurityControl>;
  const auto rule = sys_posture_rule();
  const RuleHarness harness;
  // One control in each of the disabled, unknown and enabled states, so a single match shows that
  // unknown is not treated as disabled.
  const core::HostInventory now =
      inventory(Controls{control(K::kFilevault, S::kDisabled), control(K::kGatekeeper, S::kUnknown),
                         control(K::kSystemIntegrityProtection, S::kEnabled)});
  auto matches = harness.run(*rule, now);
  ASSERT_EQ(matches.size(), 1u) << "runs without a baseline";
  EXPECT_EQ(matches[0].subject, "filevault");
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"security_control.kind=filevault",
                                      "security_control.change=disabled"}));
  // Without an earlier inventory there is no proof of a change, hence the low severity and the
  // plain "disabled" above.
  EXPECT_EQ(matches[0].severity, core::Severity::kLow);
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.9f);

  const core::HostInventory enabled_before =
      inventory(Controls{control(K::kFilevault, S::kEnabled)});
  matches = harness.run(*rule, now, &enabled_before);
  ASSERT_EQ(matches.size(), 1u);
  // Item 1 is the change; item 0 names the control.
  EXPECT_EQ(matches[0].evidence[1].value, "disabled_since_previous_check");
  EXPECT_EQ(matches[0].severity, core::Severity::kHigh);

  const core::HostInventory unknown_before =
      inventory(Controls{control(K::kFilevault, S::kUnknown)});
  // Unknown to disabled does not count as a change, so the severity stays low. Indexing the result
  // directly relies on the rule reporting the disabled control whatever the baseline says.
  EXPECT_EQ(harness.run(*rule, now, &unknown_before)[0].severity, core::Severity::kLow);

  const core::HostInventory sip =
      inventory(Controls{control(K::kSystemIntegrityProtection, S::kDisabled)});
  // Pins the spelling of a second control kind, which serves as the whole subject.
  EXPECT_EQ(subjects(harness.run(*rule, sip)),
            std::vector<std::string>{"system_integrity_protection"});
}

core::SystemExtension extension(std::string id, std::optional<std::string> team,
                                core::SystemExtensionState state) {
  return core::SystemExtension{std::move(id), std::move(team), state};
}

TEST(SysExtRule, NewlyEnabledExtensions) {
  using S = core::SystemExtensionState;
  using Extensions = std::vector<core::SystemExtension>;
  const auto rule = sys_ext_rule();
  const RuleHarness harness;
  // The waiting extension separates being present earlier from being enabled earlier; the rule
  // asks for the latter.
  const core::HostInventory before =
      inventory(Extensions{extension("com.a.waiting", "TEAMAAAAAA", S::kWaitingForUser),
                           extension("com.b.enabled", "TEAMBBBBBB", S::kEnabled)});
  // Five cases in one list: newly approved, enabled before, new without a team, new from a trusted
  // team, and new but disabled. The first and third should be reported.
  const core::HostInventory now =
      inventory(Extensions{extension("com.a.waiting", "TEAMAAAAAA", S::kEnabled),
                           extension("com.b.enabled", "TEAMBBBBBB", S::kEnabled),
                           extension("com.c.new", std::nullopt, S::kEnabled),
                           extension("com.d.trusted", "TRUSTED001", S::kEnabled),
                           extension("com.e.disabled", "TEAMEEEEEE", S::kDisabled)});
  const auto matches = harness.run(*rule, now, &before);
  // com.d.trusted is new and enabled, so its absence here rests on the harness trusting TRUSTED001
  // without any setup in this test. Subjects follow the inventory's order.
  EXPECT_EQ(subjects(matches), (std::vector<std::string>{"com.a.waiting", "com.c.new"}));
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"system_extension.identifier=com.a.waiting",
                                      "system_extension.team_identifier=TEAMAAAAAA"}));
  EXPECT_EQ(matches[1].evidence[1].value, "unavailable");
  // The quality mark tells a missing team from a team whose text happens to be "unavailable".
  EXPECT_EQ(matches[1].evidence[1].quality, core::EvidenceQuality::kUnavailable);
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.7f);
  EXPECT_EQ(matches[0].severity, core::Severity::kMedium);
  EXPECT_TRUE(harness.run(*rule, now).empty()) << "first inventory";
}

TEST(SysProfileRule, EnrolmentAndProfiles) {
  const auto rule = sys_profile_rule();
  const RuleHarness harness;
  // Leaves enrolment as an optional so that unknown can be tested apart from false.
  const auto dm = [](std::optional<bool> enrolled, std::vector<std::string> profiles) {
    return inventory(core::DeviceManagement{enrolled, std::move(profiles)});
  };
  const core::HostInventory before = dm(false, {"p.kept", "p.removed"});
  auto matches = harness.run(*rule, dm(true, {"p.kept", "p.added"}), &before);
  // The enrolment match precedes the profile matches. p.kept is in both inventories and p.removed
  // only in the earlier one, so neither appears.
  EXPECT_EQ(subjects(matches), (std::vector<std::string>{"mdm_enrollment", "profile:p.added"}));
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            std::vector<std::string>{"device_management.mdm_enrolled=true"});
  EXPECT_EQ(evidence_lines(matches[1].evidence),
            std::vector<std::string>{"device_management.profile_added=p.added"});
  EXPECT_FLOAT_EQ(matches[1].confidence, 0.5f);
  EXPECT_EQ(matches[1].severity, core::Severity::kMedium);

  const core::HostInventory unknown = dm(std::nullopt, {});
  EXPECT_TRUE(harness.run(*rule, dm(true, {}), &unknown).empty()) << "unknown to true";
  // Losing knowledge of the enrolment state is not a change of it, and the two profiles that
  // vanish raise nothing.
  EXPECT_TRUE(harness.run(*rule, unknown, &before).empty()) << "false to unknown, profiles removed";
  const core::HostInventory enrolled = dm(true, {});
  // Leaving management is reported under the same subject as joining it; the evidence value tells
  // them apart.
  EXPECT_EQ(subjects(harness.run(*rule, dm(false, {}), &enrolled)),
            std::vector<std::string>{"mdm_enrollment"});
  EXPECT_TRUE(harness.run(*rule, dm(true, {"x"})).empty()) << "first inventory";
}

}  // namespace
}  // namespace velk::risk
