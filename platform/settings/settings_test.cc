/*
 * Runs Settings against real files in a temporary folder: values written by one object and read by
 * another, typed reads, removal, observers, and files with foreign or oversized content. Each test
 * gets its own folder, and most reach the file format only through the public methods. The tests
 * of foreign content write the file first and open it afterwards, since it is parsed on opening.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

namespace velk::platform {
namespace {
namespace fs = std::filesystem;

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and other tests out of this folder.
    dir_ =
        fs::temp_directory_path() / ("velk-settings-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left. The folder is not
    // made again here, so a test that writes no file first also has Settings create the parents.
    fs::remove_all(dir_);
    file_ = dir_ / "config" / "velk" / "velk.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_file(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(SettingsTest, ValuesKeepTheirTypeAcrossRestarts) {
  // The values sit at the edges of each type: both ends of the 64-bit range, which a double could
  // not hold exactly, text outside ASCII, a key with a slash, and a date whose 123 ms would be
  // lost if only seconds were kept.
  const std::pair<std::string, SettingValue> values[] = {
      {"collectionPausedByUser", true},
      {"ipLocationAutoUpdate", false},
      {"databaseLimitMB", int64_t{200}},
      {"big", std::numeric_limits<int64_t>::max()},
      {"small", std::numeric_limits<int64_t>::min()},
      {"ratio", 0.1},
      {"alerts.minimumLevel", std::string("high")},
      {"appLanguage", std::string("zh-Hans \xE4\xB8\xAD\xE6\x96\x87")},
      {"a/b", std::string("slash in a key")},
      {"ipLocationLastChecked", SettingDate{1'765'929'600'123}},
  };
  {
    // The block destroys the first object before the file is opened again, standing in for a
    // restart.
    Settings settings(file_);
    for (const auto& [key, value] : values) settings.set(key, value);
  }
  Settings reopened(file_);
  EXPECT_TRUE(reopened.readable());
  for (const auto& [key, value] : values) {
    EXPECT_EQ(reopened.value(key), value) << key;
  }
}

TEST_F(SettingsTest, TypedReadsRefuseOtherTypes) {
  Settings settings(file_);
  // Text that looks like a Boolean must stay text.
  settings.set("flag", std::string("true"));
  settings.set("limit", int64_t{50});
  settings.set("when", SettingDate{5});
  EXPECT_EQ(settings.boolean("flag"), std::nullopt);
  EXPECT_EQ(settings.text("flag"), "true");
  EXPECT_EQ(settings.text("limit"), std::nullopt);
  // No widening either: the integer 50 is not handed out as 50.0.
  EXPECT_EQ(settings.real("limit"), std::nullopt);
  EXPECT_EQ(settings.integer("limit"), 50);
  EXPECT_EQ(settings.integer("when"), std::nullopt);
  EXPECT_EQ(settings.date("when"), SettingDate{5});
  EXPECT_EQ(settings.boolean("missing"), std::nullopt);
  EXPECT_FALSE(settings.contains("missing"));
  EXPECT_TRUE(settings.contains("flag"));
}

TEST_F(SettingsTest, RemoveForgetsTheKey) {
  Settings settings(file_);
  settings.set("k", true);
  settings.remove("k");
  EXPECT_FALSE(settings.contains("k"));
  Settings reopened(file_);
  EXPECT_FALSE(reopened.contains("k"));
}

TEST_F(SettingsTest, ObserversHearEveryChangeUntilTheyStop) {
  Settings settings(file_);
  std::vector<std::string> heard;
  // The observer calls back into the settings, so this would hang if notify ran with the settings
  // mutex held. Its answer also shows that the change is already in place when the observer hears
  // of it.
  auto handle = settings.observe([&](const std::string& key) {
    heard.push_back(key + "=" + (settings.contains(key) ? "set" : "gone"));
  });
  settings.set("alerts.minimumLevel", std::string("low"));
  settings.remove("alerts.minimumLevel");
  // Dropping the handle ends the subscription, so the appLanguage change below must not be heard.
  handle.reset();
  settings.set("appLanguage", std::string("en"));
  EXPECT_EQ(heard,
            (std::vector<std::string>{"alerts.minimumLevel=set", "alerts.minimumLevel=gone"}));
}

TEST_F(SettingsTest, ObserverHandleMayOutliveTheSettings) {
  std::shared_ptr<void> handle;
  {
    Settings settings(file_);
    // The observer list dies with the settings at the end of this block, leaving the handle with
    // an expired weak pointer.
    handle = settings.observe([](const std::string&) {});
  }
  handle.reset();  // must not touch the destroyed settings
  SUCCEED();
}

TEST_F(SettingsTest, FilesNotWrittenByUsAreReadSafely) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    std::optional<SettingValue> value;
  };
  // Two outcomes are kept apart: a document that is not a JSON object makes the file unreadable,
  // while an entry of unknown shape is skipped and the file stays readable. The out-of-range
  // integer has 20 digits, beyond the 19 of the largest 64-bit value, 9223372036854775807.
  const Case cases[] = {
      {"not JSON", "[General]\nk=true\n", false, std::nullopt},
      {"JSON array", "[true]", false, std::nullopt},
      {"empty file", "", true, std::nullopt},
      {"plain number is not one of ours", R"({"k": 5})", true, std::nullopt},
      {"unknown tag", R"({"k": {"colour": "red"}})", true, std::nullopt},
      {"two tags", R"({"k": {"integer": "1", "real": 2}})", true, std::nullopt},
      {"integer out of range", R"({"k": {"integer": "99999999999999999999"}})", true, std::nullopt},
      {"integer", R"({"k": {"integer": "-7"}})", true, SettingValue(int64_t{-7})},
      {"boolean", R"({"k": false})", true, SettingValue(false)},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A file of its own per case: QSettings keeps parsed files in a cache of its own.
    file_ = dir_ / ("case" + std::to_string(index++) + ".json");
    write_file(c.text);
    Settings settings(file_);
    EXPECT_EQ(settings.readable(), c.readable) << c.name;
    EXPECT_EQ(settings.value("k"), c.value) << c.name;
  }
}

TEST_F(SettingsTest, OversizedFileIsRefused) {
  // 2 << 20 is 2 MiB of text against a limit of 1 MiB. The JSON is otherwise valid, so only its
  // size can cause the refusal.
  write_file("{\"k\": \"" + std::string(2 << 20, 'x') + "\"}");
  Settings settings(file_);
  EXPECT_FALSE(settings.readable());
  EXPECT_EQ(settings.value("k"), std::nullopt);
}

}  // namespace
}  // namespace velk::platform
