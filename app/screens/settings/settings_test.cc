// The settings screen's texts and choices, in both languages, without a window.

#include "app/screens/settings/settings.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/model/test_language.h"
#include "app/screens/testing/settings_fixtures.h"

namespace velk::app::screens {
namespace {

using Strings = std::vector<std::string>;
using testing::detectionRule;

// Calls the settings screen's text and choice functions directly and compares the results with
// exact strings, enum values or row counts. The interface language is not an argument: a
// ScopedLanguage guard sets it, so a guard has to exist before the text it governs is produced.
// Where numbers or dates are formatted, a QLocale is passed in separately, which lets a test pair
// Chinese words with English digit grouping. Larger sets of inputs are tables walked by a loop,
// and some later tests change one status struct step by step, so their checks depend on the order
// of the assignments above them.
TEST(SettingsAlertsTest, StoredLevelReadsAsMediumUnlessItIsALevel) {
  // The match is exact and case-sensitive: "high" gives kHigh but "HIGH" does not. An absent
  // setting, an empty string and an unknown word such as "severe" all fall back to kMedium.
  const struct {
    std::optional<std::string> stored;
    RiskLevel level;
  } cases[] = {
      {std::nullopt, RiskLevel::kMedium}, {"low", RiskLevel::kLow},     {"high", RiskLevel::kHigh},
      {"critical", RiskLevel::kCritical}, {"HIGH", RiskLevel::kMedium}, {"", RiskLevel::kMedium},
      {"severe", RiskLevel::kMedium},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alertLevelFromStoredSetting(c.stored), c.level) << c.stored.value_or("<none>");
  }
}

TEST(SettingsAlertsTest, LevelLabelsInBothLanguages) {
  const struct {
    RiskLevel level;
    const char* zh;
    const char* en;
  } cases[] = {
      {RiskLevel::kLow, "低及以上", "Low and above"},
      {RiskLevel::kMedium, "中及以上", "Medium and above"},
      {RiskLevel::kHigh, "高及以上", "High and above"},
      {RiskLevel::kCritical, "严重及以上", "Critical and above"},
  };
  for (const auto& c : cases) {
    {
      // The inner braces end the Chinese guard before the English one starts, so the two languages
      // are checked one after the other rather than nested.
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(alertLevelLabel(c.level), c.zh);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(alertLevelLabel(c.level), c.en);
  }
  // begin() and end() come from two separate calls, so alertLevelChoices() has to hand out the
  // same underlying sequence each time. A fresh container per call would give iterators that do
  // not form a range.
  const std::vector<RiskLevel> order(alertLevelChoices().begin(), alertLevelChoices().end());
  // The order is part of the contract: the choices run from the least to the most severe.
  EXPECT_EQ(order, (std::vector<RiskLevel>{RiskLevel::kLow, RiskLevel::kMedium, RiskLevel::kHigh,
                                           RiskLevel::kCritical}));
}

TEST(SettingsAlertsTest, NotificationStatusFollowsThePermission) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // The permission has three states. std::nullopt means it has not been read yet, which is shown
  // in the neutral secondary colour rather than as a problem.
  EXPECT_EQ(notificationStatus(std::nullopt),
            (SettingsLabel{"正在读取系统通知状态", ui::VelkIcon::kMinusCircle,
                           ui::PaletteRole::kSecondaryText}));
  EXPECT_EQ(notificationStatus(true), (SettingsLabel{"系统通知未关闭", ui::VelkIcon::kCheckCircle,
                                                     ui::PaletteRole::kSecondaryText}));
  // The desktop has no permission setting: the Linux words say the service did not answer.
  EXPECT_EQ(notificationStatus(false),
            (SettingsLabel{"桌面通知服务没有应答，只能在窗口内提醒。", ui::VelkIcon::kAlert,
                           ui::PaletteRole::kOrange}));
  // This guard starts while the Chinese one is still alive, and the expectations below rely on the
  // newer guard deciding the language.
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(notificationStatus(std::nullopt).text, "Reading the system notification setting");
  // The braces give the success flag, the cause and an empty detail. Success means the
  // notification was handed to the system, so the text asks the user to look at the banner.
  EXPECT_EQ(testNotificationResultText({true, services::NotificationCause::answered, {}}),
            "The test notification was submitted to the system. Check whether the Velk icon "
            "appears on the left of the banner.");
}

// Each cause that keeps notifications from showing reads the same on the notification line
// and in the test notification's result: one cause, the one the desktop gave, and never a
// permission the desktop does not have.
TEST(SettingsAlertsTest, TheLineAndTheTestNameTheSameCause) {
  using services::NotificationCause;
  ScopedLanguage english(UILanguage::kEnglish);
  const struct {
    NotificationCause cause;
    // The detail is passed for every row but appears only in the text of the `failed` cause. "not
    // connected" is given with noSessionBus and shows up in neither expected sentence, while the
    // D-Bus error name is quoted in parentheses in both.
    std::string detail;
    const char* line;
    const char* test;
  } cases[] = {
      {NotificationCause::noSessionBus, "not connected",
       "This session has no D-Bus session bus, so the desktop's notification service can't be "
       "reached; alerts appear only in the window.",
       "Could not send the test notification: this session has no D-Bus session bus, so the "
       "desktop's notification service can't be reached."},
      {NotificationCause::noService, "",
       "No notification service is running on this desktop, so alerts appear only in the window.",
       "Could not send the test notification: no notification service is running on this "
       "desktop."},
      {NotificationCause::noAnswer, "",
       "The desktop's notification service didn't answer, so alerts appear only in the window.",
       "Could not send the test notification: the desktop's notification service didn't "
       "answer."},
      {NotificationCause::failed, "org.freedesktop.DBus.Error.AccessDenied",
       "The desktop's notification service reported an error "
       "(org.freedesktop.DBus.Error.AccessDenied), so alerts appear only in the window.",
       "Could not send the test notification: the desktop's notification service reported an "
       "error (org.freedesktop.DBus.Error.AccessDenied)."},
  };
  for (const auto& c : cases) {
    // The trace adds the row's expected line to any failure in this iteration, so a failed colour
    // check can still be tied to its cause.
    SCOPED_TRACE(c.line);
    const SettingsLabel line = notificationStatus(false, c.cause, c.detail);
    EXPECT_EQ(line.text, c.line);
    EXPECT_EQ(line.color, ui::PaletteRole::kOrange);
    EXPECT_EQ(testNotificationResultText({false, c.cause, c.detail}), c.test);
    // This searches the table's own expected text. Together with the equality above, it keeps the
    // word from being brought back by changing the wording and the table at once.
    EXPECT_EQ(std::string(c.test).find("permission"), std::string::npos);
  }
}

// The row for earlier file access is inserted before the closing "不记录" row, so it takes index 2
// and moves that row to index 3. No storage report and a stored count of zero both leave the row
// out.
TEST(SettingsRecordedTest, EarlierFileAccessRowOnlyWhileSomeAreStored) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  StorageStatus none;
  StorageStatus one;
  one.fileActivityCount = 1;
  StorageStatus thousands;
  thousands.fileActivityCount = 12345;
  const struct {
    std::optional<StorageStatus> storage;
    size_t rows;
    // With three rows, index 2 is already the closing row; with four, it is the inserted one. This
    // column therefore tells the two layouts apart.
    std::string third;
  } cases[] = {
      {std::nullopt, 3, "不记录"},
      {none, 3, "不记录"},
      {one, 4, "文件访问记录（之前的版本）"},
      {thousands, 4, "文件访问记录（之前的版本）"},
  };
  for (const auto& c : cases) {
    const std::vector<RecordedItem> items = recordedItems(c.storage);
    // A fatal assertion is needed here because the lines below index the vector. With fewer rows
    // than expected, items[2] could read past the end.
    ASSERT_EQ(items.size(), c.rows);
    EXPECT_EQ(items[0].title, "连接记录");
    EXPECT_EQ(items[1].title, "系统统计");
    EXPECT_EQ(items[2].title, c.third);
    EXPECT_TRUE(items[0].recorded);
    EXPECT_EQ(items.back().title, "不记录");
    EXPECT_FALSE(items.back().recorded);
  }
  EXPECT_EQ(recordedItems(one)[2].detail,
            "本机还保存着之前版本记录的 1 "
            "条文件访问，会按保留期限删除，也可以在上方“本地数据与诊断”中清除。当前版本不再采集"
            "文件访问。");
  // The spaces on both sides make this match the whole number, and show that the count is written
  // without grouping here: 12345, not 12,345.
  EXPECT_NE(recordedItems(thousands)[2].detail.find(" 12345 "), std::string::npos);
}

TEST(SettingsLanguageTest, SystemChoiceNamesWhatThePreferredLanguagesGive) {
  const struct {
    // The list is read in order and the first supported language wins. {"fr", "zh-Hans"} skips
    // French and gives Chinese, while {"en-GB", "zh-Hans"} stops at English. A list with no match,
    // or an empty one, gives English. "ZH-TW" shows that case does not matter and that this
    // regional tag also maps to Simplified Chinese.
    Strings preferred;
    UILanguage gives;
    const char* zhLabel;
    const char* enLabel;
  } cases[] = {
      {{"fr", "zh-Hans"},
       UILanguage::kSimplifiedChinese,
       "跟随系统（当前：简体中文）",
       "Follow system (now: 简体中文)"},
      {{"fr"}, UILanguage::kEnglish, "跟随系统（当前：English）", "Follow system (now: English)"},
      {{}, UILanguage::kEnglish, "跟随系统（当前：English）", "Follow system (now: English)"},
      {{"en-GB", "zh-Hans"},
       UILanguage::kEnglish,
       "跟随系统（当前：English）",
       "Follow system (now: English)"},
      {{"ZH-TW"},
       UILanguage::kSimplifiedChinese,
       "跟随系统（当前：简体中文）",
       "Follow system (now: 简体中文)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemInterfaceLanguage(c.preferred), c.gives);
    {
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      // Only the words around the name follow the interface language. The language in parentheses
      // is written in its own name, so the English label still reads "now: 简体中文".
      EXPECT_EQ(languageLabel(AppLanguage::kSystem, c.preferred), c.zhLabel);
      // The two fixed choices carry their own names whatever the interface language or the
      // preferred list, so users can find their language even when they can't read the current
      // one.
      EXPECT_EQ(languageLabel(AppLanguage::kSimplifiedChinese, c.preferred), "简体中文");
      EXPECT_EQ(languageLabel(AppLanguage::kEnglish, c.preferred), "English");
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(languageLabel(AppLanguage::kSystem, c.preferred), c.enLabel);
    EXPECT_EQ(languageLabel(AppLanguage::kSimplifiedChinese, c.preferred), "简体中文");
    EXPECT_EQ(languageLabel(AppLanguage::kEnglish, c.preferred), "English");
  }
}

TEST(SettingsLocationTest, DatabaseStatusVersionAndCheckTexts) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const struct {
    LocationDatabaseStatus kind;
    ui::VelkIcon icon;
    const char* text;
  } states[] = {
      {LocationDatabaseStatus::kOpening, ui::VelkIcon::kMinusCircle, "正在打开"},
      {LocationDatabaseStatus::kAvailable, ui::VelkIcon::kCheckCircle, "已启用"},
      {LocationDatabaseStatus::kMissing, ui::VelkIcon::kMinusCircle,
       "没有 IP 位置数据库，位置和依赖它的规则不可用。可以立即检查更新来下载。"},
      {LocationDatabaseStatus::kFailed, ui::VelkIcon::kAlert, "IP 位置数据库打开失败：bad magic"},
  };
  for (const auto& s : states) {
    // The same error text goes in for each state, but only kFailed shows it. The exact comparison
    // proves that a leftover error would not leak into the other states' texts.
    const SettingsLabel label = locationDatabaseStatus(s.kind, "bad magic");
    EXPECT_EQ(label.text, s.text);
    EXPECT_EQ(label.icon, s.icon);
  }

  EXPECT_EQ(locationVersionText("2026-11", true), "数据版本 2026-11（App 内置）");
  EXPECT_EQ(locationVersionText("2026-12", false), "数据版本 2026-12（已更新）");
  // Without a version there is no line at all, even with the built-in flag set, rather than a
  // label with a blank in it.
  EXPECT_EQ(locationVersionText(std::nullopt, true), std::nullopt);

  // A fixed locale keeps the expected texts independent of the settings of the machine that runs
  // the test.
  const QLocale c_locale(QLocale::C);
  const struct {
    LocationCheckKind kind;
    // kChecking and kUpToDate are given a last-check time to show that they ignore it. kIdle is
    // the state that uses it, and without a time it has nothing to say and returns std::nullopt.
    std::optional<int64_t> last;
    std::optional<std::string> text;
  } checks[] = {
      {LocationCheckKind::kUpdated, std::nullopt, "已更新到 2026-12 的数据"},
      {LocationCheckKind::kFailed, std::nullopt, "更新失败：2026-12"},
      {LocationCheckKind::kChecking, 1, "正在检查更新…"},
      {LocationCheckKind::kUpToDate, 1, "已是最新数据"},
      {LocationCheckKind::kIdle, std::nullopt, std::nullopt},
  };
  for (const auto& c : checks) {
    // The second argument is read according to the kind: kUpdated shows "2026-12" as the data
    // version, while kFailed shows the same string as the reason for the failure.
    EXPECT_EQ(locationUpdateStatusText(c.kind, "2026-12", c.last, c_locale), c.text);
  }
  // The time of the last check follows the system's locale, not the interface language.
  const std::optional<std::string> idle = locationUpdateStatusText(
      LocationCheckKind::kIdle, "", int64_t{1797418000000}, QLocale(QLocale::English));
  // The optional is dereferenced below, so an absent value has to end the test here.
  ASSERT_TRUE(idle);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same prefix test is used throughout the tests below.
  EXPECT_EQ(idle->rfind("上次检查：", 0), 0u) << *idle;
  // A date in Chinese form would contain "年". Its absence shows that the passed English locale
  // formatted the date although the label before it is Chinese.
  EXPECT_EQ(idle->find("年"), std::string::npos) << *idle;

  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(locationVersionText("2026-11", true), "Data from 2026-11 (built in)");
  EXPECT_EQ(locationUpdateStatusText(LocationCheckKind::kUpToDate, "", std::nullopt, c_locale),
            "Data is up to date");
  const std::string note = locationUpdateNote();
  EXPECT_NE(note.find("about 65 MB"), std::string::npos) << note;
  // A remaining "{{" would mean that a placeholder in the text was not replaced by its value.
  EXPECT_EQ(note.find("{{"), std::string::npos) << note;
  const std::string attribution = locationAttributionLabel();
  EXPECT_NE(attribution.find("CC BY 4.0"), std::string::npos) << attribution;
  // The arrow takes three bytes in UTF-8, so the last three bytes of the label are compared, not
  // the last character.
  EXPECT_EQ(attribution.substr(attribution.size() - 3), "↗");
  EXPECT_EQ(locationAttributionUrl().rfind("https://", 0), 0u);
}

TEST(SettingsLocalDataTest, LimitChoicesAndTheirEstimates) {
  // As with the alert levels, the two calls must refer to the same sequence for this range to be
  // valid.
  const std::vector<int64_t> limits(storageLimitChoices().begin(), storageLimitChoices().end());
  EXPECT_EQ(limits, (std::vector<int64_t>{20, 50, 100, 200, 500}));
  for (int64_t value : {20, 50, 100, 200, 500}) EXPECT_TRUE(isOfferedStorageLimit(value));
  // Membership is tested, not a range: 30 and 49 lie between offered values and are still refused.
  // The vector type is spelled out because a bare brace list mixing int and int64_t has no single
  // element type to deduce.
  for (int64_t value :
       std::vector<int64_t>{0, -50, 30, 49, 1000, std::numeric_limits<int64_t>::max()}) {
    EXPECT_FALSE(isOfferedStorageLimit(value)) << value;
  }
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const struct {
    // The estimates fit one steady ratio rounded down to whole thousands: 200 MB gives 91,000, a
    // quarter of that is 22,750, and 50 MB reads 22,000. Only the 50 MB label is marked as the
    // default.
    int64_t megabytes;
    const char* zh;
  } labels[] = {
      {20, "20 MB（约 9,000 条连接）"},     {50, "50 MB（约 22,000 条连接，默认）"},
      {100, "100 MB（约 45,000 条连接）"},  {200, "200 MB（约 91,000 条连接）"},
      {500, "500 MB（约 227,000 条连接）"},
  };
  for (const auto& l : labels) EXPECT_EQ(storageLimitLabel(l.megabytes, english), l.zh);
  // The language guard has a different name here because `english` is already the number locale in
  // this test. The grouping comes from that locale, the words from this guard.
  ScopedLanguage en(UILanguage::kEnglish);
  EXPECT_EQ(storageLimitLabel(50, english), "50 MB (about 22,000 connections, default)");
  EXPECT_EQ(storageLimitLabel(500, english), "500 MB (about 227,000 connections)");
}

TEST(SettingsLocalDataTest, ChoosingALimitAndTheClearingFlow) {
  const struct {
    int64_t chosen, current;
    // Lowering the limit has to be confirmed first, as with 200 to 100. Raising it, or choosing
    // the current value again, takes effect at once.
    LimitChoice choice;
  } limits[] = {
      {20, 50, LimitChoice::kConfirmLower},
      {500, 50, LimitChoice::kSetNow},
      {50, 50, LimitChoice::kSetNow},
      {100, 200, LimitChoice::kConfirmLower},
  };
  for (const auto& l : limits) EXPECT_EQ(limitChoice(l.chosen, l.current), l.choice);

  const struct {
    ClearStep from;
    ClearEvent event;
    ClearStep to;
    // Of these rows, only confirming from kConfirming asks for the data to be cleared. A second
    // kConfirm in kDone does not clear again, so a repeated click has no further effect.
    bool clears;
  } steps[] = {
      {ClearStep::kIdle, ClearEvent::kStart, ClearStep::kConfirming, false},
      {ClearStep::kConfirming, ClearEvent::kCancel, ClearStep::kIdle, false},
      {ClearStep::kConfirming, ClearEvent::kConfirm, ClearStep::kDone, true},
      {ClearStep::kDone, ClearEvent::kAcknowledge, ClearStep::kIdle, false},
      // Events that do not belong to the step change nothing and clear nothing.
      {ClearStep::kIdle, ClearEvent::kConfirm, ClearStep::kIdle, false},
      {ClearStep::kDone, ClearEvent::kConfirm, ClearStep::kDone, false},
      {ClearStep::kDone, ClearEvent::kStart, ClearStep::kDone, false},
      {ClearStep::kConfirming, ClearEvent::kStart, ClearStep::kConfirming, false},
  };
  for (const auto& s : steps) {
    // The flag starts as the opposite of the expected value, so nextClearStep must write it on
    // each call. If it left the flag untouched when nothing is cleared, the rows expecting false
    // would fail.
    bool clears = !s.clears;
    EXPECT_EQ(nextClearStep(s.from, s.event, &clears), s.to);
    EXPECT_EQ(clears, s.clears);
  }
}

TEST(SettingsLocalDataTest, StorageRows) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // Without a storage report only the "not reported" text is expected, with neither warning. Once
  // a report exists, that text disappears and the storage and retention lines take over.
  const StorageRows missing = storageRows(std::nullopt, 50, english);
  EXPECT_EQ(missing.notReported, "本地 Core 尚未报告存储状态。");
  EXPECT_EQ(missing.overLimitWarning, std::nullopt);
  EXPECT_EQ(missing.pruningWarning, std::nullopt);

  StorageStatus storage;
  // This is exactly the limit, which counts 1,048,576 bytes per megabyte: 52,428,800 bytes. The
  // line shows sizes in decimal megabytes, so it reads 52.4 MB against a limit of 50 MB, yet no
  // warning is due.
  storage.databaseBytes = 50ull * 1'048'576;
  storage.flowCount = 12345;
  storage.findingCount = 7;
  // Retention is in seconds; 86,400 of them become the 24 hours in the retention line.
  storage.retention = 86'400;
  StorageRows rows = storageRows(storage, 50, english);
  EXPECT_EQ(rows.notReported, std::nullopt);
  EXPECT_EQ(rows.storageLine, "数据库 52.4 MB / 上限 50 MB · 连接 12,345 条 · 风险发现 7 条");
  EXPECT_EQ(rows.retentionLine.rfind("最多保留最近 24 小时。", 0), 0u) << rows.retentionLine;
  EXPECT_NE(rows.retentionLine.find("保留最近的 50 条相关连接"), std::string::npos);
  EXPECT_EQ(rows.overLimitWarning, std::nullopt);
  EXPECT_EQ(rows.pruningWarning, std::nullopt);
  // One byte more crosses the limit, which shows that the comparison is strict and uses exact
  // bytes, not the rounded figure on screen.
  storage.databaseBytes += 1;
  rows = storageRows(storage, 50, english);
  ASSERT_TRUE(rows.overLimitWarning);
  EXPECT_EQ(rows.overLimitWarning->rfind("数据库文件超过上限。", 0), 0u);

  // A size beyond the signed range is written as the largest one, not as a negative size.
  storage.databaseBytes = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(storageRows(storage, 50, english).storageLine.find("-"), std::string::npos);

  EXPECT_FALSE(databaseOverLimit(20ull * 1'048'576, 20));
  EXPECT_TRUE(databaseOverLimit(20ull * 1'048'576 + 1, 20));
  // The limit in bytes does not fit in 64 bits here. A plain unsigned multiplication would wrap to
  // 2^64 - 1,048,576, which is below the database size, and wrongly report it as over the limit.
  EXPECT_FALSE(
      databaseOverLimit(std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(retentionHours(86'400), 24);
  // Part hours are dropped, not rounded: 5,399 seconds give 1, and 3,599.9 seconds give 0 although
  // they are almost an hour.
  EXPECT_EQ(retentionHours(5'399), 1);
  EXPECT_EQ(retentionHours(3'599.9), 0);
  // NaN counts as zero hours, and a value too large for int64_t is held at its maximum. Both need
  // handling before the conversion, because converting such a double to an integer is undefined in
  // C++.
  EXPECT_EQ(retentionHours(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(retentionHours(1e300), std::numeric_limits<int64_t>::max());
}

TEST(SettingsLocalDataTest, PruningSentence) {
  const QLocale english_locale(QLocale::English, QLocale::UnitedStates);
  StorageStatus storage;
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // A status with nothing evicted gives no sentence at all, rather than one full of zeros.
  EXPECT_EQ(pruningSentence(storage, english_locale), std::nullopt);
  storage.evictedFileActivities = 5;
  // The two counts are not treated alike. The connection count is written even when it is 0, as
  // here, while the file activity part is left out when its count is 0, as in the next case.
  EXPECT_EQ(pruningSentence(storage, english_locale), "因上限已提前删除 0 条连接、5 条文件活动。");
  storage.evictedFlows = 1200;
  storage.evictedFileActivities = 0;
  EXPECT_EQ(pruningSentence(storage, english_locale), "因上限已提前删除 1,200 条连接。");
  storage.oldestFlowAt = Date::fromUnixMilliseconds(1797418000000);
  // The dereference relies on evictedFlows still being 1200 from above; with nothing evicted there
  // would be no value.
  const std::string dated = *pruningSentence(storage, english_locale);
  // The start and the end of the sentence are checked separately, so the formatted date between
  // them is not fixed by the test.
  EXPECT_EQ(dated.rfind("因上限已提前删除 1,200 条连接；现存最早的连接记录于 ", 0), 0u) << dated;
  EXPECT_EQ(dated.substr(dated.size() - std::string("，更早的活动不再可查。").size()),
            "，更早的活动不再可查。");
  ScopedLanguage english(UILanguage::kEnglish);
  // Removing the oldest date also removes the clause about the earliest stored connection, leaving
  // the counts alone.
  storage.oldestFlowAt.reset();
  storage.evictedFileActivities = 3;
  EXPECT_EQ(pruningSentence(storage, english_locale),
            "1,200 connections already deleted for the limit, 3 file activities.");
}

TEST(SettingsLocalDataTest, TheCardsCountsAreGroupedAlike) {
  // The deleted connections are counted in the form of the stored ones beside them.
  const QLocale english_locale(QLocale::English, QLocale::UnitedStates);
  ScopedLanguage english(UILanguage::kEnglish);
  StorageStatus storage;
  storage.databaseBytes = 1'000'000;
  storage.flowCount = 19'002;
  storage.evictedFlows = 1'657'831;
  storage.evictedFileActivities = 12'000;
  const StorageRows rows = storageRows(storage, 50, english_locale);
  EXPECT_NE(rows.storageLine.find("19,002 connections"), std::string::npos) << rows.storageLine;
  // The warning on the card has the same wording that pruningSentence gives, here produced through
  // storageRows with the same locale as the stored count.
  EXPECT_EQ(rows.pruningWarning,
            "1,657,831 connections already deleted for the limit, 12,000 file activities.");
  IngestDiagnostics diagnostics;
  diagnostics.rejectedObservations = 23'456;
  // Only the kind of dropped data with a count above zero is named; the two other counts stay at
  // zero and add no words.
  EXPECT_EQ(diagnosticsRows(diagnostics, english_locale).dropSentence,
            "Dropped this run: 23,456 malformed records; collection continues and this data was "
            "not analyzed.");
}

TEST(SettingsLocalDataTest, DroppedDataRows) {
  const QLocale english_locale(QLocale::English, QLocale::UnitedStates);
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  IngestDiagnostics diagnostics;
  diagnostics.rejections = {{"schema.decode_failed", 2}};
  // Codes alone, with all three counts zero, show the all-clear line and no code list.
  DiagnosticsRows rows = diagnosticsRows(diagnostics, english_locale);
  EXPECT_EQ(rows.allClear, "本次运行没有丢弃格式异常的数据。");
  EXPECT_EQ(rows.codeList, std::nullopt);

  // With the codes cleared, the sentence appears without a code list: the sentence depends on the
  // counts, and the list needs codes as well.
  diagnostics.rejections.clear();
  diagnostics.unreadableStoredRecords = 3;
  rows = diagnosticsRows(diagnostics, english_locale);
  EXPECT_EQ(rows.allClear, std::nullopt);
  EXPECT_EQ(rows.dropSentence,
            "本次运行已丢弃3 条无法读取的已存记录，采集继续进行；这些数据没有参与分析。");
  EXPECT_EQ(rows.codeList, std::nullopt);

  // Three non-zero counts are joined in a fixed order: malformed records, inventory items, then
  // the unreadable stored records, which still hold 3 from the step above.
  diagnostics.rejectedObservations = 4;
  diagnostics.rejectedInventoryItems = 1;
  diagnostics.rejections = {{"schema.decode_failed", 3}, {"flow.invalid_port", 1}};
  diagnostics.lastRejectedAt = Date::fromUnixMilliseconds(1797418000000);
  rows = diagnosticsRows(diagnostics, english_locale);
  // This prefix stops right before the time of the last rejection, and the suffix check below
  // covers the closing bracket, so the formatted time is left open.
  EXPECT_EQ(rows.dropSentence.rfind("本次运行已丢弃4 条格式异常的记录、1 个主机清单条目、3 "
                                    "条无法读取的已存记录，采集继续进行；这些数据没有参与分析（"
                                    "最近一次 ",
                                    0),
            0u)
      << rows.dropSentence;
  EXPECT_EQ(rows.dropSentence.substr(rows.dropSentence.size() - std::string("）。").size()),
            "）。");
  // Codes keep the order in which they are given. The separator follows the interface language: a
  // full-width comma here, a comma and a space in English below.
  EXPECT_EQ(rows.codeList, "schema.decode_failed \u00D7 3，flow.invalid_port \u00D7 1");

  ScopedLanguage english(UILanguage::kEnglish);
  // Without a last rejection time the bracketed part is dropped entirely, so the English sentence
  // can be compared as a whole.
  diagnostics.lastRejectedAt.reset();
  rows = diagnosticsRows(diagnostics, english_locale);
  EXPECT_EQ(rows.dropSentence,
            "Dropped this run: 4 malformed records, 1 host inventory items, 3 unreadable stored "
            "records; collection continues and this data was not analyzed.");
  EXPECT_EQ(rows.codeList, "schema.decode_failed \u00D7 3, flow.invalid_port \u00D7 1");
}

TEST(SettingsAboutTest, VersionRuleCountAndExtensionTexts) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const struct {
    // The build is added in brackets unless it is absent or equal to the version, so "1.2" with
    // "1.2" stays "1.2". A missing version reads as unknown but keeps its build, while hasInfo set
    // to false makes the result unknown whatever the two fields hold.
    std::optional<std::string> version, build;
    bool hasInfo;
    const char* text;
  } versions[] = {
      {"1.2", "34", true, "1.2 (34)"},
      {"1.2", "1.2", true, "1.2"},
      {std::nullopt, "34", true, "未知 (34)"},
      {"1.2", std::nullopt, true, "1.2"},
      {"1.2", "34", false, "未知"},
  };
  for (const auto& v : versions) {
    EXPECT_EQ(appVersionText(v.version, v.build, v.hasInfo), v.text);
  }

  // An empty list means the rules could not be shown, so it reads as unavailable instead of as a
  // count of 0.
  EXPECT_EQ(ruleCountText({}), "规则不可用");
  std::vector<DetectionRule> rules;
  for (int i = 0; i < 24; ++i) rules.push_back(detectionRule("active", DetectionRule::Active{}));
  rules.push_back(detectionRule("off", DetectionRule::Disabled{}));
  // Disabled and skipped rules count towards the total but not as running: 24 active, one disabled
  // and one skipped give 26, of which 24 are running.
  rules.push_back(detectionRule("skipped", DetectionRule::Skipped{{"inbound_flows"}}));
  EXPECT_EQ(ruleCountText(rules), "26 条（运行 24 条）");

  MonitoringStatus running;
  running.kind = MonitoringStatus::Kind::kRunning;
  EXPECT_EQ(extensionStateText(running), "已启用");
  MonitoringStatus stopped;
  stopped.kind = MonitoringStatus::Kind::kStopped;
  // The running state has its own wording here, while the stopped state passes on the status's
  // title. Comparing with title() keeps this test independent of that wording.
  EXPECT_EQ(extensionStateText(stopped), stopped.title());
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(ruleCountText(rules), "26 (24 running)");
  EXPECT_EQ(ruleCountText({}), "Rules unavailable");
}

// Splits at each line feed and keeps empty pieces, so "a\n" gives "a" and "", and an empty text
// gives one empty string. The result therefore has at least one element, which makes back() valid
// on it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // On the last piece, end is npos and end - start is a huge count; substr cuts it to what
    // remains.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

TEST(SettingsAboutTest, DiagnosticsText) {
  DiagnosticsInput input;
  input.version = "1.2 (34)";
  input.system = "Linux 6.1.0-13-amd64";
  input.monitoring.kind = MonitoringStatus::Kind::kRunning;
  input.enforcement = EnforcementState::kNotSynced;
  input.capabilities.networkMetadata = true;
  input.capabilities.applicationAttribution = true;
  input.capabilities.exactByteCounters = true;
  input.capabilities.domainAttribution = true;
  input.capabilities.applicationSignature = true;
  input.capabilities.executablePath = true;
  input.capabilities.inboundFlows = true;
  // This is a reference into `input`, so clearing inventory.deviceManagement further down changes
  // the report without another assignment.
  HostInventoryCoverage& inventory = input.capabilities.hostInventories;
  // Pointers let one loop switch on all the listed inventory flags in place. Together with the
  // capabilities above, this leaves nothing to name as missing, so a single flag turned off later
  // is visible on its own.
  for (bool* kind :
       {&inventory.launchItems, &inventory.applications, &inventory.processes,
        &inventory.listeningSockets, &inventory.processTraffic, &inventory.networkConfiguration,
        &inventory.securityPosture, &inventory.systemExtensions, &inventory.deviceManagement}) {
    *kind = true;
  }
  input.droppedFlowEvents = 12345;

  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // Without a storage report: nine lines, nothing missing, nothing dropped.
  EXPECT_EQ(lines(diagnosticsText(input)),
            (Strings{"Velk 1.2 (34)", "Linux 6.1.0-13-amd64", "采集：" + input.monitoring.title(),
                     "阻断：notSynced", "检测规则：规则不可用", "Core 已停止采集：否",
                     "暂缺的数据：无", "丢弃的数据：无", "App 繁忙时丢弃的连接事件：12,345"}));

  StorageStatus storage;
  storage.databaseBytes = 1234567;
  storage.flowCount = 2345;
  storage.findingCount = 3;
  // The optional receives a copy, so the counts have to be filled in before this assignment.
  input.storage = storage;
  input.storageLimit = 100;
  input.coreStopped = true;
  // The flags are cleared in a different order from the expected text, which lists domain,
  // inbound, then device management. The report uses its own fixed order.
  input.capabilities.inboundFlows = false;
  input.capabilities.domainAttribution = false;
  inventory.deviceManagement = false;
  input.ingest.rejections = {{"a.code", 2}, {"b.code", 1}};
  input.enforcement = EnforcementState::kApplied;
  const std::string full = diagnosticsText(input);
  // The storage report adds a tenth line between the missing and the dropped data. Its byte and
  // connection counts are plain digits, unlike the grouped event count on the last line.
  EXPECT_EQ(lines(full),
            (Strings{"Velk 1.2 (34)", "Linux 6.1.0-13-amd64", "采集：" + input.monitoring.title(),
                     "阻断：applied", "检测规则：规则不可用", "Core 已停止采集：是",
                     "暂缺的数据：域名归属、入站连接、设备管理",
                     "数据库：1234567 字节 / 上限 100 MB，连接 2345 条，发现 3 条",
                     "丢弃的数据：a.code \u00D7 2，b.code \u00D7 1",
                     "App 繁忙时丢弃的连接事件：12,345"}));
  // The text ends without a line feed; otherwise the last element of lines() would be empty.
  EXPECT_NE(full.back(), '\n');

  // The enforcement identifier is the same in both languages; the rest is translated.
  ScopedLanguage english(UILanguage::kEnglish);
  // The expected title is evaluated under the English guard too, so both sides of the comparison
  // use the same language.
  EXPECT_EQ(lines(diagnosticsText(input)),
            (Strings{"Velk 1.2 (34)", "Linux 6.1.0-13-amd64",
                     "Collection: " + input.monitoring.title(), "Blocking: applied",
                     "Detection rules: Rules unavailable", "Core stopped collection: Yes",
                     "Missing data: Domain attribution, Inbound connections, Device management",
                     "Database: 1234567 bytes / limit 100 MB, 2345 connections, 3 findings",
                     "Dropped data: a.code \u00D7 2, b.code \u00D7 1",
                     "Connection events dropped while the app was busy: 12,345"}));
  // This reads the real system the test runs on, so only the start of the line is fixed.
  EXPECT_EQ(systemVersionLine().rfind("Linux", 0), 0u);
}

// The dropped-event count is grouped as the overview's warning groups it, in both languages
// and up to the largest count the model can hold.
TEST(SettingsAboutTest, DiagnosticsGroupsTheDroppedEventCount) {
  struct Case {
    int64_t dropped;
    const char* chinese;
    const char* english;
  };
  // 999 and 1,000 sit on either side of the first separator, and the largest int64_t shows that
  // the count keeps all its digits instead of passing through a less exact type.
  const Case cases[] = {
      {0, "App 繁忙时丢弃的连接事件：0", "Connection events dropped while the app was busy: 0"},
      {999, "App 繁忙时丢弃的连接事件：999",
       "Connection events dropped while the app was busy: 999"},
      {1000, "App 繁忙时丢弃的连接事件：1,000",
       "Connection events dropped while the app was busy: 1,000"},
      {2171598, "App 繁忙时丢弃的连接事件：2,171,598",
       "Connection events dropped while the app was busy: 2,171,598"},
      {std::numeric_limits<int64_t>::max(), "App 繁忙时丢弃的连接事件：9,223,372,036,854,775,807",
       "Connection events dropped while the app was busy: 9,223,372,036,854,775,807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    DiagnosticsInput input;
    input.droppedFlowEvents = c.dropped;
    {
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      // Taking the last element relies on the event count closing the report; a line added after
      // it would break this test.
      EXPECT_EQ(lines(diagnosticsText(input)).back(), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(lines(diagnosticsText(input)).back(), c.english);
  }
}

}  // namespace
}  // namespace velk::app::screens
