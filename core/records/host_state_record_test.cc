// Reading and writing the host state, its stored inventories and the tagged payload.

#include "core/records/host_state_record.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

using testing::expect_reads;
using testing::read_ok;
using testing::ReadCase;
using testing::replace_once;
using testing::testdata;
using testing::write;

// Dereferences the parse result unchecked, so callers must pass a valid address literal.
IpAddress ip(std::string_view text) { return *parse_ip_literal(text); }

// The tail of the unknown-variant message for a section. The names appear in enumerator order, so
// adding or moving a section changes this text too.
constexpr const char* kSections =
    "one of `launch_items`, `applications`, `processes`, `listening_sockets`, "
    "`process_traffic`, `network_configuration`, `security_posture`, `system_extensions`, "
    "`device_management`";

// Compares the complete text, which pins member order, map order and the explicit nulls and zeros
// that the writer emits for empty or defaulted members.
TEST(HostStateTest, MapsAreWrittenInTheirKeptOrder) {
  HostState state;
  // Applications go in before launch items, yet launch items come out first: the map orders by
  // section, not by insertion. `unavailable` below is filled in reverse for the same reason.
  state.inventories[InventorySection::kApplications] = StoredInventory{
      2, HostInventory{InventoryStatus::kComplete, std::nullopt,
                       HostInventoryData::empty(InventorySection::kApplications), 0}};
  state.inventories[InventorySection::kLaunchItems] = StoredInventory{
      1, HostInventory{InventoryStatus::kPartial, "cut",
                       HostInventoryData::empty(InventorySection::kLaunchItems), 3}};
  state.unavailable[InventorySection::kDeviceManagement] = {InventoryStatus::kUnavailable,
                                                            std::nullopt};
  state.unavailable[InventorySection::kLaunchItems] = {InventoryStatus::kPermissionDenied,
                                                       "denied"};
  state.known_dns_servers[network_key("en0", ip("192.168.1.1"))] = {ip("2606:4700::1"),
                                                                    ip("9.9.9.9"), ip("1.1.1.1")};
  state.known_dns_servers[network_key("en0", std::nullopt)] = {};
  EXPECT_EQ(
      write(state),
      R"({"inventories":{"launch_items":{"observed_at_unix_ms":1,"inventory":{"status":"partial",)"
      R"("status_detail":"cut","data":{"type":"launch_items","value":[]},"rejected_items":3}},)"
      R"("applications":{"observed_at_unix_ms":2,"inventory":{"status":"complete","status_detail":null,)"
      R"("data":{"type":"applications","value":[]},"rejected_items":0}}},)"
      R"("unavailable":{"launch_items":["permission_denied","denied"],"device_management":["unavailable",null]},)"
      R"("known_dns_servers":{"en0|":[],"en0|192.168.1.1":["1.1.1.1","9.9.9.9","2606:4700::1"]},)"
      R"("findings":[]})");
  // The round trip also covers `launch_items` being in both maps at once; the codec stores the two
  // independently, and just `is_inventoried` weighs them against each other.
  EXPECT_EQ(read_ok<HostState>(write(state)), state);
}

// Two sections carry one record instead of a list, so their `value` is an object even when empty;
// the list section between them shows the contrast.
TEST(HostStateTest, SingleRecordPayloadsAreObjects) {
  HostInventoryData configuration =
      HostInventoryData::empty(InventorySection::kNetworkConfiguration);
  EXPECT_EQ(write(configuration),
            R"({"type":"network_configuration","value":{"primary_interface":null,"dns_servers":[],)"
            R"("router":null,"proxy_auto_config_enabled":false}})");
  // The vector's element type selects the variant alternative, and with it the section name that
  // is written; no section is passed in.
  HostInventoryData posture{std::vector<SecurityControl>{
      {SecurityControlKind::kFilevault, SecurityControlState::kEnabled}}};
  EXPECT_EQ(write(posture),
            R"({"type":"security_posture","value":[{"kind":"filevault","state":"enabled"}]})");
  EXPECT_EQ(
      write(HostInventoryData::empty(InventorySection::kDeviceManagement)),
      R"({"type":"device_management","value":{"mdm_enrolled":null,"profile_identifiers":[]}})");
}

// Covers input that the writer does not produce but the reader accepts: repeated keys, repeated
// set members, positional arrays in place of objects, an enumeration written as
// `{"partial":null}`, and absent members.
TEST(HostStateTest, LooseFormsRead) {
  // The first `processes` inventory is an array of three values, leaving out the trailing
  // `rejected_items`. The second is an object without `status_detail`, which shows that an
  // optional member may be absent even though its table entry is a plain `field`.
  const HostState state = read_ok<HostState>(
      R"({"known_dns_servers":{"en0|192.168.1.1":["1.1.1.1","1.1.1.1","::1"]},)"
      R"("unavailable":{"processes":["permission_denied",null],"processes":[{"partial":null},"later"]},)"
      R"("inventories":{"processes":{"observed_at_unix_ms":1,"inventory":["complete",null,{"type":"processes","value":[]}]},)"
      R"("processes":[2,{"status":"partial","data":{"type":"processes","value":[]}}]}})");
  // Three servers are listed but two remain, since the set merges the repeated 1.1.1.1.
  EXPECT_EQ(state.known_dns_servers.at("en0|192.168.1.1"),
            (std::set<IpAddress>{ip("1.1.1.1"), ip("::1")}));
  // A key given twice keeps the later value.
  EXPECT_EQ(state.unavailable.at(InventorySection::kProcesses),
            (UnavailableSection{InventoryStatus::kPartial, "later"}));
  // Time 2 belongs to the second `processes` entry, so the later inventory replaced the one
  // observed at 1.
  EXPECT_EQ(state.inventories.at(InventorySection::kProcesses).observed_at_unix_ms, 2);
  EXPECT_EQ(state.inventories.at(InventorySection::kProcesses).inventory.rejected_items, 0u);
  // Three values for four members: each `{}` is an empty map, and the absent fourth, `findings`,
  // falls back to its empty default.
  EXPECT_EQ(read_ok<HostState>(R"([{},{},{}])"), HostState{});
}

// Each row gives a label, an input and the error text it must produce. The texts are part of what
// is tested, so rewording a reader message means changing rows here.
TEST(HostStateTest, Rejections) {
  const std::string expected_sections = kSections;
  // Arrays that are too short and too long fail differently. `["complete",null]` lacks the
  // required `data` and reports length 2, while a fifth value after a complete inventory is
  // reported as trailing characters. When several members are missing, the first in table order is
  // named: `{}` as an inventory reports `status`, not `data`.
  const ReadCase cases[] = {
      {"findings null", R"({"findings":null})", "invalid type: null, expected a sequence"},
      {"inventories null", R"({"inventories":null})", "invalid type: null, expected a map"},
      {"section in other case", R"({"inventories":{"Processes":{}}})",
       "unknown variant `Processes`, expected " + expected_sections},
      {"unavailable of one element", R"({"unavailable":{"processes":["permission_denied"]}})",
       "invalid length 1, expected a tuple of size 2"},
      {"unavailable of three", R"({"unavailable":{"processes":["partial",null,null]}})",
       "trailing characters"},
      {"unavailable not an array", R"({"unavailable":{"processes":"partial"}})",
       "invalid type: string \"partial\", expected a tuple of size 2"},
      {"unavailable status unknown", R"({"unavailable":{"processes":["gone",null]}})",
       "unknown variant `gone`, expected one of `complete`, `partial`, `unavailable`, "
       "`permission_denied`"},
      {"servers not an array", R"({"known_dns_servers":{"en0|":"1.1.1.1"}})",
       "invalid type: string \"1.1.1.1\", expected a sequence"},
      {"server not an address", R"({"known_dns_servers":{"en0|":["dns.example"]}})",
       "invalid IP address syntax"},
      {"stored inventory without time",
       R"({"inventories":{"processes":{"inventory":["complete",null,["processes",[]]]}}})",
       "missing field `observed_at_unix_ms`"},
      {"stored inventory of one value", R"({"inventories":{"processes":[1]}})",
       "invalid length 1, expected struct StoredInventory with 2 elements"},
      {"inventory without status",
       R"({"inventories":{"processes":[1,{"data":{"type":"processes","value":[]}}]}})",
       "missing field `status`"},
      {"inventory without status and data", R"({"inventories":{"processes":[1,{}]}})",
       "missing field `status`"},
      {"rejected items null",
       R"({"inventories":{"processes":[1,{"status":"complete","data":["processes",[]],"rejected_items":null}]}})",
       "invalid type: null, expected u32"},
      {"inventory of two values", R"({"inventories":{"processes":[1,["complete",null]]}})",
       "invalid length 2, expected struct HostInventory with 4 elements"},
      {"inventory of five values",
       R"({"inventories":{"processes":[1,["complete",null,["processes",[]],0,0]]}})",
       "trailing characters"},
      {"finding of an empty object", R"({"findings":[[{},1,2]]})", "missing field `id`"},
      {"a second record after the first", R"({"findings":[]},{"findings":[]})",
       "trailing characters"},
      {"record of five values", R"([{},{},{},[],1])", "trailing characters"},
  };
  expect_reads<HostState>(cases);
  // The observation times are missing as well, but the nested finding is read as soon as its key
  // is met, so its own missing `id` is reported first.
  EXPECT_EQ(testing::read_error<HostFindingRecord>(R"({"finding":{}})"), "missing field `id`");
  EXPECT_EQ(testing::read_error<HostFindingRecord>(R"([])"),
            "invalid length 0, expected struct HostFindingRecord with 3 elements");
}

// One bad host finding rejects the whole stored state, and the error names the member.
TEST(HostStateTest, OneBadFindingRejectsTheWholeState) {
  // The edits below match exact fragments of this file, so its spacing, member order and values
  // must stay as the rows spell them.
  const std::string state = testdata("host_state.json");
  // The unedited text has to read first; otherwise the failures below could not be put down to the
  // single edit of each row.
  ASSERT_TRUE(HostState::from_json(state).ok());
  // Each row replaces `from` with `to`, and an empty `to` removes a member. A neighbouring comma
  // goes with it, trailing for `confidence` and leading for the last member of the record, so the
  // text remains valid JSON and fails for the missing member rather than for syntax. The evidence
  // row includes `"confidence"` to anchor the match at the end of the evidence list.
  const struct {
    const char* name;
    const char* from;
    const char* to;
    const char* error;
  } rows[] = {
      {"finding without confidence", R"("confidence":0.9,)", "", "missing field `confidence`"},
      {"finding without rule", R"("rule_id":"PERSIST-LAUNCHD-001",)", "",
       "missing field `rule_id`"},
      {"evidence without source", R"(,"source":"host_inventory"}],"confidence")",
       R"(}],"confidence")", "missing field `source`"},
      {"record without last observation", R"(,"last_observed_unix_ms":1765800900000)", "",
       "missing field `last_observed_unix_ms`"},
      {"severity misspelt", R"("severity":"medium")", R"("severity":"moderate")",
       "unknown variant `moderate`, expected one of `low`, `medium`, `high`, `critical`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Result<HostState> read = HostState::from_json(replace_once(state, row.from, row.to));
    ASSERT_FALSE(read.ok());
    // The position is stripped because it shifts with the length of each edit and of the stored
    // file.
    EXPECT_EQ(testing::without_position(read.error().message), row.error);
    EXPECT_EQ(read.error().code, records::kReadErrorCode);
  }
}

// Different spellings of one payload must all give the same value, whether the payload is read
// directly, held until `type` arrives, or taken from the array form.
TEST(HostInventoryDataTest, MembersInAnyOrder) {
  const HostInventoryData expected{std::vector<SecurityControl>{
      {SecurityControlKind::kGatekeeper, SecurityControlState::kDisabled}}};
  const std::string value = R"([{"kind":"gatekeeper","state":"disabled"}])";
  // In the third text the unknown member `y` contains a `type` of its own. It has to be skipped
  // whole: taking that 2 for the section would fail the read, and counting it would make the real
  // `type` a duplicate.
  for (const std::string& text : {
           R"({"type":"security_posture","value":)" + value + "}",
           R"({"value":)" + value + R"(,"type":"security_posture"})",
           R"({"x":1,"value":)" + value + R"(,"y":{"type":2},"type":"security_posture","z":[]})",
           R"({"type":{"security_posture":null},"value":)" + value + "}",
           R"(["security_posture",)" + value + "]",
           // A held payload converts enumerations with their looser rules.
           std::string(R"({"value":[{"kind":{"gatekeeper":{}},"state":"disabled"}],)"
                       R"("type":"security_posture"})"),
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_ok<HostInventoryData>(text), expected);
  }
  // Runs through sections 0 to 8, the nine alternatives of the variant. The bound is written out,
  // so a tenth section is not covered until it is raised.
  for (size_t section = 0; section < 9; ++section) {
    const HostInventoryData empty =
        HostInventoryData::empty(static_cast<InventorySection>(section));
    // Checks that `empty` and `section()` are inverse, which fails if an emplaced index and its
    // enumerator drift apart.
    EXPECT_EQ(static_cast<size_t>(empty.section()), section);
    // An empty payload still writes its `value`, as `[]` or as an object with default members;
    // without it the text could not be read back, since a missing `value` is an error.
    const std::string text = write(empty);
    EXPECT_EQ(read_ok<HostInventoryData>(text), empty) << text;
  }
}

// Exercises the failure paths of the hand-written payload reader in both the object and the array
// form.
TEST(HostInventoryDataTest, Rejections) {
  const std::string tagged = "adjacently tagged enum HostInventoryData";
  // The duplicate rows repeat a member before and after the pair is complete, so both flags must
  // outlast the conversion of a held payload. The `agent` rows expect the same message whether the
  // item is read directly or from the buffer. `{"gatekeeper":{}}` is refused here with `type`
  // first, although the same spelling is accepted from a held payload. The last row fails while
  // `value` is being buffered, before any section is known.
  const ReadCase cases[] = {
      {"type twice", R"({"type":"processes","type":"processes","value":[]})",
       "duplicate field `type`"},
      {"value twice", R"({"value":[],"value":[],"type":"processes"})", "duplicate field `value`"},
      {"value again after both", R"({"type":"processes","value":[],"value":[]})",
       "duplicate field `value`"},
      {"type again after both", R"({"value":[],"type":"processes","type":"processes"})",
       "duplicate field `type`"},
      {"only type", R"({"type":"device_management"})", "missing field `value`"},
      {"only value", R"({"value":[]})", "missing field `type`"},
      {"empty object", R"({})", "missing field `type`"},
      {"section in capitals", R"({"type":"PROCESSES","value":[]})",
       std::string("unknown variant `PROCESSES`, expected ") + kSections},
      {"type object with value 1", R"({"type":{"processes":1},"value":[]})",
       "invalid type: integer `1`, expected unit"},
      {"a string", R"("processes")", "invalid type: string \"processes\", expected " + tagged},
      {"null", "null", "invalid type: null, expected " + tagged},
      {"array of one", R"(["processes"])", "invalid length 1, expected " + tagged},
      {"empty array", R"([])", "invalid length 0, expected " + tagged},
      {"array of three", R"(["processes",[],1])", "trailing characters"},
      {"object form name in array form", R"([{"processes":null},[]])",
       "invalid type: map, expected variant identifier"},
      // The array is the array form of one configuration, whose first value is a text.
      {"configuration inside an array",
       R"({"type":"network_configuration","value":[{"dns_servers":[],"proxy_auto_config_enabled":true}]})",
       "invalid type: map, expected a string"},
      {"list payload as object", R"({"type":"processes","value":{}})",
       "invalid type: map, expected a sequence"},
      {"bad item read directly", R"({"type":"launch_items","value":[{"kind":"agent"}]})",
       "unknown variant `agent`, expected one of `user_agent`, `global_agent`, `daemon`, "
       "`login_item`"},
      {"bad item held", R"({"value":[{"kind":"agent"}],"type":"launch_items"})",
       "unknown variant `agent`, expected one of `user_agent`, `global_agent`, `daemon`, "
       "`login_item`"},
      {"held item missing a member", R"({"value":[{"kind":"daemon"}],"type":"launch_items"})",
       "missing field `identifier`"},
      {"direct enumeration with empty object",
       R"({"type":"security_posture","value":[{"kind":{"gatekeeper":{}},"state":"enabled"}]})",
       "invalid type: map, expected unit"},
      {"held value broken", R"({"value":[tru],"type":"processes"})", "expected ident"},
  };
  expect_reads<HostInventoryData>(cases);
}

}  // namespace
}  // namespace velk::core
