/*
 * Feeds hand-built flows, findings and host candidates to pseudonymize_case and compares the
 * resulting case with exact entities, events, attributes and alias originals. Tests fill a
 * CaseMaterial, adjust the fixture's mask terms or cached profiles where they matter, and then
 * build; the helpers make a new alias table for each build, so numbering starts at 1 again.
 * Expected ids and aliases depend on the order of the material: reordering flows, candidates or
 * evidence in a test can change n, e and alias numbers. Two cases are pinned byte for byte, and a
 * seeded random property checks that no identifying value reaches the text.
 */
#include "core/ai/case_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "core/ai/probe_case.h"
#include "core/ai/testing_catalog.h"
#include "core/ai/testing_material.h"
#include "core/ai/validate.h"

namespace velk::ai {
namespace {

using testing::finding;
using testing::flow_to;
using testing::flow_uuid;
using testing::unsigned_app;

// Base time in milliseconds. Case times are whole seconds after the earliest record of the
// material, so tests place a record at kT0 and offset the others from it: a flow at kT0 + 42'000
// beside a finding at kT0 gets t_rel_s 42.
constexpr int64_t kT0 = 1'800'000'000'000;

// GoogleTest constructs a new fixture for each test, so a test may change terms_ and profiles_
// without affecting another one.
class CaseBuilderTest : public ::testing::Test {
 protected:
  // The table is consumed by the call, so each build gets its own. Two builds in one test
  // therefore both start at <APP_1>, and a change to terms_ or profiles_ takes effect at the next
  // build.
  AiResult<BuiltCase> build(const CaseMaterial& material) {
    return pseudonymize_case(PseudonymTable(catalog_, terms_, &profiles_), material);
  }
  // For material that is expected to succeed. A failure is recorded with the error's text and the
  // test goes on with an empty case, because the fatal ASSERT macros can't be used in a function
  // that returns a value. Tests that expect an error call build() instead.
  BuiltCase built(const CaseMaterial& material) {
    AiResult<BuiltCase> out = build(material);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : ai_error_text(out.error()));
    return out.ok() ? std::move(out).value() : BuiltCase{};
  }
  // Linear search by id. The pointer refers into `c`, so the case must outlive it; null means that
  // the id is absent.
  static const Entity* entity(const BuiltCase& c, std::string_view id) {
    for (const Entity& e : c.payload.entities) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  // Evidence with the source "host_inventory", the form from which the tests below get host
  // events. Its quality is exact, yet the launch item event made from it is expected as
  // correlated.
  static core::FindingEvidence inventory(std::string key, std::string value) {
    return {std::move(key), std::move(value), core::EvidenceQuality::kExact, "host_inventory"};
  }

  // These feed every table that build() makes. profiles_ is handed over by address, so it has to
  // stay alive and unchanged while a build runs.
  testing::TestCatalog catalog_;
  MaskTerms terms_;
  std::vector<CachedProfile> profiles_;
};

// Pins the whole serialisation, including key order and null handling, so a change to the wire
// format shows up here first. The finding at kT0 is the earliest record, which puts the flow at 42
// s, and 5'000 bytes fall in bucket 12 because 4'096 <= 5'000 < 8'192.
TEST_F(CaseBuilderTest, BuildsTheWorkedExampleByteForByte) {
  CaseMaterial material;
  core::NetworkFlow flow =
      flow_to(1, std::nullopt, std::nullopt, IpAddress::v4(1, 1, 1, 1), kT0 + 42'000, 5'000);
  // Without this flag the system number set next would be left out of the case, as the second row
  // of DestinationEnrichmentOnlyForPublicEnrichedAddresses shows.
  flow.capabilities.destination_enrichment = true;
  flow.destination.autonomous_system_number = 13335;
  material.flows.push_back(flow);
  core::SecurityFinding f = finding("NET-BEACON-001", kT0);
  f.related_flow_ids = {flow.id};
  material.findings.push_back(f);

  const BuiltCase c = built(material);
  EXPECT_EQ(
      c.text,
      R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,)"
      R"("allowlist_version":"2026-10-22.2","mode":"explain","entities":[)"
      R"({"id":"n1","type":"app","label":"<APP_1>","attrs":{}},)"
      R"({"id":"n2","type":"ip","label":"<IP_1>","attrs":{"address_class":"public","asn":13335,)"
      R"("asn_operator":"cloudflare","asn_operator_class":"cdn"}}],)"
      R"("events":[{"id":"e1","kind":"connect","subject":"n1","object":"n2","t_rel_s":42,)"
      R"("bytes_bucket":12,"port":443,"protocol":"tcp","quality":"exact"}],)"
      R"("findings":[{"id":"r1","rule_id":"NET-BEACON-001","event_ids":["e1"]}]})");
  // A flow without an application still gets an alias, whose original is the fixed text "unknown
  // application". The originals are returned beside the text and are not part of it.
  EXPECT_EQ(c.originals, (Originals{{"<APP_1>", "unknown application"}, {"<IP_1>", "1.1.1.1"}}));
  // Read back, it is the same case.
  Result<Payload> read = ai_wire_payload_parse(c.text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), c.payload);
}

TEST_F(CaseBuilderTest, BoundsAndEmptyMaterial) {
  // Maps success to an empty optional, so one comparison can state either an accepted case or the
  // exact error.
  auto kind = [&](const CaseMaterial& m) {
    AiResult<BuiltCase> out = build(m);
    return out.ok() ? std::optional<AiErrorCode>() : out.error();
  };
  EXPECT_EQ(kind(CaseMaterial{}), AiErrorCode::kInvalidCase);

  CaseMaterial many_findings;
  // The findings are identical on purpose: they are counted as given, not merged. 21 fail, and the
  // 20 left after pop_back() pass.
  for (int i = 0; i < 21; ++i) many_findings.findings.push_back(finding("APP-ENT-001", kT0));
  EXPECT_EQ(kind(many_findings), AiErrorCode::kInvalidCase);
  many_findings.findings.pop_back();
  EXPECT_EQ(kind(many_findings), std::nullopt);

  CaseMaterial many_records;
  // 25 flows and 16 candidates make 41 records, one more than kMaxCaseRecords, while neither list
  // exceeds the bound by itself. Dropping one candidate gives 40, which is accepted.
  for (uint32_t i = 0; i < 25; ++i) {
    many_records.flows.push_back(
        flow_to(i + 1, std::nullopt, std::nullopt, IpAddress::v4(10, 0, 0, 1), kT0));
  }
  HostCandidate candidate;
  candidate.event = LaunchItemEvent{};
  for (int i = 0; i < 16; ++i) many_records.candidates.push_back(candidate);
  EXPECT_EQ(kind(many_records), AiErrorCode::kInvalidCase);
  many_records.candidates.pop_back();
  // Needed for the accepted half: this material has no finding, which explain mode refuses. The
  // check above ran in explain mode and still got kInvalidCase, so the record bound is applied
  // before the outbound validation.
  many_records.mode = PayloadMode::kClues;
  EXPECT_EQ(kind(many_records), std::nullopt);

  CaseMaterial unknown_rule;
  // A rule id that the builder does not know is refused as material, instead of being passed on in
  // the case.
  unknown_rule.findings.push_back(finding("NET-BEACON-999", kT0));
  EXPECT_EQ(kind(unknown_rule), AiErrorCode::kInvalidCase);

  CaseMaterial evidence;
  evidence.findings.push_back(finding("APP-ENT-001", kT0));
  // Empty items count too. 128 equals kMaxFindingEvidenceItems and passes, 129 does not.
  evidence.findings[0].evidence.resize(128);
  EXPECT_EQ(kind(evidence), std::nullopt);
  evidence.findings[0].evidence.resize(129);
  EXPECT_EQ(kind(evidence), AiErrorCode::kInvalidCase);

  // A case that breaks an outbound rule comes back with the validation's kind: explain
  // mode without a finding.
  CaseMaterial no_finding;
  no_finding.flows.push_back(
      flow_to(1, std::nullopt, std::nullopt, IpAddress::v4(8, 8, 8, 8), kT0));
  EXPECT_EQ(kind(no_finding), AiErrorCode::kInvalidRequest);
}

// Two connections of one program to one host at one address give three entities (n1 app, n2
// address, n3 host) and two events. The events point at the host, not the address, when a name is
// known; the address stays reachable through the host's ip_entity.
TEST_F(CaseBuilderTest, SameProgramAndHostShareEntities) {
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  const auto app = unsigned_app("beacon");
  m.flows.push_back(flow_to(1, app, "api.example.com", IpAddress::v4(93, 184, 216, 34), kT0));
  m.flows.push_back(
      flow_to(2, app, "api.example.com", IpAddress::v4(93, 184, 216, 34), kT0 + 5'000));
  const BuiltCase c = built(m);
  ASSERT_EQ(c.payload.entities.size(), 3u);
  ASSERT_EQ(c.payload.events.size(), 2u);
  EXPECT_EQ(c.payload.events[0].id, "e1");
  EXPECT_EQ(c.payload.events[1].id, "e2");
  EXPECT_EQ(c.payload.events[0].subject, c.payload.events[1].subject);
  EXPECT_EQ(c.payload.events[0].object, "n3");
  EXPECT_EQ(c.payload.events[1].object, "n3");
  EXPECT_EQ(c.payload.events[1].t_rel_s, 5u);
  const Entity* host = entity(c, "n3");
  ASSERT_NE(host, nullptr);
  // The registrable domain stays readable and the part in front of it becomes the alias, so the
  // original behind <TENANT_1> is just "api".
  EXPECT_EQ(host->label, "<TENANT_1>.example.com");
  EXPECT_EQ(host->attrs.at("ip_entity"), Attribute::of_text("n2"));
  EXPECT_EQ(host->attrs.at("tld"), Attribute::of_text("com"));
  // Length of the full name, not of its first label: "api.example.com" has 3 + 1 + 7 + 1 + 3 = 15
  // bytes.
  EXPECT_EQ(host->attrs.at("label_length"), Attribute::of_number(15));
  EXPECT_EQ(host->attrs.at("punycode"), Attribute::of_bool(false));
  EXPECT_EQ(host->attrs.at("label_entropy_bucket"), Attribute::of_text("medium"));
  EXPECT_EQ(host->attrs.at("imitates_popular_domain"), Attribute::of_bool(false));
  EXPECT_EQ(c.originals.at("<TENANT_1>"), "api");
}

// A host entity stands for a name at one address, because it carries a single ip_entity. The same
// name at a second address therefore gets a second entity and alias, and two aliases may share one
// original. Code that goes from original to alias can't assume a unique answer.
TEST_F(CaseBuilderTest, PrivateAddressesAndHostsByAddress) {
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  m.flows.push_back(flow_to(1, std::nullopt, "nas.home.arpa", IpAddress::v4(192, 168, 1, 20), kT0));
  m.flows.push_back(flow_to(2, std::nullopt, "nas.home.arpa", IpAddress::v4(192, 168, 1, 21), kT0));
  const BuiltCase c = built(m);
  // app, address, host, second address, second host (one name at two addresses)
  ASSERT_EQ(c.payload.entities.size(), 5u);
  EXPECT_EQ(c.payload.entities[1].label, "<LAN_IP_1>");
  EXPECT_EQ(c.payload.entities[2].label, "<HOST_1>");
  EXPECT_EQ(c.payload.entities[2].attrs.at("ip_entity"), Attribute::of_text("n2"));
  EXPECT_EQ(c.payload.entities[3].label, "<LAN_IP_2>");
  EXPECT_EQ(c.payload.entities[4].attrs.at("ip_entity"), Attribute::of_text("n4"));
  EXPECT_EQ(c.originals.at("<HOST_1>"), "nas.home.arpa");
  EXPECT_EQ(c.originals.at("<HOST_2>"), "nas.home.arpa");
  EXPECT_EQ(c.originals.at("<LAN_IP_2>"), "192.168.1.21");
}

// Time is cut down to whole seconds and capped at one day; bytes are reduced to the floor of their
// base-2 logarithm, and zero bytes have no bucket.
TEST_F(CaseBuilderTest, RelativeTimesAndByteBuckets) {
  struct Row {
    int64_t offset_ms;
    uint64_t bytes;
    uint64_t t_rel_s;
    std::optional<uint8_t> bucket;
  };
  // 1'999 ms gives 1 s, and 100 days give the cap of 86'400. 1'023 bytes fall in bucket 9 and
  // 1'024 in bucket 10; 5'000'000 lies between 2^22 and 2^23. The row at offset 0 must stay, since
  // it fixes the start that the other offsets are measured from.
  const Row rows[] = {
      {0, 0, 0, std::nullopt}, {1'999, 1, 1, 0},      {100LL * 86'400'000, 5'000'000, 86'400, 22},
      {3'000, 1'023, 3, 9},    {3'001, 1'024, 3, 10},
  };
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  uint32_t n = 0;
  for (const Row& row : rows) {
    m.flows.push_back(flow_to(++n, std::nullopt, std::nullopt, IpAddress::v4(8, 8, 8, 8),
                              kT0 + row.offset_ms, row.bytes));
  }
  const BuiltCase c = built(m);
  // Events keep the order of the flows, not of time: the 100-day row comes before the 3-second
  // ones. That is what lets row i be compared with event i.
  ASSERT_EQ(c.payload.events.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.payload.events[i].t_rel_s, rows[i].t_rel_s);
    EXPECT_EQ(c.payload.events[i].bytes_bucket, rows[i].bucket);
  }
  // The plain difference of these extremes does not fit in int64_t, so the function has to reach
  // the cap without computing it in signed arithmetic. Swapped, the time lies before the start and
  // counts as 0.
  EXPECT_EQ(case_relative_seconds(INT64_MAX, INT64_MIN), 86'400u);
  EXPECT_EQ(case_relative_seconds(INT64_MIN, INT64_MAX), 0u);
  EXPECT_EQ(case_relative_seconds(999, 0), 0u);
}

// Twelve flows become e1 to e12, while the finding names them in reverse: 13 - i runs from 12 down
// to 1. The citations follow the finding's own order and stop after eight, so e12 to e5 remain and
// e4 to e1 are left out.
TEST_F(CaseBuilderTest, FindingsCiteAtMostEightEventsOfTheCase) {
  CaseMaterial m;
  core::SecurityFinding f = finding("NET-UPLOAD-001", kT0);
  for (uint32_t i = 1; i <= 12; ++i) {
    m.flows.push_back(flow_to(i, std::nullopt, std::nullopt, IpAddress::v4(8, 8, 8, 8), kT0));
    f.related_flow_ids.push_back(flow_uuid(13 - i));
  }
  m.findings.push_back(f);
  const BuiltCase c = built(m);
  EXPECT_EQ(c.payload.findings[0].event_ids,
            (std::vector<std::string>{"e12", "e11", "e10", "e9", "e8", "e7", "e6", "e5"}));
}

// With no event to cite, the finding's application_id becomes an app entity so that the case still
// names a program. It has no attributes, and the entire id, including the path in it, stays behind
// the alias.
TEST_F(CaseBuilderTest, FindingWithoutEventsNamesItsProgram) {
  CaseMaterial m;
  core::SecurityFinding f = finding("APP-SIGN-001", kT0);
  f.application_id = "path:/Users/ann/bin/secret-tool";
  // A related flow that is absent from the material is skipped and does not fail the build.
  f.related_flow_ids = {flow_uuid(77)};  // not in the case
  // These items use the keys of a launch item change but the source "collector", not the one that
  // inventory() writes. They produce neither an event nor a path entity, which is why a single
  // entity is expected.
  f.evidence.push_back({"launch_item.change", "added", core::EvidenceQuality::kExact, "collector"});
  f.evidence.push_back(
      {"launch_item.program_path", "/tmp/x", core::EvidenceQuality::kExact, "collector"});
  m.findings.push_back(f);
  const BuiltCase c = built(m);
  ASSERT_EQ(c.payload.entities.size(), 1u);
  EXPECT_EQ(c.payload.entities[0].label, "<APP_1>");
  EXPECT_TRUE(c.payload.entities[0].attrs.empty());
  EXPECT_TRUE(c.payload.events.empty());
  EXPECT_TRUE(c.payload.findings[0].event_ids.empty());
  EXPECT_EQ(c.originals.at("<APP_1>"), "path:/Users/ann/bin/secret-tool");
}

// Covers the evidence patterns of a finding that can stand in for a host record: launch item,
// process start and network change. The event is made from the finding's own evidence and then
// cited by that finding.
TEST_F(CaseBuilderTest, HostEventsFromInventoryEvidence) {
  // Launch item added.
  CaseMaterial launch;
  core::SecurityFinding f = finding("PERSIST-LAUNCHD-001", kT0);
  // The change key appears twice, and the first value decides: the event is "added" although
  // "modified" follows.
  f.evidence = {inventory("launch_item.change", "added"),
                inventory("launch_item.label", "com.ann.updater"),
                inventory("launch_item.program_path", "/Users/ann/Library/Updater/run.sh"),
                inventory("launch_item.program_signature", "unsigned"),
                inventory("launch_item.change", "modified")};
  launch.findings.push_back(f);
  BuiltCase c = built(launch);
  ASSERT_EQ(c.payload.events.size(), 1u);
  EXPECT_EQ(c.payload.events[0].kind, EventKind::kLaunchItemAdded);
  EXPECT_EQ(c.payload.events[0].quality, core::EvidenceQuality::kCorrelated);
  EXPECT_EQ(c.payload.events[0].port, std::nullopt);
  EXPECT_EQ(c.payload.entities[0].label, "<LABEL_1>");
  // The home directory becomes "~", the well-known name Library stays, and the other parts become
  // aliases: Updater is <DIR_1> and run.sh is <FILE_1>. The extension survives as an attribute
  // only.
  EXPECT_EQ(c.payload.entities[1].label, "~/Library/<DIR_1>/<FILE_1>");
  EXPECT_EQ(c.payload.entities[1].attrs.at("signing_status"), Attribute::of_text("unsigned"));
  EXPECT_EQ(c.payload.entities[1].attrs.at("extension"), Attribute::of_text("sh"));
  EXPECT_EQ(c.payload.findings[0].event_ids, (std::vector<std::string>{"e1"}));
  EXPECT_EQ(c.originals.at("<LABEL_1>"), "com.ann.updater");

  // A launch item change without a program makes nothing, and decides: no later pattern.
  f.evidence = {inventory("launch_item.change", "modified"),
                inventory("process.parent_bundle_id", "a"), inventory("process.name", "b")};
  launch.findings = {f};
  c = built(launch);
  EXPECT_TRUE(c.payload.events.empty());

  // Parent and child processes.
  f = finding("PROC-TREE-001", kT0);
  // The parent is known by its bundle id alone, so its entity has an alias and no attributes. The
  // child has a path and a quarantine flag, which become the coarse path_class and a real boolean
  // made from the text "true".
  f.evidence = {inventory("process.parent_bundle_id", "com.ann.mail"),
                inventory("process.name", "payload"),
                inventory("process.executable_path", "/tmp/payload"),
                inventory("process.executable_quarantined", "true")};
  CaseMaterial spawn;
  spawn.findings.push_back(f);
  c = built(spawn);
  ASSERT_EQ(c.payload.events.size(), 1u);
  EXPECT_EQ(c.payload.events[0].kind, EventKind::kSpawn);
  EXPECT_EQ(c.payload.entities[0].label, "<APP_1>");
  EXPECT_TRUE(c.payload.entities[0].attrs.empty());
  EXPECT_EQ(c.payload.entities[1].label, "<PROC_1>");
  EXPECT_EQ(c.payload.entities[1].attrs.at("path_class"), Attribute::of_text("temp"));
  EXPECT_EQ(c.payload.entities[1].attrs.at("quarantined"), Attribute::of_bool(true));

  // DNS change with a server address.
  f = finding("NET-DNSCFG-001", kT0);
  // The interface is the subject and so comes first among the entities, although the server is
  // listed before it in the evidence. An interface has no entity type of its own here and takes a
  // host alias, with "en0" as the original.
  f.evidence = {inventory("network.change", "dns_server_added"),
                inventory("network.dns_server", "10.9.8.7"),
                inventory("network.primary_interface", "en0")};
  CaseMaterial dns;
  dns.findings.push_back(f);
  c = built(dns);
  ASSERT_EQ(c.payload.events.size(), 1u);
  EXPECT_EQ(c.payload.events[0].kind, EventKind::kDnsConfigChanged);
  EXPECT_EQ(c.payload.entities[0].label, "<HOST_1>");
  EXPECT_EQ(c.payload.entities[1].label, "<LAN_IP_1>");
  EXPECT_EQ(c.payload.entities[1].attrs.size(), 1u);
  EXPECT_EQ(c.originals.at("<HOST_1>"), "en0");

  // Proxy change without a usable server address.
  f.evidence = {inventory("network.change", "proxy_auto_config_enabled"),
                inventory("network.dns_server", "not an address")};
  dns.findings = {f};
  c = built(dns);
  EXPECT_EQ(c.payload.events[0].kind, EventKind::kProxyConfigChanged);
  EXPECT_EQ(c.payload.events[0].object, std::nullopt);
  EXPECT_EQ(c.originals.at("<HOST_1>"), "unknown interface");

  // An executable path alone adds its path entity and no event.
  f = finding("APP-PATH-001", kT0);
  // Entities from evidence are issued before the fallback application entity, so the path is first
  // and <APP_1> second. The fallback applies because this finding has no events.
  f.evidence = {inventory("process.executable_path", "/Users/ann/Downloads/tool")};
  CaseMaterial path_only;
  path_only.findings.push_back(f);
  c = built(path_only);
  EXPECT_TRUE(c.payload.events.empty());
  ASSERT_EQ(c.payload.entities.size(), 2u);
  EXPECT_EQ(c.payload.entities[0].label, "~/Downloads/<FILE_1>");
  EXPECT_EQ(c.payload.entities[1].label, "<APP_1>");
}

// The 40 flows are within the record bound, which does not count findings, but the DNS evidence
// would add a 41st event. The event count thus has its own check after the findings are worked
// through. With 39 flows the same finding fills the last place and the build succeeds.
TEST_F(CaseBuilderTest, AFortyFirstEventFromAFindingFails) {
  CaseMaterial m;
  for (uint32_t i = 1; i <= 40; ++i) {
    m.flows.push_back(flow_to(i, std::nullopt, std::nullopt, IpAddress::v4(8, 8, 8, 8), kT0));
  }
  core::SecurityFinding f = finding("NET-DNSCFG-001", kT0);
  f.evidence = {inventory("network.change", "dns_server_added")};
  m.findings.push_back(f);
  AiResult<BuiltCase> out = build(m);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), AiErrorCode::kInvalidCase);
  m.flows.pop_back();
  EXPECT_TRUE(build(m).ok());
}

// A public name needs a catalogue entry and a matching trusted signature; each step below removes
// one condition and expects the alias to return.
TEST_F(CaseBuilderTest, PublicProgramsKeepTheirCatalogueNames) {
  core::ApplicationIdentity chrome;
  chrome.stable_id = "bundle:com.google.Chrome";
  chrome.display_name = "Google Chrome";
  chrome.bundle_id = "com.google.Chrome";
  chrome.team_identifier = "EQHXZ8M8AV";
  chrome.signing_identifier = "com.google.Chrome";
  chrome.executable_path = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
  chrome.signing_status = core::SigningStatus::kTrusted;
  chrome.signature_kind = core::SignatureKind::kDeveloperId;
  chrome.version = "131.0.1";
  // The category is used because bundle id, team, catalogue version and major version all agree:
  // "131.0.1" gives 131.
  profiles_.push_back(
      CachedProfile{"app:com.google.Chrome:EQHXZ8M8AV:131", "2026-10-22.2", 0,
                    ApplicationProfile{"com.google.Chrome", "EQHXZ8M8AV", 131, "browser"}});
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  m.flows.push_back(flow_to(1, chrome, "www.github.com", IpAddress::v4(140, 82, 112, 3), kT0));
  BuiltCase c = built(m);
  const Entity& app = c.payload.entities[0];
  EXPECT_EQ(app.label, "Google Chrome");
  EXPECT_EQ(app.attrs.at("bundle_id"), Attribute::of_text("com.google.Chrome"));
  EXPECT_EQ(app.attrs.at("team_identifier"), Attribute::of_text("EQHXZ8M8AV"));
  EXPECT_EQ(app.attrs.at("signing_status"), Attribute::of_text("developer_id"));
  EXPECT_EQ(app.attrs.at("app_category"), Attribute::of_text("browser"));
  // The path is masked even for a public program, so the application's directory and file names
  // are aliases here while the label is readable.
  EXPECT_EQ(app.attrs.at("path_template"),
            Attribute::of_text("/Applications/<DIR_1>.app/Contents/MacOS/<FILE_1>"));

  // Not trusted: no public label, and every identifier is an alias.
  chrome.signing_status = core::SigningStatus::kInvalid;
  m.flows[0].application = chrome;
  c = built(m);
  EXPECT_EQ(c.payload.entities[0].label, "<APP_1>");
  EXPECT_EQ(c.payload.entities[0].attrs.at("bundle_id"), Attribute::of_text("<BUNDLE_1>"));
  EXPECT_FALSE(c.payload.entities[0].attrs.contains("app_category"));
  EXPECT_EQ(c.originals.at("<APP_1>"), "Google Chrome");

  // A platform tool signed by the platform is named by its short name.
  core::ApplicationIdentity zsh;
  zsh.stable_id = "path:/bin/zsh";
  zsh.executable_path = "/bin/zsh";
  zsh.signing_status = core::SigningStatus::kTrusted;
  zsh.signature_kind = core::SignatureKind::kApplePlatform;
  m.flows[0].application = zsh;
  c = built(m);
  EXPECT_EQ(c.payload.entities[0].label, "zsh");
  // The signature and stable_id still describe /bin/zsh. The different executable path is enough
  // to lose the short name, so a file of the same name elsewhere does not inherit it.
  zsh.executable_path = "/usr/local/bin/zsh";
  m.flows[0].application = zsh;
  c = built(m);
  EXPECT_EQ(c.payload.entities[0].label, "<APP_1>");
}

// System number and country are kept for a public address whose collector reports enrichment, and
// each value must also be acceptable by itself.
TEST_F(CaseBuilderTest, DestinationEnrichmentOnlyForPublicEnrichedAddresses) {
  struct Row {
    IpAddress address;
    bool enriched;
    std::optional<uint64_t> asn;
    std::optional<std::string> country;
    std::vector<std::string> names;
  };
  // Row by row: everything present, flag missing, private address, a system number reserved for
  // private use with an unaccepted country code, another private-use number with a lower-case
  // code, and a public number for which no operator is known. The last keeps asn without operator
  // attributes.
  const Row rows[] = {
      {IpAddress::v4(8, 8, 8, 8),
       true,
       13335,
       "US",
       {"address_class", "asn", "asn_operator", "asn_operator_class", "country"}},
      {IpAddress::v4(8, 8, 8, 8), false, 13335, "US", {"address_class"}},
      {IpAddress::v4(10, 0, 0, 1), true, 13335, "US", {"address_class"}},
      {IpAddress::v4(8, 8, 8, 8), true, 64'512, "XX", {"address_class"}},
      {IpAddress::v4(8, 8, 8, 8), true, 4'200'000'001ULL, "us", {"address_class"}},
      {IpAddress::v4(8, 8, 8, 8), true, 1, std::nullopt, {"address_class", "asn"}},
  };
  // Each row needs its own case, since flows to the same address share one entity and the rows
  // could no longer be told apart.
  for (const Row& row : rows) {
    CaseMaterial m;
    m.mode = PayloadMode::kClues;
    core::NetworkFlow flow = flow_to(1, std::nullopt, std::nullopt, row.address, kT0);
    flow.capabilities.destination_enrichment = row.enriched;
    flow.destination.autonomous_system_number = row.asn;
    flow.destination.country_code = row.country;
    m.flows.push_back(flow);
    const BuiltCase c = built(m);
    std::vector<std::string> names;
    // Names are taken in iteration order and compared as a list, so a new row must give them
    // alphabetically.
    for (const auto& [name, value] : c.payload.entities[1].attrs) names.push_back(name);
    EXPECT_EQ(names, row.names) << format_ip(row.address) << " asn " << row.asn.value_or(0);
  }
}

// Host candidates take the same route to events as flows, in the order given: the launch item
// comes first with 10 s although the process start, at kT0, is earlier.
TEST_F(CaseBuilderTest, HostCandidatesBecomeEvents) {
  HostCandidate launch;
  launch.id = "c1";
  launch.observed_at = kT0 + 10'000;
  core::LaunchItem item;
  item.identifier = "com.ann.sync";
  core::ExecutableFacts program;
  // The directory .local begins with a dot, which sets `hidden`; the template shows only <DIR_1>,
  // so the attribute is what preserves that fact.
  program.path = "/Users/ann/.local/sync";
  program.signature = core::CodeSignature{};
  program.signature->status = core::SigningStatus::kUnsigned;
  item.program = program;
  launch.event = LaunchItemEvent{item, LaunchItemChange::kModified};

  HostCandidate spawn;
  spawn.observed_at = kT0;
  core::ProcessRecord parent;
  parent.process_id = 401;
  // A parent known only by name gets an app alias, since a process name can hold a user's name, as
  // this one does.
  parent.name = "Terminal-ann";
  parent.start_unix_ms = kT0 - 1;
  core::ProcessRecord child;
  child.process_id = 402;
  child.name = "zsh";
  core::ExecutableFacts zsh;
  zsh.path = "/bin/zsh";
  zsh.signature = core::CodeSignature{};
  zsh.signature->status = core::SigningStatus::kTrusted;
  zsh.signature->signature_kind = core::SignatureKind::kApplePlatform;
  // The child is shown as "zsh" thanks to its platform signature and path, yet this identifier is
  // still masked as <SIGN_ID_1>. Its file is <FILE_2> because numbers run through the whole case
  // and the launch item's program already took <FILE_1>.
  zsh.signature->signing_identifier = "com.apple.zsh";
  child.executable = zsh;
  spawn.event = ParentChildEvent{parent, child};

  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  m.candidates = {launch, spawn};
  const BuiltCase c = built(m);
  ASSERT_EQ(c.payload.events.size(), 2u);
  EXPECT_EQ(c.payload.events[0].kind, EventKind::kLaunchItemChanged);
  EXPECT_EQ(c.payload.events[0].t_rel_s, 10u);
  EXPECT_EQ(c.payload.events[0].quality, core::EvidenceQuality::kCorrelated);
  EXPECT_EQ(c.payload.events[1].kind, EventKind::kSpawn);
  EXPECT_EQ(c.payload.entities[0].label, "<LABEL_1>");
  EXPECT_EQ(c.payload.entities[1].label, "~/<DIR_1>/<FILE_1>");
  EXPECT_EQ(c.payload.entities[1].attrs.at("hidden"), Attribute::of_bool(true));
  EXPECT_EQ(c.payload.entities[2].label, "<APP_1>");
  EXPECT_EQ(c.payload.entities[3].label, "zsh");
  EXPECT_EQ(c.payload.entities[3].type, EntityKind::kProcess);
  EXPECT_EQ(c.payload.entities[3].attrs.at("path_template"), Attribute::of_text("/bin/<FILE_2>"));
  EXPECT_EQ(c.payload.entities[3].attrs.at("signing_identifier"),
            Attribute::of_text("<SIGN_ID_1>"));
  EXPECT_EQ(c.originals.at("<APP_1>"), "Terminal-ann");
  EXPECT_EQ(c.originals.at("<LABEL_1>"), "com.ann.sync");
}

// Uses the largest material to show that the order of work is fixed and that a full case, with 40
// events and 20 findings, still fits the text limit. The entity count is pinned too, so a change
// in how entities are shared shows up here.
TEST_F(CaseBuilderTest, SameMaterialGivesTheSameBytes) {
  const CaseMaterial m = testing::maximum_material();
  const BuiltCase a = built(m);
  const BuiltCase b = built(m);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.originals, b.originals);
  EXPECT_EQ(a.payload.entities.size(), 56u);
  EXPECT_EQ(a.payload.events.size(), 40u);
  EXPECT_EQ(a.payload.findings.size(), 20u);
  EXPECT_LE(a.text.size(), kMaxCaseTextBytes);
}

// The probe holds no finding, so it must use clues mode to pass validation. Being its own earliest
// record, it gets t_rel_s 0. Loopback is classed apart from private addresses and takes <IP_1>,
// not a LAN alias.
TEST_F(CaseBuilderTest, ProbeCaseIsOneLoopbackConnection) {
  const int64_t now = 1'765'000'000'000;
  const CaseMaterial probe = ai_build_probe_case(now);
  EXPECT_EQ(probe.mode, PayloadMode::kClues);
  EXPECT_TRUE(probe.findings.empty());
  EXPECT_TRUE(probe.candidates.empty());
  ASSERT_EQ(probe.flows.size(), 1u);
  const core::NetworkFlow& flow = probe.flows[0];
  EXPECT_EQ(flow.id, Uuid{});
  EXPECT_EQ(flow.first_seen_unix_ms, now);
  EXPECT_EQ(flow.last_seen_unix_ms, now);
  EXPECT_EQ(format_ip(flow.destination.ip_address), "127.0.0.1");
  EXPECT_EQ(flow.destination.port, 443);
  EXPECT_EQ(flow.transport_protocol, core::TransportProtocol::kTcp);
  EXPECT_EQ(flow.state, core::FlowState::kClosed);
  EXPECT_EQ(flow.capabilities, core::CollectorCapabilities{});
  EXPECT_EQ(flow.hostname_quality, core::EvidenceQuality::kUnavailable);

  const BuiltCase c = built(probe);
  EXPECT_EQ(
      c.text,
      R"({"schema_version":2,"contains_payload":false,"contains_credentials":false,)"
      R"("allowlist_version":"2026-10-22.2","mode":"clues","entities":[)"
      R"({"id":"n1","type":"app","label":"<APP_1>","attrs":{}},)"
      R"({"id":"n2","type":"ip","label":"<IP_1>","attrs":{"address_class":"loopback"}}],)"
      R"("events":[{"id":"e1","kind":"connect","subject":"n1","object":"n2","t_rel_s":0,)"
      R"("bytes_bucket":null,"port":443,"protocol":"tcp","quality":"unavailable"}],"findings":[]})");
}

// Property: whatever user names, host names, paths and addresses the material holds, none
// of them appears in the case text, and each one is kept behind some alias.
TEST_F(CaseBuilderTest, NoIdentifyingValueAppearsInClear) {
  // The seed is fixed and the values come from plain remainders, not from library distributions,
  // whose results differ between standard libraries. A failing round can therefore be repeated.
  std::mt19937 random(20261216);
  auto word = [&](size_t length) {
    // Without vowels, a generated word is very unlikely to match a key or attribute name of the
    // case text by chance, which would look like a leak. The - 1 leaves out the terminating zero
    // byte.
    static constexpr char kLetters[] = "bcdfghjkmnpqrstvwxz";
    std::string out;
    for (size_t i = 0; i < length; ++i) out += kLetters[random() % (sizeof(kLetters) - 1)];
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> secrets;
    const std::string user = "u" + word(7);
    const std::string machine = "m" + word(7);
    secrets.push_back(user);
    secrets.push_back(machine);
    CaseMaterial m;
    // Alternates the modes; explain is possible because each round adds a finding further down.
    m.mode = round % 2 == 0 ? PayloadMode::kClues : PayloadMode::kExplain;
    const size_t flows = 1 + random() % 12;
    for (uint32_t i = 0; i < flows; ++i) {
      core::ApplicationIdentity app;
      const std::string program = "p" + word(6);
      app.stable_id = "path:/Users/" + user + "/bin/" + program;
      app.display_name = program + " of " + user;
      app.bundle_id = "org." + user + "." + program;
      app.team_identifier = "T" + word(9);
      app.signing_identifier = "org." + user + ".sig";
      app.executable_path =
          "/Users/" + user + "/Applications/" + program + ".app/Contents/MacOS/" + program;
      // Random status and kind show that no signature state makes the names of a program outside
      // the catalogue public.
      app.signing_status = static_cast<core::SigningStatus>(random() % 4);
      app.signature_kind = static_cast<core::SignatureKind>(random() % 6);
      secrets.push_back(program);
      secrets.push_back(*app.team_identifier);
      const uint8_t a = static_cast<uint8_t>(1 + random() % 200);
      const uint8_t b = static_cast<uint8_t>(random() % 250);
      const IpAddress address =
          random() % 3 == 0 ? IpAddress::v4(10, a, b, 7) : IpAddress::v4(45, a, b, 9);
      secrets.push_back(format_ip(address));
      std::optional<std::string> hostname;
      if (random() % 2 == 0) {
        const std::string host = word(8);
        // Covers both forms of masking: under example.com the domain may stay readable, under .lan
        // it may not. In both, the host word and the machine word have to disappear.
        hostname = random() % 2 == 0 ? host + "." + machine + ".example.com"
                                     : host + "." + machine + ".lan";
        secrets.push_back(host);
      }
      core::NetworkFlow flow = flow_to(i + 1, app, hostname, address, kT0 + i * 7'000, random());
      flow.capabilities.destination_enrichment = true;
      flow.destination.autonomous_system_number = random() % 70'000;
      m.flows.push_back(flow);
    }
    core::SecurityFinding f = finding("APP-PATH-001", kT0);
    f.application_id = "path:/Users/" + user + "/bin/x";
    // Flow 1 exists in each round, since at least one flow is made.
    f.related_flow_ids = {flow_uuid(1)};
    const std::string item = "com." + user + ".agent";
    f.evidence = {inventory("launch_item.change", "added"), inventory("launch_item.label", item),
                  inventory("launch_item.program_path",
                            "/Users/" + user + "/Library/LaunchAgents/" + item + ".plist")};
    m.findings.push_back(f);
    HostCandidate candidate;
    candidate.observed_at = kT0;
    core::ProcessRecord parent, child;
    parent.name = "shell-" + user;
    child.name = "child-" + user;
    child.bundle_id = "org." + user + ".child";
    core::ExecutableFacts exe;
    // Puts the machine word into the material in each round. Host names are drawn at random and
    // may be missing, and then the check for a kept original would find nothing for it.
    exe.path = "/home/" + user + "/.cache/" + machine + "/run";
    child.executable = exe;
    candidate.event = ParentChildEvent{parent, child};
    m.candidates.push_back(candidate);

    // Calls build() directly so that a failure stops the test with its error; an empty case would
    // pass the search for leaks without showing anything.
    const AiResult<BuiltCase> out = build(m);
    ASSERT_TRUE(out.ok()) << ai_error_text(out.error());
    // Checks both directions: the value is absent from the text, and it lies inside some original.
    // The second is a substring search because an original may be a longer name or path that
    // contains the value.
    for (const std::string& secret : secrets) {
      EXPECT_EQ(out->text.find(secret), std::string::npos) << secret << " in " << out->text;
      bool kept = false;
      for (const auto& [alias, original] : out->originals)
        kept |= original.find(secret) != std::string::npos;
      EXPECT_TRUE(kept) << secret << " has no alias";
    }
    EXPECT_EQ(out->text.find(user), std::string::npos);
  }
}

// One table of names for the host attributes. TENANT and HOST aliases have separate counters, so
// the numbers in the label column depend on the row order.
TEST_F(CaseBuilderTest, HostAttributes) {
  profiles_.push_back(CachedProfile{"domain:example.com", "2026-10-22.2", 0,
                                    DomainProfile{"example.com", std::string("cdn")}});
  // This profile carries an older catalogue version than the one in use, so it is ignored:
  // api.github.com is expected without a category although the profile has one.
  profiles_.push_back(CachedProfile{"domain:github.com", "2026-10-22.1", 0,
                                    DomainProfile{"github.com", std::string("cdn")}});
  struct Row {
    const char* host;
    const char* label;
    bool punycode;
    const char* entropy;  // null: no entropy or lookalike attribute
    bool imitates;
    const char* category;  // null: none
    const char* tld;       // null: none
  };
  // p.pastebin.com has a category without any cached profile, and its domain is masked as well.
  // examp1e.com imitates example.com with a digit 1, zzzzzz repeats one letter and so has low
  // entropy, and names such as box.corp.internal get no tld attribute.
  const Row rows[] = {
      {"www.example.com", "<TENANT_1>.example.com", false, "medium", false, "cdn", "com"},
      {"api.github.com", "<TENANT_2>.github.com", false, "medium", false, nullptr, "com"},
      {"p.pastebin.com", "<HOST_1>", false, "medium", false, "paste", "com"},
      {"xn--bcher-kva.examp1e.com", "<HOST_2>", true, "medium", true, nullptr, "com"},
      {"a.zzzzzz.org", "<HOST_3>", false, "low", false, nullptr, "org"},
      {"box.corp.internal", "<HOST_4>", false, "medium", false, nullptr, nullptr},
      {"localhost", "<HOST_5>", false, nullptr, false, nullptr, nullptr},
  };
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  uint32_t n = 0;
  for (const Row& row : rows) {
    // All rows use one address and no application, so those two entities are shared and the host
    // of row i is at index 2 + i.
    m.flows.push_back(
        flow_to(++n, std::nullopt, std::string(row.host), IpAddress::v4(8, 8, 4, 4), kT0));
  }
  const BuiltCase c = built(m);
  // n1 app, n2 address, then one host entity per row.
  ASSERT_EQ(c.payload.entities.size(), 2 + std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.host);
    const Entity& host = c.payload.entities[2 + i];
    EXPECT_EQ(host.label, row.label);
    EXPECT_EQ(host.attrs.at("punycode"), Attribute::of_bool(row.punycode));
    EXPECT_EQ(host.attrs.at("label_length"),
              Attribute::of_number(std::string_view(row.host).size()));
    // Entropy and lookalike are present or absent together; a single label such as "localhost" has
    // neither.
    if (row.entropy == nullptr) {
      EXPECT_FALSE(host.attrs.contains("label_entropy_bucket"));
      EXPECT_FALSE(host.attrs.contains("imitates_popular_domain"));
    } else {
      EXPECT_EQ(host.attrs.at("label_entropy_bucket"), Attribute::of_text(row.entropy));
      EXPECT_EQ(host.attrs.at("imitates_popular_domain"), Attribute::of_bool(row.imitates));
    }
    if (row.category == nullptr) {
      EXPECT_FALSE(host.attrs.contains("domain_category"));
    } else {
      EXPECT_EQ(host.attrs.at("domain_category"), Attribute::of_text(row.category));
    }
    if (row.tld == nullptr) {
      EXPECT_FALSE(host.attrs.contains("tld"));
    } else {
      EXPECT_EQ(host.attrs.at("tld"), Attribute::of_text(row.tld));
    }
  }
  // A host name of 300 bytes counts as 253.
  CaseMaterial long_name;
  long_name.mode = PayloadMode::kClues;
  long_name.flows.push_back(
      flow_to(1, std::nullopt, std::string(296, 'a') + ".com", IpAddress::v4(8, 8, 4, 4), kT0));
  const BuiltCase l = built(long_name);
  // The excess is cut off and the build still succeeds. 253 is the longest DNS name in text form.
  EXPECT_EQ(l.payload.entities[2].attrs.at("label_length"), Attribute::of_number(253));
}

// The profile must agree in major version and catalogue version, where a missing major matches
// just a missing one. The public label does not depend on the profile and stays the same in each
// row.
TEST_F(CaseBuilderTest, AppCategoryNeedsAMatchingProfile) {
  core::ApplicationIdentity code;
  code.stable_id = "bundle:com.microsoft.VSCode";
  code.bundle_id = "com.microsoft.VSCode";
  code.team_identifier = "UBF8T346G9";
  code.signing_status = core::SigningStatus::kTrusted;
  code.signature_kind = core::SignatureKind::kDeveloperId;
  code.version = "1.96";
  struct Row {
    std::optional<uint32_t> major;
    const char* catalog_version;
    bool expected;
  };
  const Row rows[] = {{1, "2026-10-22.2", true},
                      {2, "2026-10-22.2", false},
                      {std::nullopt, "2026-10-22.2", false},
                      {1, "2025-01-01.1", false}};
  for (const Row& row : rows) {
    // The key "k" is arbitrary: the profile is matched by its contents, not by its cache key.
    // Assigning the whole list removes the previous row's profile.
    profiles_ = {CachedProfile{
        "k", row.catalog_version, 0,
        ApplicationProfile{"com.microsoft.VSCode", "UBF8T346G9", row.major, "developer"}}};
    CaseMaterial m;
    m.mode = PayloadMode::kClues;
    m.flows.push_back(flow_to(1, code, std::nullopt, IpAddress::v4(8, 8, 4, 4), kT0));
    const BuiltCase c = built(m);
    EXPECT_EQ(c.payload.entities[0].label, "Visual Studio Code");
    EXPECT_EQ(c.payload.entities[0].attrs.contains("app_category"), row.expected)
        << row.major.value_or(0) << " " << row.catalog_version;
  }
  // A version without a major number matches a profile without one.
  code.version = "beta";
  profiles_ = {CachedProfile{
      "k", "2026-10-22.2", 0,
      ApplicationProfile{"com.microsoft.VSCode", "UBF8T346G9", std::nullopt, "developer"}}};
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  m.flows.push_back(flow_to(1, code, std::nullopt, IpAddress::v4(8, 8, 4, 4), kT0));
  EXPECT_EQ(built(m).payload.entities[0].attrs.at("app_category"), Attribute::of_text("developer"));
}

// Mask terms outrank the catalogue. Without the term this host would keep github.com in clear
// behind a tenant alias, as in HostAttributes; with it the full name becomes <HOST_1>, and the
// text search confirms that no attribute repeats it.
TEST_F(CaseBuilderTest, MaskTermsHideOtherwisePublicNames) {
  terms_ = {"github"};
  CaseMaterial m;
  m.mode = PayloadMode::kClues;
  m.flows.push_back(
      flow_to(1, std::nullopt, "api.github.com", IpAddress::v4(140, 82, 112, 3), kT0));
  const BuiltCase c = built(m);
  EXPECT_EQ(c.payload.entities[2].label, "<HOST_1>");
  EXPECT_EQ(c.text.find("github"), std::string::npos);
}

}  // namespace
}  // namespace velk::ai
