// Reading and writing the host inventory items, from the stored text and from a value
// that was read whole before its type was known.

#include "core/records/inventory_item_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

using testing::expect_reads;
using testing::read_ok;
using testing::ReadCase;
using testing::write;

// Reads `text` whole first and then converts it, as a payload whose section came later.
template <class T>
Result<T> read_buffered(std::string_view text) {
  // Parse errors come back here, before any conversion starts, so a case that expects a conversion
  // message must hold well-formed JSON.
  records::JsonReader reader(text);
  records::BufferedValue value;
  Status status = reader.read_buffered(value);
  if (!status.ok()) return status.error();
  // `value` is declared ahead of the reader built over it, so it outlives that reader until the
  // function returns.
  records::BufferedReader buffered(value);
  T out{};
  // The reader's type is the only difference from reading stored text: the record function called
  // here is the same overload, so any difference in the outcome comes from the reader.
  status = read_json_value(buffered, out);
  if (!status.ok()) return status.error();
  return out;
}

// The kind is the sixth member and may be left out in both forms: the object omits the name, the
// array stops after five elements. Both must equal the same expected value, including the repeated
// entitlement "a", which is not merged.
TEST(InventoryItemsTest, CodeSignatureKindDefaultsToUnknown) {
  const CodeSignature expected{SigningStatus::kTrusted, "id", std::nullopt, true, {"a", "a"},
                               SignatureKind::kUnknown};
  EXPECT_EQ(
      read_ok<CodeSignature>(
          R"({"status":"trusted","signing_identifier":"id","is_platform_binary":true,"entitlement_keys":["a","a"]})"),
      expected);
  EXPECT_EQ(read_ok<CodeSignature>(R"(["trusted","id",null,true,["a","a"]])"), expected);
  // The default covers absence only. A written null is refused for the kind, and an array of four
  // is too short because the fifth place, `entitlement_keys`, has no default even though the
  // struct starts it as an empty vector.
  const ReadCase cases[] = {
      {"kind null",
       R"({"status":"trusted","is_platform_binary":true,"entitlement_keys":[],"signature_kind":null})",
       "expected value"},
      {"no entitlements", R"({"status":"trusted","is_platform_binary":true})",
       "missing field `entitlement_keys`"},
      {"array of four", R"(["trusted",null,null,true])",
       "invalid length 4, expected struct CodeSignature with 6 elements"},
  };
  expect_reads<CodeSignature>(cases);
}

// Leaving out an optional member and writing it as null must give equal records. Writing then
// settles on one form: all nine members in declaration order, with null for the unset ones, so a
// short input comes back longer than it was.
TEST(InventoryItemsTest, AbsentOptionalsAreWrittenBackAsNull) {
  const LaunchItem item = read_ok<LaunchItem>(
      R"({"kind":"login_item","identifier":"x","run_at_load":true,"keep_alive":false,)"
      R"("disabled":false,"has_calendar_schedule":false})");
  EXPECT_EQ(item, read_ok<LaunchItem>(
                      R"({"kind":"login_item","identifier":"x","label":null,"program":null,)"
                      R"("run_at_load":true,"keep_alive":false,"disabled":false,)"
                      R"("start_interval_seconds":null,"has_calendar_schedule":false})"));
  EXPECT_EQ(
      write(item),
      R"({"kind":"login_item","identifier":"x","label":null,"program":null,"run_at_load":true,)"
      R"("keep_alive":false,"disabled":false,"start_interval_seconds":null,"has_calendar_schedule":false})");

  // `sha256` is not a member of the record. It is skipped on reading and therefore gone from the
  // written text. The unset `quarantined` stays apart from false and is written as null.
  const ExecutableFacts facts = read_ok<ExecutableFacts>(R"({"path":"/bin/x","sha256":"ab"})");
  EXPECT_FALSE(facts.quarantined.has_value());
  EXPECT_EQ(write(facts),
            R"({"path":"/bin/x","signature":null,"quarantined":null,"set_user_id":null})");
}

TEST(InventoryItemsTest, Rejections) {
  // Names match by exact case, so `Path` counts as an unknown member and is skipped. The fault
  // then shows up as the missing `path`, not as an unexpected name.
  expect_reads<ExecutableFacts>(std::initializer_list<ReadCase>{
      {"path in other case", R"({"Path":"/bin/x"})", "missing field `path`"},
      {"quarantined as text", R"({"path":"/x","quarantined":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  });
  // The unknown kind is reported although `identifier` and others are missing too, because
  // required members are checked only after the members present have been read. `disabled` must be
  // written even though the struct initializes it to false. The interval 4294967296 is 2^32, one
  // more than a uint32_t holds.
  expect_reads<LaunchItem>(std::initializer_list<ReadCase>{
      {"kind unknown", R"({"kind":"agent"})",
       "unknown variant `agent`, expected one of `user_agent`, `global_agent`, `daemon`, "
       "`login_item`"},
      {"no disabled",
       R"({"kind":"daemon","identifier":"x","run_at_load":true,"keep_alive":true,"has_calendar_schedule":false})",
       "missing field `disabled`"},
      {"interval above u32",
       R"({"kind":"daemon","identifier":"x","run_at_load":true,"keep_alive":true,"disabled":false,"has_calendar_schedule":false,"start_interval_seconds":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  });
  // Process ids are unsigned 32-bit, so -1 is an integer with a bad value, not a bad type. The
  // start time is an int64_t, where -1 is an ordinary value: one millisecond before the Unix
  // epoch.
  expect_reads<ProcessRecord>(std::initializer_list<ReadCase>{
      {"negative pid",
       R"({"process_id":-1,"effective_user_id":0,"real_user_id":0,"name":"n","start_unix_ms":0})",
       "invalid value: integer `-1`, expected u32"},
      {"negative start",
       R"({"process_id":1,"effective_user_id":0,"real_user_id":0,"name":"n","start_unix_ms":-1})",
       ""},
      {"pid above u32",
       R"({"process_id":4294967296,"effective_user_id":0,"real_user_id":0,"name":"n","start_unix_ms":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {"no name", R"({"process_id":1,"effective_user_id":0,"real_user_id":0,"start_unix_ms":0})",
       "missing field `name`"},
  });
  // 65535 is the largest uint16_t, and 65536 must be refused instead of wrapping to 0. Addresses
  // are bare literals: brackets are not stripped and host names are not looked up. The array form
  // is positional, so the optional `executable` still needs its place, if only as null.
  expect_reads<ListeningSocket>(std::initializer_list<ReadCase>{
      {"port 65535",
       R"({"process_id":1,"transport_protocol":"udp","local_address":"::1","local_port":65535})",
       ""},
      {"port 65536",
       R"({"process_id":1,"transport_protocol":"udp","local_address":"::1","local_port":65536})",
       "invalid value: integer `65536`, expected u16"},
      {"bracketed",
       R"({"process_id":1,"transport_protocol":"tcp","local_address":"[::1]","local_port":1})",
       "invalid IP address syntax"},
      {"host name",
       R"({"process_id":1,"transport_protocol":"tcp","local_address":"localhost","local_port":1})",
       "invalid IP address syntax"},
      {"array without executable", R"([1,"tcp","127.0.0.1",22])",
       "invalid length 4, expected struct ListeningSocket with 5 elements"},
  });
  // Both trailing members are std::optional, yet the array must spell each one out. Two elements
  // fail at the third place, which reports length 2.
  expect_reads<InstalledApplication>(std::initializer_list<ReadCase>{
      {"array of three", R"(["/Applications/X.app",null,null])", ""},
      {"array of two", R"(["/Applications/X.app",null])",
       "invalid length 2, expected struct InstalledApplication with 3 elements"},
  });
  // A repeated member is an error even when both values agree, so neither the first nor the last
  // one silently wins.
  expect_reads<SecurityControl>(std::initializer_list<ReadCase>{
      {"kind twice", R"({"kind":"gatekeeper","kind":"gatekeeper","state":"enabled"})",
       "duplicate field `kind`"},
      {"unknown control", R"({"kind":"xprotect","state":"unknown"})",
       "unknown variant `xprotect`, expected one of `system_integrity_protection`, `gatekeeper`, "
       "`filevault`"},
  });
  // An unrecognized state does not fall back to `other`, although that is the struct's initial
  // value. `other` has to be written out, and `unknown` is not among this enumeration's spellings.
  expect_reads<SystemExtension>(std::initializer_list<ReadCase>{
      {"waiting", R"({"identifier":"x","state":"waiting_for_user"})", ""},
      {"state unknown", R"({"identifier":"x","state":"unknown"})",
       "unknown variant `unknown`, expected one of `enabled`, `disabled`, `waiting_for_user`, "
       "`other`"},
  });
  // Array elements follow the declaration order: process id, start time, bytes received, bytes
  // sent, executable. In the last case -3 therefore lands in `bytes_received`, which is unsigned.
  expect_reads<ProcessTraffic>(std::initializer_list<ReadCase>{
      {"array of five", R"([1,2,3,4,null])", ""},
      {"array of four", R"([1,2,3,4])",
       "invalid length 4, expected struct ProcessTraffic with 5 elements"},
      {"negative count", R"([1,2,-3,4,null])", "invalid value: integer `-3`, expected u64"},
  });
  // Having no profiles must be stated with an empty list. Leaving the list out is an error,
  // whereas `mdm_enrolled` may be absent.
  expect_reads<DeviceManagement>(std::initializer_list<ReadCase>{
      {"no profiles", R"({"mdm_enrolled":true})", "missing field `profile_identifiers`"},
      {"empty profiles", R"({"profile_identifiers":[]})", ""},
  });
}

TEST(InventoryItemsTest, NetworkConfigurationKeepsItsList) {
  const NetworkConfiguration configuration = read_ok<NetworkConfiguration>(
      R"({"dns_servers":["10.0.0.1","fe80::1","10.0.0.1"],"router":null,"proxy_auto_config_enabled":true})");
  ASSERT_EQ(configuration.dns_servers.size(), 3u);  // order and repeats as stored
  EXPECT_EQ(configuration.dns_servers[0], configuration.dns_servers[2]);
  EXPECT_FALSE(configuration.router.has_value());
  // The addresses return in the text form they were read from, and the interface that was never
  // given appears as null.
  EXPECT_EQ(
      write(configuration),
      R"({"primary_interface":null,"dns_servers":["10.0.0.1","fe80::1","10.0.0.1"],"router":null,)"
      R"("proxy_auto_config_enabled":true})");
  expect_reads<NetworkConfiguration>(std::initializer_list<ReadCase>{
      {"leading zero", R"({"dns_servers":["10.0.0.01"],"proxy_auto_config_enabled":true})",
       "invalid IP address syntax"},
      {"with port", R"({"dns_servers":["10.0.0.1:53"],"proxy_auto_config_enabled":true})",
       "invalid IP address syntax"},
      {"router number", R"({"dns_servers":[],"router":10,"proxy_auto_config_enabled":true})",
       "invalid type: integer `10`, expected IP address"},
      {"no flag", R"({"dns_servers":[]})", "missing field `proxy_auto_config_enabled`"},
  });
  // Enrollment has three states. Null must stay unset and must not turn into false, which the next
  // check keeps as a known answer.
  EXPECT_EQ(read_ok<DeviceManagement>(R"({"mdm_enrolled":null,"profile_identifiers":["p"]})")
                .mdm_enrolled,
            std::nullopt);
  EXPECT_EQ(read_ok<DeviceManagement>(R"({"mdm_enrolled":false,"profile_identifiers":["p"]})")
                .mdm_enrolled,
            false);
}

// The same records read from a held value: the same members and defaults, with the
// conversion rules of held values (an enumeration's one-member object may carry `{}`).
TEST(InventoryItemsTest, HeldValuesConvertByTheSameRules) {
  // One input combines an enumeration written as a map, an unknown member `extra`, and a signature
  // in array form nested inside a program in object form.
  const std::string item =
      R"({"kind":{"daemon":{}},"identifier":"x","label":null,"extra":[1],)"
      R"("program":{"path":"/bin/x","signature":["unsigned",null,null,false,[]]},)"
      R"("run_at_load":true,"keep_alive":false,"disabled":false,"has_calendar_schedule":true})";
  Result<LaunchItem> held = read_buffered<LaunchItem>(item);
  // This has to stop the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(held.ok()) << held.error().message;
  EXPECT_EQ(held->kind, LaunchItemKind::kDaemon);
  // The nested signature has five elements, so its kind comes from the default.
  EXPECT_EQ(held->program->signature->signature_kind, SignatureKind::kUnknown);
  // The enumeration is rewritten as plain text for the stored-text read, because the `{}` payload
  // belongs to held values. Everything else stays the same, so the two records can be compared
  // whole.
  EXPECT_EQ(*held,
            read_ok<LaunchItem>(testing::replace_once(item, R"({"daemon":{}})", R"("daemon")")));

  // In the last row both `tcp` and `udp` are valid spellings. The number of keys is judged before
  // any name is looked up, so the message speaks of the map and not of a variant.
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } rows[] = {
      {"protocol as number",
       R"({"process_id":1,"transport_protocol":6,"local_address":"::1","local_port":1})",
       "invalid type: integer `6`, expected string or map"},
      {"port above u16",
       R"({"process_id":1,"transport_protocol":"tcp","local_address":"::1","local_port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {"address as number",
       R"({"process_id":1,"transport_protocol":"tcp","local_address":10,"local_port":1})",
       "invalid type: integer `10`, expected IP address"},
      {"bad address",
       R"({"process_id":1,"transport_protocol":"tcp","local_address":"300.1.1.1","local_port":1})",
       "invalid IP address syntax"},
      {"missing port", R"({"process_id":1,"transport_protocol":"tcp","local_address":"::1"})",
       "missing field `local_port`"},
      {"enumeration of two keys",
       R"({"process_id":1,"transport_protocol":{"tcp":null,"udp":null},"local_address":"::1","local_port":1})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Result<ListeningSocket> read = read_buffered<ListeningSocket>(row.text);
    ASSERT_FALSE(read.ok());
    // The rows list only the message, so any position in the text is removed before comparing.
    EXPECT_EQ(testing::without_position(read.error().message), row.error);
  }
}

}  // namespace
}  // namespace velk::core
