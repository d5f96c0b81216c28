/*
 * Tests the reading of job dictionaries, once from XML text through read_xml_plist and otherwise
 * from dictionaries built in place. Whole records are compared with ==, so a field that changes
 * unexpectedly fails a test just as a wrong value does.
 */
#include "platform/parsers/launch_item.h"

#include <gtest/gtest.h>

#include "platform/bundle/xml_plist.h"

namespace velk::platform {
namespace {

// These helpers keep the table rows short and fix the type handed to PlistValue, so that a plain 3
// arrives as an int64_t.
PlistValue text(const char* s) { return PlistValue{std::string(s)}; }
PlistValue integer(int64_t v) { return PlistValue{v}; }
PlistValue boolean(bool v) { return PlistValue{v}; }

TEST(LaunchItemDefinitionTest, ReadsAFullJobDefinitionFile) {
  // The label has blanks around it to show trimming, and the path comes from the first argument
  // because there is no Program key. KeepAlive is a dictionary whose one condition is false; it
  // still counts as kept alive because only emptiness matters.
  const char* job = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string> com.example.agent </string>
  <key>ProgramArguments</key>
  <array><string>/usr/local/bin/agent</string><string>--daemon</string></array>
  <key>RunAtLoad</key><true/>
  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>
  <key>StartInterval</key><integer>3600</integer>
  <key>StartCalendarInterval</key><dict><key>Hour</key><integer>3</integer></dict>
</dict>
</plist>)";
  auto plist = read_xml_plist(job);
  // Stops the test here if the XML was not read, since the lines below dereference the result.
  ASSERT_TRUE(plist && plist->as_dict());
  // The values follow the member order of LaunchItemDefinition: label, path, run_at_load,
  // keep_alive, disabled, interval, calendar. Swapping two of the bool members there would still
  // compile but change what this expects.
  LaunchItemDefinition expected{
      "com.example.agent", "/usr/local/bin/agent", true, true, false, 3600u, true};
  EXPECT_EQ(LaunchItemDefinition::from_plist(*plist->as_dict()), expected);
}

TEST(LaunchItemDefinitionTest, EmptyDictionaryGivesDefaults) {
  EXPECT_EQ(LaunchItemDefinition::from_plist({}), LaunchItemDefinition{});
}

TEST(LaunchItemDefinitionTest, FieldRulesTable) {
  struct Case {
    const char* name;
    PlistDict plist;
    LaunchItemDefinition expected;
  };
  // Expected wherever a value is rejected: no trace of it may remain in the record.
  LaunchItemDefinition none;
  // Starts from the defaults and applies one change, so a row states only the fields that should
  // differ.
  auto with = [](auto change) {
    LaunchItemDefinition d;
    change(d);
    return d;
  };
  const Case cases[] = {
      {"blank label", {{"Label", text("   ")}}, none},
      {"label not a text", {{"Label", integer(3)}}, none},
      {"blank Program falls back to ProgramArguments",
       {{"Program", text("  ")},
        {"ProgramArguments", PlistValue{PlistArray{text(" /bin/tool "), text("x")}}}},
       with([](auto& d) { d.program_path = "/bin/tool"; })},
      {"Program wins over ProgramArguments",
       {{"Program", text("/bin/a")}, {"ProgramArguments", PlistValue{PlistArray{text("/bin/b")}}}},
       with([](auto& d) { d.program_path = "/bin/a"; })},
      {"empty ProgramArguments", {{"ProgramArguments", PlistValue{PlistArray{}}}}, none},
      {"first argument not a text",
       {{"ProgramArguments", PlistValue{PlistArray{integer(1), text("/bin/b")}}}},
       none},
      {"first argument blank",
       {{"ProgramArguments", PlistValue{PlistArray{text(""), text("/bin/b")}}}},
       none},
      {"ProgramArguments not an array", {{"ProgramArguments", text("/bin/b")}}, none},
      {"KeepAlive true", {{"KeepAlive", boolean(true)}}, with([](auto& d) {
         d.keep_alive = true;
       })},
      {"KeepAlive empty dictionary", {{"KeepAlive", PlistValue{PlistDict{}}}}, none},
      {"KeepAlive non-empty dictionary",
       {{"KeepAlive", PlistValue{PlistDict{{"NetworkState", boolean(true)}}}}},
       with([](auto& d) { d.keep_alive = true; })},
      {"KeepAlive as text", {{"KeepAlive", text("true")}}, none},
      {"StartInterval 0", {{"StartInterval", integer(0)}}, none},
      {"StartInterval negative", {{"StartInterval", integer(-5)}}, none},
      {"StartInterval 1", {{"StartInterval", integer(1)}}, with([](auto& d) {
         // One is the smallest interval accepted; the rows with 0 and -5 leave the field unset.
         d.start_interval_seconds = 1u;
       })},
      {"StartInterval capped", {{"StartInterval", integer(5000000000)}}, with([](auto& d) {
         // 5000000000 is above the uint32_t maximum. A plain cast would give 705032704, a
         // believable but wrong interval.
         d.start_interval_seconds = 4294967295u;
       })},
      {"StartInterval as text", {{"StartInterval", text("60")}}, none},
      {"RunAtLoad and Disabled",
       {{"RunAtLoad", boolean(true)}, {"Disabled", boolean(true)}},
       with([](auto& d) {
         d.run_at_load = true;
         d.disabled = true;
       })},
      {"RunAtLoad as integer", {{"RunAtLoad", integer(1)}}, none},
      {"StartCalendarInterval empty array",
       {{"StartCalendarInterval", PlistValue{PlistArray{}}}},
       with([](auto& d) { d.has_calendar_schedule = true; })},
      {"StartCalendarInterval of any type",
       {{"StartCalendarInterval", boolean(false)}},
       with([](auto& d) { d.has_calendar_schedule = true; })},
  };
  for (const auto& c : cases) {
    // The row's name is printed on failure, as the loop gives no other hint of which rule broke.
    EXPECT_EQ(LaunchItemDefinition::from_plist(c.plist), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velk::platform
