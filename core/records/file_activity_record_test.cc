// Reading and writing the file event and file-to-flow correlation records.

#include "core/records/file_activity_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

// Compares three texts: the stored example, one with the five optional members removed, and one
// with them set to null. The last two must give equal records.
TEST(FileActivityRecordTest, OptionalMembersReadAbsentOrNullAlike) {
  const std::string example = testdata("file_activity_record.json");
  std::string absent = example;
  for (const char* member :
       {R"("process_id":4242,)", R"("destination_path":null,)", R"("file_size":2048,)",
        R"("signing_identifier":"com.example.editor",)", R"("team_identifier":null,)"}) {
    // Each removed piece includes its trailing comma, so the text stays valid JSON after every
    // step.
    absent = replace_once(absent, member, "");
  }
  const FileActivityRecord read = read_ok<FileActivityRecord>(absent);
  EXPECT_FALSE(read.process_id || read.destination_path || read.file_size ||
               read.signing_identifier || read.team_identifier);

  // Only three members need changing, because `destination_path` and `team_identifier` are already
  // null in the example.
  std::string nulls = replace_once(example, R"("process_id":4242)", R"("process_id":null)");
  nulls = replace_once(nulls, R"("file_size":2048)", R"("file_size":null)");
  nulls = replace_once(nulls, R"("signing_identifier":"com.example.editor")",
                       R"("signing_identifier":null)");
  // Equal records show that a reader can't tell absent from null. The comparison of texts after it
  // is exact, so it also fixes member order and the compact spacing.
  EXPECT_EQ(read_ok<FileActivityRecord>(nulls), read);
  // Written back, every absent member is present as null.
  EXPECT_EQ(write(read), nulls);
}

TEST(FileActivityRecordTest, Rejections) {
  const std::string example = testdata("file_activity_record.json");
  // Each case gives a name, a text and the expected error, and an empty error marks a text that
  // must read. The numbers sit at the limits: 4294967296 is one more than a uint32_t holds, and
  // 18446744073709551615 is the largest uint64_t. With thirteen array elements the last boolean is
  // missing, and it has no default.
  const ReadCase cases[] = {
      {"no truncation flag", replace_once(example, R"(,"path_was_truncated":false)", ""),
       "missing field `path_was_truncated`"},
      {"no id and no path",
       replace_once(replace_once(example, R"("path":"/Users/user/Documents/plan.txt",)", ""),
                    R"("id":"0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f708",)", ""),
       "missing field `id`"},
      {"process id above u32", replace_once(example, "4242", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative file size", replace_once(example, "2048", "-2048"),
       "invalid value: integer `-2048`, expected u64"},
      {"largest file size", replace_once(example, "2048", "18446744073709551615"), ""},
      {"boolean as 0",
       replace_once(example, R"("is_platform_binary":false)", R"("is_platform_binary":0)"),
       "invalid type: integer `0`, expected a boolean"},
      {"kind misspelt", replace_once(example, R"("opened_for_read")", R"("write")"),
       "unknown variant `write`, expected one of `opened_for_read`, `opened_for_write`, "
       "`created`, `wrote`, `renamed`, `executed`, `modified`"},
      {"kind with hyphens", replace_once(example, R"("opened_for_read")", R"("opened-for-read")"),
       "unknown variant `opened-for-read`, expected one of `opened_for_read`, "
       "`opened_for_write`, `created`, `wrote`, `renamed`, `executed`, `modified`"},
      {"kind object form", replace_once(example, R"("opened_for_read")", R"({"renamed":null})"),
       ""},
      {"empty paths", replace_once(example, "/Users/user/Documents/plan.txt", ""), ""},
      {"unknown member", replace_once(example, "{", R"({"future":{"a":[1,2]},)"), ""},
      {"array of 13",
       R"(["0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f708",1,"i",null,"wrote","/p",null,null,"exact","/e",null,null,false])",
       "invalid length 13, expected struct FileActivityRecord with 14 elements"},
      {"array of 14",
       R"(["0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f708",1,"i",null,"wrote","/p",null,null,"exact","/e",null,null,false,true])",
       ""},
  };
  expect_reads<FileActivityRecord>(cases);
  // The table above shows only that the object form is accepted. This checks the value too: the
  // example holds `opened_for_read`, so kRenamed can come only from the replaced text.
  EXPECT_EQ(read_ok<FileActivityRecord>(
                replace_once(example, R"("opened_for_read")", R"({"renamed":null})"))
                .event_kind,
            FileEventKind::kRenamed);
}

// A correlation with only the members a stored text must have.
constexpr const char* kMinimalCorrelation =
    R"({"flow_id":"5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c",)"
    R"("file_event_ids":["0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f708","0E8A43B2-7C61-4F0E-B3A9-5D2C14E6F709"],)"
    R"("paths":[],"quality":"inferred","confidence":1,"explanation_key":"k"})";

// Leaves out each member that may be absent and checks what the record holds instead: an empty
// list or no value. The lengths of the lists are not compared, so two event ids with no kinds and
// no paths still read.
TEST(FileFlowCorrelationTest, DefaultsAndListsAsStored) {
  const FileFlowCorrelation correlation = read_ok<FileFlowCorrelation>(kMinimalCorrelation);
  EXPECT_TRUE(correlation.file_event_kinds.empty());  // although two events are listed
  EXPECT_EQ(correlation.file_event_ids.size(), 2u);
  EXPECT_TRUE(correlation.paths.empty());
  EXPECT_FALSE(correlation.earliest_read_unix_ms.has_value());
  EXPECT_FALSE(correlation.process_instance_id.has_value());
  EXPECT_EQ(correlation.confidence, 1.0f);
  // The second id is stored in upper case. Parsing accepts that and formatting gives lower case,
  // so the letter case of the input is not kept.
  EXPECT_EQ(format_uuid(correlation.file_event_ids[1]), "0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f709");
  // The text holds the integer 1, which reads as a float and is written with a fraction. The comma
  // in the searched text ends the number, so a longer one such as 1.05 would not match.
  EXPECT_NE(write(correlation).find(R"("confidence":1.0,)"), std::string::npos);
}

TEST(FileFlowCorrelationTest, Rejections) {
  const std::string minimal = kMinimalCorrelation;
  // Absent and null differ here. `file_event_kinds` may be absent but not null, while
  // `earliest_read_unix_ms` is optional and takes both; `confidence` takes neither. When `paths`
  // and `quality` are both missing, `paths` is reported because it comes first in the field table.
  // An array of eight lacks only the last, defaulted member; an array of five stops before
  // `quality` at position 5, which has no default.
  const ReadCase cases[] = {
      {"kinds null",
       replace_once(minimal, R"("paths":[],)", R"("paths":[],"file_event_kinds":null,)"),
       "invalid type: null, expected a sequence"},
      {"earliest null", replace_once(minimal, "{", R"({"earliest_read_unix_ms":null,)"), ""},
      {"no confidence", replace_once(minimal, R"("confidence":1,)", ""),
       "missing field `confidence`"},
      {"confidence null", replace_once(minimal, R"("confidence":1)", R"("confidence":null)"),
       "invalid type: null, expected f32"},
      {"no paths and no quality",
       replace_once(replace_once(minimal, R"("paths":[],)", ""), R"("quality":"inferred",)", ""),
       "missing field `paths`"},
      {"event id of 35 characters",
       replace_once(minimal, "0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f708",
                    "0e8a43b2-7c61-4f0e-b3a9-5d2c14e6f70"),
       "UUID parsing failed: ..."},
      {"kind misspelt",
       replace_once(minimal, R"("paths":[],)", R"("paths":[],"file_event_kinds":["Wrote"],)"),
       "unknown variant `Wrote`, expected one of `opened_for_read`, `opened_for_write`, "
       "`created`, `wrote`, `renamed`, `executed`, `modified`"},
      {"array of 8", R"(["5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c",[],[],[],null,"exact",0.5,"k"])",
       ""},
      // Position 2 defaults when the array ends after position 1; position 3 is missing.
      {"array of 2", R"(["5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c",[]])",
       "invalid length 3, expected struct FileFlowCorrelation with 9 elements"},
      {"array of 5", R"(["5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c",[],[],[],null])",
       "invalid length 5, expected struct FileFlowCorrelation with 9 elements"},
  };
  expect_reads<FileFlowCorrelation>(cases);
}

// Stored values are kept as read; the writer keeps every confidence a finite number from
// 0 to 1, so what it writes always reads back.
TEST(FileFlowCorrelationTest, ConfidenceBeyondTheRangeReadsButIsWrittenWithinIt) {
  const std::string minimal = kMinimalCorrelation;
  // Reading does not clamp: 1.5 stays 1.5 in the record, and only writing brings it back to 1.
  EXPECT_EQ(read_ok<FileFlowCorrelation>(
                replace_once(minimal, R"("confidence":1)", R"("confidence":1.5)"))
                .confidence,
            1.5f);
  FileFlowCorrelation huge = read_ok<FileFlowCorrelation>(
      replace_once(minimal, R"("confidence":1)", R"("confidence":1e39)"));
  // 1e39 is above the largest float, about 3.4e38. It becomes infinity instead of a read error, so
  // a record in memory can hold a confidence that is not finite.
  EXPECT_TRUE(std::isinf(huge.confidence));

  // The rows take each path through stored_confidence. Infinity and 1.5 drop to 1, NaN and -0.25
  // become 0, and 0.85 passes through. Negative zero is not less than zero, so it passes too and
  // keeps its sign in the text.
  const struct {
    float stored;
    const char* written;
  } rows[] = {
      {std::numeric_limits<float>::infinity(), "1.0"},
      {std::numeric_limits<float>::quiet_NaN(), "0.0"},
      {-0.25f, "0.0"},
      {-0.0f, "-0.0"},
      {0.85f, "0.85"},
      {1.5f, "1.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.written);
    // The one record is reused for every row, and only its confidence changes.
    huge.confidence = row.stored;
    const std::string text = write(huge);
    EXPECT_NE(text.find(std::string(R"("confidence":)") + row.written + ","), std::string::npos)
        << text;
    // JSON has no number for infinity or NaN, and the reader refuses null for this member. Without
    // the clamp, the first two rows could not be read back.
    EXPECT_TRUE(FileFlowCorrelation::from_json(text).ok());
  }
}

}  // namespace
}  // namespace velk::core
