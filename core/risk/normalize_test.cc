/*
 * Checks normalize_observation from the outside, through what it refuses and what it rewrites.
 * Small builders supply input that passes, so a test starts from an accepted observation and
 * changes just the values it is about. The refusal tests are tables whose rows are compared as one
 * text of code and message. The rewriting tests first assert success and then read the payload
 * back by its type, which also shows that its kind did not change. Several inputs carry two faults
 * at once, because the order of the checks decides which error is reported.
 */
#include "core/risk/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/schema/observation.h"

namespace velk::risk {
namespace {

using core::ObservationPayload;

// Passes the family name check as it stands. Tests append a blank or "!App" to it, so a dropped
// identifier differs from a kept one by that addition alone.
constexpr const char* kFamily = "Contoso.Tool_8wekyb3d8bbwe";

// Fills in the three envelope values that are checked before the payload, so an unchanged envelope
// can be refused only for its payload. Tests for envelope errors overwrite one of them afterwards.
NormalizedObservation envelope(ObservationPayload payload) {
  NormalizedObservation o;
  o.payload = std::move(payload);
  o.schema_version = 1;
  o.collector_version = "1.0";
  o.wall_time_unix_ms = 1'700'000'000'000;
  return o;
}

// The port is the one value here that can cause a refusal, so it must not be zero. Hostname,
// country, system number and application stay unset until a test needs them.
core::NetworkObservation network() {
  core::NetworkObservation n;
  n.destination.ip_address = IpAddress::v4(192, 0, 2, 10);
  n.destination.port = 443;
  return n;
}

// Sets the three texts a file observation cannot do without. The refusal table blanks them to
// reach the error of each.
core::FileObservation file() {
  core::FileObservation f;
  f.process_instance_id = "instance-1";
  f.path = "/Users/u/a.txt";
  f.executable_path = "/usr/bin/tool";
  return f;
}

// The country code is the only attribute set, so a test that resets it leaves the enrichment with
// nothing to say unless it adds a system number.
core::DestinationEnrichment enrichment() {
  core::DestinationEnrichment e;
  e.ip_address = IpAddress::v4(192, 0, 2, 10);
  e.country_code = "de";
  e.source = "provider";
  return e;
}

// Returns a reference into the result, which must therefore outlive it. std::get throws when the
// payload holds another type, so a changed payload kind fails the test. Call it only after the
// result was asserted to be ok.
template <class T>
T& payload(NormalizeResult& result) {
  return std::get<T>(result.value().payload);
}

// The code and message of a refusal, or "ok".
std::string outcome_text(const NormalizeResult& result) {
  // The text joins code and message with a colon and a blank, so one comparison covers both,
  // including the field path that appears in each.
  return result.ok() ? "ok" : result.error().to_error().text();
}

// Each row states the whole refusal text. Rows with two faults fix the order of the checks:
// envelope before payload, and the fields of a payload in a set order.
TEST(NormalizeObservation, EnvelopeAndPayloadRefusals) {
  struct Case {
    const char* name;
    NormalizedObservation input;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    auto o = envelope(network());
    o.schema_version = 2;
    cases.push_back(
        {"schema version 2", o,
         "normalize.unsupported_schema_version: unsupported schema version 2; expected 1"});
  }
  {
    auto n = network();
    // Port 0 alone would be refused too. Expecting the version error shows that the payload is not
    // judged until the envelope has passed.
    n.destination.port = 0;
    auto o = envelope(n);
    o.schema_version = 3;
    cases.push_back(
        {"schema version reported before the port", o,
         "normalize.unsupported_schema_version: unsupported schema version 3; expected 1"});
  }
  {
    auto o = envelope(network());
    // The escaped bytes form one multi-byte blank character, so trimming has to go beyond the
    // ASCII space and tab for this text to count as empty.
    o.collector_version = " \t\xE3\x80\x80";
    cases.push_back({"blank collector version", o,
                     "normalize.empty_collector_version: collector_version must not be empty"});
  }
  // Zero is the edge of the refused range; the lowest 64-bit value shows that the far end is
  // refused in the same way.
  for (int64_t t : {int64_t{0}, int64_t{-5}, INT64_MIN}) {
    auto o = envelope(network());
    o.wall_time_unix_ms = t;
    cases.push_back({"wall time not positive", o,
                     "normalize.invalid_timestamp: wall clock timestamp must be positive"});
  }
  {
    auto o = envelope(network());
    // The smallest wall time that is accepted, one above the refused zero.
    o.wall_time_unix_ms = 1;
    cases.push_back({"wall time 1", o, "ok"});
  }
  {
    auto n = network();
    n.destination.port = 0;
    // The dotted hostname, the three-letter country and the malformed family name are faults that
    // only get a value dropped. The zero port is the one that refuses the observation, so it alone
    // is reported.
    n.destination.hostname = "...";
    n.destination.country_code = "xyz";
    core::ApplicationIdentity app;
    app.windows_package_family_name = "bad";
    n.application = app;
    cases.push_back({"port zero with other faults", envelope(n),
                     "normalize.invalid_destination_port: destination port must not be zero"});
  }
  {
    auto f = file();
    // Both texts are blank, and the error names the instance id, so that field is checked before
    // the path.
    f.process_instance_id = " ";
    f.path = "  ";
    cases.push_back(
        {"file instance id before path", envelope(f),
         "normalize.empty_field:file.process_instance_id: file.process_instance_id must "
         "not be empty"});
  }
  {
    auto f = file();
    f.path = "\t";
    cases.push_back(
        {"file path", envelope(f), "normalize.empty_field:file.path: file.path must not be empty"});
  }
  {
    auto f = file();
    f.executable_path = "";
    cases.push_back({"file executable path", envelope(f),
                     "normalize.empty_field:file.executable_path: file.executable_path must not be "
                     "empty"});
  }
  {
    core::DnsObservation d;
    // Trimming leaves "..", and removing the trailing dots leaves nothing. The query name is
    // required, so this is refused, whereas a destination hostname of dots merely becomes absent.
    d.query_name = " .. ";
    cases.push_back({"dns name of dots", envelope(d),
                     "normalize.empty_field:dns.query_name: dns.query_name must not be empty"});
  }
  {
    auto e = enrichment();
    e.country_code.reset();
    // A system number of 0 does not count as an attribute. With the country gone as well, no
    // attribute is left, and the error names the group rather than one field.
    e.autonomous_system_number = 0;
    cases.push_back({"enrichment with only asn 0", envelope(e),
                     "normalize.empty_field:destination_enrichment.attributes: "
                     "destination_enrichment.attributes must not be empty"});
  }
  {
    auto e = enrichment();
    // The country code is still there, so the attribute check passes and the blank source is what
    // gets reported.
    e.source = "  ";
    cases.push_back({"enrichment with blank source", envelope(e),
                     "normalize.empty_field:destination_enrichment.source: "
                     "destination_enrichment.source must not be empty"});
  }
  // The trace names the failing row, and EXPECT rather than ASSERT lets the remaining rows run.
  // The input is copied for the call, since normalization takes ownership of its argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(normalize_observation(c.input)), c.expected);
  }
}

// A value over its byte limit is refused under its own code, with a message that says what
// is wrong, rather than as an empty value.
TEST(NormalizeObservation, OverLongTextsAreRefusedAsTooLongNotAsEmpty) {
  struct Case {
    const char* name;
    NormalizedObservation input;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    auto e = enrichment();
    // The raw text is 66 bytes, but 64 remain once the two blanks are trimmed. It passes, so the
    // limit is applied after trimming and 64 itself is allowed.
    e.source = " " + std::string(64, 's') + " ";
    cases.push_back({"enrichment source of 64 bytes", envelope(e), "ok"});
  }
  {
    auto e = enrichment();
    e.source = std::string(65, 's');
    cases.push_back({"enrichment source of 65 bytes", envelope(e),
                     "normalize.field_too_long:destination_enrichment.source: "
                     "destination_enrichment.source must not be longer than 64 bytes"});
  }
  {
    // The limit counts bytes: 22 euro signs are 66 bytes.
    std::string euros;
    for (int i = 0; i < 22; ++i) euros += "\xE2\x82\xAC";
    auto e = enrichment();
    e.source = euros;
    cases.push_back({"enrichment source of 22 three-byte characters", envelope(e),
                     "normalize.field_too_long:destination_enrichment.source: "
                     "destination_enrichment.source must not be longer than 64 bytes"});
  }
  {
    core::HostInventory inventory;
    // An empty device management record is accepted, which leaves the status detail as the only
    // possible cause of a refusal.
    inventory.data.value = core::DeviceManagement{};
    inventory.status_detail = std::string(65, 'd');
    cases.push_back({"status detail of 65 bytes", envelope(inventory),
                     "normalize.field_too_long:host_inventory.status_detail: "
                     "host_inventory.status_detail must not be longer than 64 bytes"});
  }
  {
    core::HostInventory inventory;
    inventory.data.value = core::DeviceManagement{};
    // 65 bytes with the tab and 64 without it, so this field also is measured after trimming.
    inventory.status_detail = std::string(64, 'd') + "\t";
    cases.push_back({"status detail of 64 bytes after trimming", envelope(inventory), "ok"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(normalize_observation(c.input)), c.expected);
  }
}

TEST(NormalizeObservation, EnvelopeTextsAreTrimmed) {
  auto o = envelope(network());
  o.collector_version = "  1.4.0 \n";
  auto result = normalize_observation(o);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->collector_version, "1.4.0");
}

TEST(NormalizeObservation, NetworkDestinationRules) {
  auto n = network();
  // Trimming, lower-casing and removal of both trailing dots all apply; the dot inside the name
  // stays, giving "example.com".
  n.destination.hostname = " ExAmple.COM.. ";
  n.destination.country_code = " us ";
  // One more than 32 bits can hold. The number must become absent; cutting it to 32 bits would
  // turn it into 0, and refusing it would lose the whole connection.
  n.destination.autonomous_system_number = 4'294'967'296ULL;
  auto result = normalize_observation(envelope(n));
  ASSERT_TRUE(result.ok());
  const auto& d = payload<core::NetworkObservation>(result).destination;
  EXPECT_EQ(d.hostname, "example.com");
  EXPECT_EQ(d.country_code, "US");
  EXPECT_EQ(d.autonomous_system_number, std::nullopt);

  // The first call worked on a copy, so n still holds its raw values here. A hostname of nothing
  // but dots ends as absent, not as an empty string.
  n.destination.hostname = "..";
  // The largest 32-bit value, and so the highest system number that is kept.
  n.destination.autonomous_system_number = 4'294'967'295ULL;
  auto second = normalize_observation(envelope(n));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(payload<core::NetworkObservation>(second).destination.hostname, std::nullopt);
  EXPECT_EQ(payload<core::NetworkObservation>(second).destination.autonomous_system_number,
            4'294'967'295ULL);
}

TEST(NormalizeObservation, ApplicationIdentityRules) {
  core::ApplicationIdentity app;
  // A blank stable_id stays as an empty string, while the equally blank bundle_id below becomes
  // absent.
  app.stable_id = "  ";
  app.display_name = " Tool ";
  app.bundle_id = "\t";
  app.signer_name = " Developer ID ";
  app.process_id = 7;
  // The type is taken from the field itself. The test asks only that the value comes out as it
  // went in.
  app.signing_status = decltype(app.signing_status){3};
  app.windows_package_family_name = std::string(kFamily);
  // The model id is the family name followed by "!" and an application part. It is kept here
  // because that family is present and matches.
  app.windows_app_user_model_id = std::string(kFamily) + "!App";
  auto n = network();
  n.application = app;
  auto result = normalize_observation(envelope(n));
  ASSERT_TRUE(result.ok());
  const core::ApplicationIdentity& out = *payload<core::NetworkObservation>(result).application;
  EXPECT_EQ(out.stable_id, "");
  EXPECT_EQ(out.display_name, "Tool");
  EXPECT_EQ(out.bundle_id, std::nullopt);
  EXPECT_EQ(out.signer_name, "Developer ID");
  EXPECT_EQ(out.process_id, 7u);
  EXPECT_EQ(out.signing_status, decltype(out.signing_status){3});
  EXPECT_EQ(out.windows_package_family_name, kFamily);
  EXPECT_EQ(out.windows_app_user_model_id, std::string(kFamily) + "!App");
}

// An identifier either survives byte for byte or goes. The model id depends on the family: when
// the family is dropped or differs, the model id is dropped too, while a bad model id leaves the
// family in place.
TEST(NormalizeObservation, WindowsIdentifiersAreDroppedNotRepaired) {
  struct Case {
    const char* name;
    std::optional<std::string> family;
    std::optional<std::string> user_model_id;
    std::optional<std::string> expected_family;
    std::optional<std::string> expected_user_model_id;
  };
  const std::string family = kFamily;
  const Case cases[] = {
      {"family with trailing blank takes the model id with it", family + " ", family + "!App",
       std::nullopt, std::nullopt},
      {"model id without family", std::nullopt, family + "!App", std::nullopt, std::nullopt},
      {"model id of another family", family, "Other.Tool_8wekyb3d8bbwe!App", family, std::nullopt},
      {"model id with trailing blank", family, family + "!App ", family, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A process observation with nothing else filled in is accepted, so the two identifiers alone
    // decide each row. It also shows the rules apply to this payload as well as to network ones.
    core::ProcessObservation p;
    p.application.windows_package_family_name = c.family;
    p.application.windows_app_user_model_id = c.user_model_id;
    auto result = normalize_observation(envelope(p));
    ASSERT_TRUE(result.ok());
    const auto& out = payload<core::ProcessObservation>(result).application;
    EXPECT_EQ(out.windows_package_family_name, c.expected_family);
    EXPECT_EQ(out.windows_app_user_model_id, c.expected_user_model_id);
  }
}

TEST(NormalizeObservation, FileTextsAndUntouchedDestinationPath) {
  auto f = file();
  f.process_instance_id = " instance-1 ";
  f.signing_identifier = " ";
  f.team_identifier = " TEAM ";
  // Blanks can be part of a real file name, and this path has to come out untouched. The
  // identifiers set above it are trimmed, or become absent when blank.
  f.destination_path = "  /tmp/new name  ";
  auto result = normalize_observation(envelope(f));
  ASSERT_TRUE(result.ok());
  const auto& out = payload<core::FileObservation>(result);
  EXPECT_EQ(out.process_instance_id, "instance-1");
  EXPECT_EQ(out.signing_identifier, std::nullopt);
  EXPECT_EQ(out.team_identifier, "TEAM");
  EXPECT_EQ(out.destination_path, "  /tmp/new name  ");
}

TEST(NormalizeObservation, DnsNameAndAddresses) {
  core::DnsObservation d;
  d.query_name = " Mail.Example.ORG. ";
  d.addresses = {*parse_ip_literal("10.0.0.2"), *parse_ip_literal("::1"),
                 *parse_ip_literal("10.0.0.2"), *parse_ip_literal("1.1.1.1")};
  // The instance id is optional for DNS, so a blank one becomes absent. The same blank in a file
  // observation is refused.
  d.process_instance_id = "  ";
  auto result = normalize_observation(envelope(d));
  ASSERT_TRUE(result.ok());
  const auto& out = payload<core::DnsObservation>(result);
  EXPECT_EQ(out.query_name, "mail.example.org");
  EXPECT_EQ(out.addresses,
            (std::vector<IpAddress>{*parse_ip_literal("1.1.1.1"), *parse_ip_literal("10.0.0.2"),
                                    *parse_ip_literal("::1")}));
  EXPECT_EQ(out.process_instance_id, std::nullopt);
}

TEST(NormalizeObservation, DestinationEnrichmentRules) {
  auto e = enrichment();
  // The three-letter code is dropped, but the system number remains, and one attribute is enough
  // for the enrichment to be accepted.
  e.country_code = "usa";
  e.autonomous_system_number = 64500;
  e.source = " provider ";
  auto result = normalize_observation(envelope(e));
  ASSERT_TRUE(result.ok());
  const auto& out = payload<core::DestinationEnrichment>(result);
  EXPECT_EQ(out.country_code, std::nullopt);
  EXPECT_EQ(out.autonomous_system_number, 64500u);
  EXPECT_EQ(out.source, "provider");
}

// Builds three launch items of which only the middle one has an identifier after trimming, so
// normalization must drop two. The survivor carries a blank label and a program with a signature
// but a blank path, to show the rules within a kept item.
core::HostInventory launch_inventory(core::InventoryStatus status) {
  core::HostInventory inventory;
  inventory.status = status;
  std::vector<core::LaunchItem> items(3);
  items[0].identifier = " ";
  items[1].identifier = " com.example.agent ";
  items[1].label = " ";
  core::ExecutableFacts blank_program;
  blank_program.path = "  ";
  blank_program.signature = core::CodeSignature{};
  items[1].program = blank_program;
  items[2].identifier = "";
  inventory.data.value = std::move(items);
  return inventory;
}

TEST(NormalizeObservation, InventoryDropsAreCountedAndMakeCompletePartial) {
  struct Case {
    const char* name;
    core::InventoryStatus status;
    uint32_t rejected_before;
    core::InventoryStatus expected_status;
    uint32_t expected_rejected;
  };
  using S = core::InventoryStatus;
  // Two items are dropped in each row. Adding 2 to 4294967294 would wrap to 0 in 32 bits, so the
  // counter has to stop at 4294967295. Denied permission is not overwritten with partial, since
  // that would hide why items are missing.
  const Case cases[] = {
      {"complete becomes partial", S::kComplete, 0, S::kPartial, 2},
      {"permission denied stays", S::kPermissionDenied, 0, S::kPermissionDenied, 2},
      {"counter saturates", S::kComplete, 4'294'967'294u, S::kPartial, 4'294'967'295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::HostInventory inventory = launch_inventory(c.status);
    inventory.rejected_items = c.rejected_before;
    auto result = normalize_observation(envelope(inventory));
    ASSERT_TRUE(result.ok());
    const auto& out = payload<core::HostInventory>(result);
    EXPECT_EQ(out.status, c.expected_status);
    EXPECT_EQ(out.rejected_items, c.expected_rejected);
    const auto& items = std::get<std::vector<core::LaunchItem>>(out.data.value);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].identifier, "com.example.agent");
    EXPECT_EQ(items[0].label, std::nullopt);
    EXPECT_EQ(items[0].program, std::nullopt);  // no path: facts and signature both go
  }
}

// The list is empty and nothing is dropped here; the count of 1 came in with the record. The
// status therefore follows the counter and not just the drops of this call.
TEST(NormalizeObservation, RejectionsFromDecodingAlsoMakeCompletePartial) {
  core::HostInventory inventory;
  inventory.data.value = std::vector<core::ProcessRecord>{};
  inventory.rejected_items = 1;
  auto result = normalize_observation(envelope(inventory));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(payload<core::HostInventory>(result).status, core::InventoryStatus::kPartial);
}

TEST(NormalizeObservation, InventoryEntryRules) {
  // Applications and system extensions drop and count entries without their identifier.
  core::HostInventory apps;
  core::InstalledApplication kept;
  kept.bundle_path = " /Applications/A.app ";
  kept.bundle_id = " ";
  core::CodeSignature signature;
  signature.signing_identifier = " com.a ";
  signature.team_identifier = "";
  // Keys are trimmed and empty ones removed, but "x" stays ahead of "a", so this list is not
  // sorted. The removed key is not counted as a rejected item.
  signature.entitlement_keys = {" x", "", "a"};
  kept.signature = signature;
  core::InstalledApplication blank;
  blank.bundle_path = "\t";
  // The entry to be dropped comes first, so the kept one has to move to the front of the list.
  apps.data.value = std::vector<core::InstalledApplication>{blank, kept};
  auto result = normalize_observation(envelope(apps));
  ASSERT_TRUE(result.ok());
  const auto& out_apps = std::get<std::vector<core::InstalledApplication>>(
      payload<core::HostInventory>(result).data.value);
  ASSERT_EQ(out_apps.size(), 1u);
  EXPECT_EQ(out_apps[0].bundle_path, "/Applications/A.app");
  EXPECT_EQ(out_apps[0].bundle_id, std::nullopt);
  EXPECT_EQ(out_apps[0].signature->signing_identifier, "com.a");
  EXPECT_EQ(out_apps[0].signature->team_identifier, std::nullopt);
  EXPECT_EQ(out_apps[0].signature->entitlement_keys, (std::vector<std::string>{"x", "a"}));
  EXPECT_EQ(payload<core::HostInventory>(result).rejected_items, 1u);

  core::HostInventory extensions;
  core::SystemExtension extension;
  extension.identifier = " com.ext ";
  extension.team_identifier = " ";
  // A default extension has an empty identifier and is dropped and counted, leaving the second
  // entry.
  extensions.data.value = std::vector<core::SystemExtension>{core::SystemExtension{}, extension};
  auto ext_result = normalize_observation(envelope(extensions));
  ASSERT_TRUE(ext_result.ok());
  const auto& out_ext = std::get<std::vector<core::SystemExtension>>(
      payload<core::HostInventory>(ext_result).data.value);
  ASSERT_EQ(out_ext.size(), 1u);
  EXPECT_EQ(out_ext[0].identifier, "com.ext");
  EXPECT_EQ(out_ext[0].team_identifier, std::nullopt);
  EXPECT_EQ(payload<core::HostInventory>(ext_result).rejected_items, 1u);

  // Processes are never dropped, even with a blank name.
  core::HostInventory processes;
  core::ProcessRecord process;
  // A blank name is trimmed to an empty string and the record stays. Nothing is counted as
  // rejected, so the status remains complete.
  process.name = "  ";
  core::ExecutableFacts exe;
  exe.path = " /bin/sh ";
  process.executable = exe;
  processes.data.value = std::vector<core::ProcessRecord>{process};
  auto proc_result = normalize_observation(envelope(processes));
  ASSERT_TRUE(proc_result.ok());
  const auto& proc_out = payload<core::HostInventory>(proc_result);
  const auto& out_proc = std::get<std::vector<core::ProcessRecord>>(proc_out.data.value);
  ASSERT_EQ(out_proc.size(), 1u);
  EXPECT_EQ(out_proc[0].name, "");
  EXPECT_EQ(out_proc[0].executable->path, "/bin/sh");
  EXPECT_EQ(proc_out.rejected_items, 0u);
  EXPECT_EQ(proc_out.status, core::InventoryStatus::kComplete);
}

TEST(NormalizeObservation, NetworkConfigurationAndDeviceManagement) {
  core::HostInventory config;
  core::NetworkConfiguration nc;
  nc.primary_interface = " en0 ";
  nc.dns_servers = {*parse_ip_literal("::1"), *parse_ip_literal("8.8.8.8"),
                    *parse_ip_literal("8.8.8.8")};
  config.data.value = nc;
  auto result = normalize_observation(envelope(config));
  ASSERT_TRUE(result.ok());
  const auto& out =
      std::get<core::NetworkConfiguration>(payload<core::HostInventory>(result).data.value);
  EXPECT_EQ(out.primary_interface, "en0");
  EXPECT_EQ(out.dns_servers,
            (std::vector<IpAddress>{*parse_ip_literal("8.8.8.8"), *parse_ip_literal("::1")}));

  core::HostInventory device;
  core::DeviceManagement dm;
  // Trimming must come before duplicates are removed: " b" and "b" become equal only then. Four
  // entries end as "a" and "b".
  dm.profile_identifiers = {" b", "a", "", "b"};
  device.data.value = dm;
  auto device_result = normalize_observation(envelope(device));
  ASSERT_TRUE(device_result.ok());
  const auto& out_inventory = payload<core::HostInventory>(device_result);
  EXPECT_EQ(std::get<core::DeviceManagement>(out_inventory.data.value).profile_identifiers,
            (std::vector<std::string>{"a", "b"}));
  // Entries removed from a list inside a single record are not rejected items, so the counter
  // stays at 0 and the status complete.
  EXPECT_EQ(out_inventory.rejected_items, 0u);
  EXPECT_EQ(out_inventory.status, core::InventoryStatus::kComplete);
}

}  // namespace
}  // namespace velk::risk
