// Reading and writing the flow record and the three records inside it.

#include "core/records/flow_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

using testing::expect_reads;
using testing::read_ok;
using testing::ReadCase;
using testing::replace_once;
using testing::testdata;
using testing::write;

// These are the ten required capabilities in table order, with true and false mixed. Tests edit
// this text by exact match, so its spacing and commas matter.
constexpr const char* kTenCapabilities =
    R"({"network_metadata":true,"application_attribution":false,"exact_byte_counters":true,)"
    R"("domain_attribution":false,"application_signature":true,"executable_path":true,)"
    R"("process_events":false,"file_events":false,"inbound_flows":true,"enforcement":true})";

// A flow with only the members a stored text must have.
std::string minimal_flow() {
  // Left out are application, establishment_unconfirmed, the two change times and the optional
  // destination members. The tests below cut and replace exact pieces of this text, so changing a
  // value or the spacing here means changing their search strings too.
  return std::string(R"({"id":"5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c","first_seen_unix_ms":1,)") +
         R"("last_seen_unix_ms":2,"destination":{"ip_address":"192.0.2.10","port":443},)" +
         R"("transport_protocol":"tcp","direction":"outbound","bytes_sent":10,)" +
         R"("bytes_received":20,"state":"closed","platform":"macos","collector_version":"v",)" +
         R"("capabilities":)" + kTenCapabilities +
         R"(,"application_quality":"exact","hostname_quality":"inferred"})";
}

// The example flow as an array of its members in declaration order, cut to `count`.
std::string flow_array(size_t count) {
  // Position 10, establishment_unconfirmed, is true so that a value that was read can be told from
  // the default false. The last entry, "7", belongs to no member; it is there to make an array one
  // element too long.
  const std::vector<std::string> members = {R"("5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c")",
                                            "1",
                                            "2",
                                            "null",
                                            R"({"ip_address":"192.0.2.10","port":443})",
                                            R"("tcp")",
                                            R"("outbound")",
                                            "10",
                                            "20",
                                            R"("closed")",
                                            "true",
                                            R"("macos")",
                                            R"("v")",
                                            kTenCapabilities,
                                            R"("exact")",
                                            R"("inferred")",
                                            "5",
                                            "6",
                                            "7"};
  // `count` may be at most 19, the size of the list, as the index is not checked. A count of 0
  // gives "[]".
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + members[i];
  return text + "]";
}

// Covers both kinds of omission: defaulted fields, and plain fields whose member is optional, such
// as application.
TEST(FlowRecordTest, MembersAddedLaterTakeTheirDefaults) {
  const NetworkFlow flow = read_ok<NetworkFlow>(minimal_flow());
  EXPECT_FALSE(flow.application.has_value());
  EXPECT_FALSE(flow.establishment_unconfirmed);
  EXPECT_FALSE(flow.bytes_sent_changed_unix_ms.has_value());
  EXPECT_FALSE(flow.bytes_sent_increased_after_unix_ms.has_value());
  // enforcement is the last of the ten required flags and comes from the text;
  // destination_enrichment and device_management are the first and last of the defaulted ones.
  EXPECT_TRUE(flow.capabilities.enforcement);
  EXPECT_FALSE(flow.capabilities.destination_enrichment);
  EXPECT_FALSE(flow.capabilities.device_management);
  EXPECT_EQ(flow.hostname_quality, EvidenceQuality::kInferred);

  // The same flow with the keys present and null reads alike.
  std::string with_nulls = minimal_flow();
  // Offset 1 is just behind the opening brace, and the inserted text ends in a comma so that "id"
  // can follow it.
  with_nulls.insert(1, R"("application":null,"bytes_sent_changed_unix_ms":null,)");
  EXPECT_EQ(read_ok<NetworkFlow>(with_nulls), flow);
}

// Pins the exact error messages for flow texts that must not read.
TEST(FlowRecordTest, FlowRejections) {
  const std::string flow = minimal_flow();
  // Each case edits the minimal flow and gives the message expected. A defaulted bool may be
  // absent but not null, as it is no optional. A first null still counts as seen, so a repeated
  // application is a duplicate. With address and port both gone, the error names ip_address, the
  // earlier in table order. 65536 is one above the largest port value. The value of an unknown
  // member must still be valid JSON, so [tru] fails.
  const ReadCase cases[] = {
      {"unconfirmed null is no boolean",
       replace_once(flow, R"("state":"closed",)",
                    R"("state":"closed","establishment_unconfirmed":null,)"),
       "invalid type: null, expected a boolean"},
      {"application twice, first null",
       replace_once(flow, R"("last_seen_unix_ms":2,)",
                    R"("last_seen_unix_ms":2,"application":null,"application":null,)"),
       "duplicate field `application`"},
      {"state twice",
       replace_once(flow, R"("state":"closed",)", R"("state":"closed","state":"closed",)"),
       "duplicate field `state`"},
      {"port missing", replace_once(flow, R"(,"port":443)", ""), "missing field `port`"},
      {"address and port missing",
       replace_once(flow, R"("ip_address":"192.0.2.10","port":443)", ""),
       "missing field `ip_address`"},
      {"port above u16", replace_once(flow, "443", "65536"),
       "invalid value: integer `65536`, expected u16"},
      {"negative port", replace_once(flow, "443", "-1"),
       "invalid value: integer `-1`, expected u16"},
      {"address with port", replace_once(flow, "192.0.2.10", "192.0.2.10:443"),
       "invalid IP address syntax"},
      {"address with blank", replace_once(flow, "192.0.2.10", " 192.0.2.10"),
       "invalid IP address syntax"},
      {"address as number", replace_once(flow, R"("192.0.2.10")", "3232235777"),
       "invalid type: integer `3232235777`, expected IP address"},
      {"negative byte count", replace_once(flow, R"("bytes_sent":10)", R"("bytes_sent":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {"transport in capitals", replace_once(flow, R"("tcp")", R"("TCP")"),
       "unknown variant `TCP`, expected `tcp` or `udp`"},
      {"state with capital", replace_once(flow, R"("closed")", R"("Closed")"),
       "unknown variant `Closed`, expected one of `established`, `closed`, `failed`, `attempted`"},
      {"platform unknown", replace_once(flow, R"("macos")", R"("ios")"),
       "unknown variant `ios`, expected one of `macos`, `windows`, `linux`, `android`"},
      {"quality null", replace_once(flow, R"("exact")", "null"), "expected value"},
      {"collector version missing", replace_once(flow, R"("collector_version":"v",)", ""),
       "missing field `collector_version`"},
      {"unknown member with broken value",
       replace_once(flow, R"("state":"closed",)", R"("state":"closed","note":[tru],)"),
       "expected ident"},
  };
  expect_reads<NetworkFlow>(cases);
}

// Covers texts that differ from what serialize() writes but still read, and two number forms that
// do not.
TEST(FlowRecordTest, LooseFormsRead) {
  const std::string flow = minimal_flow();
  // The baseline for this test: an accepted variant must compare equal to it in every member, not
  // just in the one edited.
  const NetworkFlow plain = read_ok<NetworkFlow>(flow);

  // An enum value may also be an object whose one key is the variant name and whose value is null;
  // blanks around the tokens do not matter.
  NetworkFlow inbound =
      read_ok<NetworkFlow>(replace_once(flow, R"("outbound")", R"( { "inbound" : null } )"));
  EXPECT_EQ(inbound.direction, FlowDirection::kInbound);

  EXPECT_EQ(read_ok<NetworkFlow>(replace_once(flow, R"("closed")", R"({"closed":null})")), plain);
  // Unknown members are read over whatever they hold, anywhere in the flow.
  EXPECT_EQ(read_ok<NetworkFlow>(
                replace_once(flow, R"("state":"closed",)",
                             R"("extra":[1,{"a":[[]]}],"state":"closed","extra":null,)")),
            plain);
  // Unknown members are skipped inside the nested destination as well, not just at the top of the
  // flow.
  EXPECT_EQ(
      read_ok<NetworkFlow>(replace_once(flow, R"("port":443)", R"("port":443,"zone":{"x":1})")),
      plain);
  // Any of the four identifier forms is the same flow.
  EXPECT_EQ(read_ok<NetworkFlow>(replace_once(flow, "5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c",
                                              "{5F0C6A8E-2B1D-4C3E-9A7F-0D1E2F3A4B5C}")),
            plain);

  // 18446744073709551615 is the largest uint64_t and must arrive without rounding through a
  // double. 4294967296 is 2^32, one more than 32 bits hold, so it shows that the system number is
  // read at 64 bits.
  const NetworkFlow large = read_ok<NetworkFlow>(
      replace_once(replace_once(flow, R"("bytes_sent":10)", R"("bytes_sent":18446744073709551615)"),
                   R"("port":443)", R"("port":443,"autonomous_system_number":4294967296)"));
  EXPECT_EQ(large.bytes_sent, UINT64_MAX);
  EXPECT_EQ(large.destination.autonomous_system_number, 4294967296u);
  // One above the uint64_t maximum no longer fits an integer and is treated as floating point, so
  // the error speaks of the type and not the range, unlike 65536 for a port. 443.0 is refused too,
  // although its value is whole.
  const ReadCase floats[] = {
      {"count beyond 64 bits",
       replace_once(flow, R"("bytes_sent":10)", R"("bytes_sent":18446744073709551616)"),
       "invalid type: floating point ..."},
      {"port with fraction", replace_once(flow, "443", "443.0"),
       "invalid type: floating point ..."},
  };
  expect_reads<NetworkFlow>(floats);
}

// Array elements are matched by position, so a default can stand in only where the array has
// already ended.
TEST(FlowRecordTest, ArrayFormNeedsEveryMemberUpToTheFirstDefaultedTail) {
  // The length in the message is the position of the first required member not found. With 15
  // elements, positions 0 to 14 are filled and hostname_quality at 15 is missing, hence 15. With
  // 16, positions 16 and 17 take their defaults. A nineteenth element is reported as trailing
  // characters, not as a wrong length.
  const ReadCase cases[] = {
      {"all 18", flow_array(18), ""},
      {"17", flow_array(17), ""},
      {"16 without the change times", flow_array(16), ""},
      {"15", flow_array(15), "invalid length 15, expected struct NetworkFlow with 18 elements"},
      // Position 10 defaults, position 11 is the one missing.
      {"10", flow_array(10), "invalid length 11, expected struct NetworkFlow with 18 elements"},
      {"empty", "[]", "invalid length 0, expected struct NetworkFlow with 18 elements"},
      {"19", flow_array(19), "trailing characters"},
      {"a string", R"("flow")", "invalid type: string \"flow\", expected struct NetworkFlow"},
  };
  expect_reads<NetworkFlow>(cases);
  // The true at position 10 must land in establishment_unconfirmed even though the tail is cut; a
  // shift by one position would show here.
  const NetworkFlow sixteen = read_ok<NetworkFlow>(flow_array(16));
  EXPECT_TRUE(sixteen.establishment_unconfirmed);
  EXPECT_FALSE(sixteen.bytes_sent_changed_unix_ms.has_value());
  // The last of 18 elements is 6, so this checks that the final position reaches the final member.
  EXPECT_EQ(read_ok<NetworkFlow>(flow_array(18)).bytes_sent_increased_after_unix_ms, 6);
}

TEST(FlowRecordTest, AddressesKeepTheirFamilyAndTextForm) {
  // An empty message means that the text must read. The array form spells out null for the
  // hostname, country and system number; cut to three elements it fails at position 3, because
  // those members are optional but not defaulted.
  const ReadCase cases[] = {
      {"mapped", R"({"ip_address":"::ffff:10.0.0.1","port":1})", ""},
      {"compressed", R"({"ip_address":"2001:DB8::1","port":1})", ""},
      {"ipv4 tail", R"({"ip_address":"64:ff9b::192.0.2.1","port":1})", ""},
      {"leading zero", R"({"ip_address":"192.0.02.10","port":1})", "invalid IP address syntax"},
      {"brackets", R"({"ip_address":"[::1]","port":1})", "invalid IP address syntax"},
      {"array form", R"([null,"192.0.2.10",443,null,null])", ""},
      {"array form cut", R"([null,"192.0.2.10",443])",
       "invalid length 3, expected struct Destination with 5 elements"},
  };
  expect_reads<Destination>(cases);

  const Destination mapped = read_ok<Destination>(R"({"ip_address":"::ffff:10.0.0.1","port":1})");
  EXPECT_TRUE(mapped.ip_address.is_v6());
  EXPECT_NE(mapped.ip_address,
            read_ok<Destination>(R"({"ip_address":"10.0.0.1","port":1})").ip_address);
  EXPECT_EQ(write(mapped), R"({"hostname":null,"ip_address":"::ffff:10.0.0.1","port":1,)"
                           R"("country_code":null,"autonomous_system_number":null})");
  // The address has two runs of two zero groups, 0:0 after db8 and 0:0 before the last 1. The
  // first of equal runs is shortened to "::", the second is written out, and letters become lower
  // case.
  EXPECT_EQ(
      format_ip(
          read_ok<Destination>(R"({"ip_address":"2001:DB8:0:0:1:0:0:1","port":1})").ip_address),
      "2001:db8::1:0:0:1");
}

// stable_id and signing_status are the two keys an identity object must have.
TEST(FlowRecordTest, ApplicationIdentityMembers) {
  const std::string minimal = R"({"stable_id":"pid:7","signing_status":"trusted"})";
  const ApplicationIdentity identity = read_ok<ApplicationIdentity>(minimal);
  EXPECT_EQ(identity.signature_kind, SignatureKind::kUnknown);
  // Built from the struct's own defaults with just the two read members set, so the comparison
  // also proves that the other members were left alone.
  ApplicationIdentity expected;
  expected.stable_id = "pid:7";
  expected.signing_status = SigningStatus::kTrusted;
  EXPECT_EQ(identity, expected);

  // Null is fine for optional names but not for signature_kind, which may be absent yet has no
  // empty state. An empty stable_id reads. Keys are matched by exact case, so "Stable_id" is an
  // unknown member and stable_id counts as missing. 4294967295 is the largest uint32_t, and the
  // next number is out of range.
  const ReadCase cases[] = {
      {"names null",
       R"({"stable_id":"","signing_status":"invalid","signer_name":null,"display_name":null})", ""},
      {"kind null", R"({"stable_id":"a","signing_status":"trusted","signature_kind":null})",
       "expected value"},
      {"status null", R"({"stable_id":"a","signing_status":null})", "expected value"},
      {"neither key", R"({"display_name":"x"})", "missing field `stable_id`"},
      {"no status", R"({"stable_id":"a"})", "missing field `signing_status`"},
      {"key in other case", R"({"Stable_id":"a","signing_status":"trusted"})",
       "missing field `stable_id`"},
      {"process id max", R"({"stable_id":"a","signing_status":"trusted","process_id":4294967295})",
       ""},
      {"process id above u32",
       R"({"stable_id":"a","signing_status":"trusted","process_id":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"process id negative", R"({"stable_id":"a","signing_status":"trusted","process_id":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"status with capital", R"({"stable_id":"a","signing_status":"Trusted"})",
       "unknown variant `Trusted`, expected one of `unknown`, `trusted`, `unsigned`, `invalid`"},
      {"kind with hyphen",
       R"({"stable_id":"a","signing_status":"trusted","signature_kind":"ad-hoc"})",
       "unknown variant `ad-hoc`, expected one of `unknown`, `ad_hoc`, `apple_platform`, "
       "`developer_id`, `app_store`, `windows_authenticode`"},
      {"status object form", R"({"stable_id":"a","signing_status":{"trusted":null}})", ""},
      {"a number", "7", "invalid type: integer `7`, expected struct ApplicationIdentity"},
  };
  expect_reads<ApplicationIdentity>(cases);
}

TEST(FlowRecordTest, ApplicationIdentityArrayLengths) {
  // Positions 0, 6 and 7 are stable_id, signing_status and signature_kind, which refuse null and
  // so need real values; the other positions hold optionals.
  auto array = [](size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
      text += i ? "," : "";
      text += i == 0 ? R"("a")" : i == 6 ? R"("unsigned")" : i == 7 ? R"("ad_hoc")" : "null";
    }
    return text + "]";
  };
  const std::string expected = ", expected struct ApplicationIdentity with 15 elements";
  // Six elements stop before signing_status at position 6. Eleven stop before version at 11, the
  // last required position. Twelve read, because positions 12 to 14 are defaulted.
  const ReadCase cases[] = {
      {"6", array(6), "invalid length 6" + expected},
      // Position 7 defaults, so the missing one is position 8.
      {"7", array(7), "invalid length 8" + expected},
      {"11", array(11), "invalid length 11" + expected},
      {"12", array(12), ""},
      {"15", array(15), ""},
      {"16", array(16), "trailing characters"},
  };
  expect_reads<ApplicationIdentity>(cases);
  // A defaulted member that is present takes its value from the array, even when the defaulted
  // tail is missing.
  EXPECT_EQ(read_ok<ApplicationIdentity>(array(12)).signature_kind, SignatureKind::kAdHoc);
}

// Checks the border between the ten required and the ten defaulted flags, in object and array
// form.
TEST(FlowRecordTest, CapabilitiesRequireTheFirstTen) {
  auto array = [](size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i ? ",true" : "true";
    return text + "]";
  };
  const std::string ten = kTenCapabilities;
  // With both ends of the required range removed, the error names network_metadata, the first in
  // table order. Numbers, strings and null are not taken as booleans, and a repeated key is
  // refused even when its value differs from the first.
  const ReadCase cases[] = {
      {"ten keys", ten, ""},
      {"no enforcement", replace_once(ten, R"(,"enforcement":true)", ""),
       "missing field `enforcement`"},
      {"neither end",
       replace_once(replace_once(ten, R"(,"enforcement":true)", ""), R"("network_metadata":true,)",
                    ""),
       "missing field `network_metadata`"},
      {"defaulted null", replace_once(ten, "}", R"(,"device_management":null})"),
       "invalid type: null, expected a boolean"},
      {"as number", replace_once(ten, R"("enforcement":true)", R"("enforcement":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"as string", replace_once(ten, R"("enforcement":true)", R"("enforcement":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {"twice", replace_once(ten, "}", R"(,"enforcement":false})"),
       "duplicate field `enforcement`"},
      {"array of ten", array(10), ""},
      {"array of nine", array(9),
       "invalid length 9, expected struct CollectorCapabilities with 20 elements"},
      {"array of 21", array(21), "trailing characters"},
  };
  expect_reads<CollectorCapabilities>(cases);

  // Reading fills the flags through the field table, while operator[] goes through kMembers, so
  // this loop ties the two orders together: positions 0 to 9 came from the array as true, 10 to 19
  // must be false.
  const CollectorCapabilities from_ten = read_ok<CollectorCapabilities>(array(10));
  for (size_t i = 0; i < kCapabilityCount; ++i) {
    EXPECT_EQ(from_ten[static_cast<Capability>(i)], i < 10)
        << capability_name(static_cast<Capability>(i));
  }
  // With all twenty flags true, a flag lost in writing or reading would come back false and break
  // the equality.
  EXPECT_EQ(read_ok<CollectorCapabilities>(array(20)),
            read_ok<CollectorCapabilities>(write(read_ok<CollectorCapabilities>(array(20)))));
}

// Ties the enum, the field table and the member pointers to the same order, using positions 0, 11
// and 19 for the names.
TEST(FlowRecordTest, CapabilitiesAreNamedByPosition) {
  EXPECT_EQ(capability_name(Capability::kNetworkMetadata), "network_metadata");
  EXPECT_EQ(capability_name(Capability::kLaunchItemInventory), "launch_item_inventory");
  EXPECT_EQ(capability_name(Capability::kDeviceManagement), "device_management");
  CollectorCapabilities capabilities;
  // Set by position and read by member name: kSecurityPosture is 17 and must reach
  // security_posture.
  capabilities[Capability::kSecurityPosture] = true;
  EXPECT_TRUE(capabilities.security_posture);
  const std::string text = write(capabilities);
  // The first 25 characters are the opening brace, the quoted key, the colon and "false", so this
  // pins the first key written.
  EXPECT_EQ(text.substr(0, 25), R"({"network_metadata":false)");
  // The closing brace in the search text shows that device_management is written last and that
  // false flags are not left out.
  EXPECT_NE(text.find(R"("network_configuration":false,"security_posture":true,)"
                      R"("system_extension_inventory":false,"device_management":false})"),
            std::string::npos);
}

// A writer that dropped absent members would still round-trip in object form, so the text itself
// is checked as well.
TEST(FlowRecordTest, AbsentValuesAreWrittenAsNull) {
  NetworkFlow flow = read_ok<NetworkFlow>(testdata("network_flow.json"));
  flow.application.reset();
  flow.bytes_sent_changed_unix_ms.reset();
  flow.destination.hostname = "example.com";
  const std::string text = write(flow);
  // The neighbouring keys are part of the search so that the null is found at the place of
  // application, between last_seen_unix_ms and destination.
  EXPECT_NE(text.find(R"("last_seen_unix_ms":1765800042000,"application":null,"destination":)"
                      R"({"hostname":"example.com",)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("bytes_sent_changed_unix_ms":null,)"), std::string::npos);
  // Reading the nulls back must give empty optionals again, along with every other member
  // unchanged.
  EXPECT_EQ(read_ok<NetworkFlow>(text), flow);
}

}  // namespace
}  // namespace velk::core
