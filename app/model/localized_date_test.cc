/*
 * Checks how one fixed instant is written in both languages, in two time zones and in several
 * styles. The result depends on two process-wide settings, the language in force and the TZ
 * variable, so the tests pin both with scoped objects before formatting.
 */
#include "app/model/localized_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

// Points the process time zone somewhere for one test and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not reach its zone data.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// 2023-11-14 22:13:20 UTC.
constexpr Date kInstant{1700000000.0};

TEST(LocalizedDate, WritesInTheLanguageInForce) {
  ScopedTimeZone utc("UTC");
  {
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(localizedText(kInstant, DateStyle::kLong, TimeStyle::kOmitted), "November 14, 2023");
  }
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(localizedText(kInstant, DateStyle::kLong, TimeStyle::kOmitted), "2023年11月14日");
    EXPECT_EQ(localizedText(kInstant, DateStyle::kNumeric, TimeStyle::kOmitted), "2023/11/14");
  }
}

TEST(LocalizedDate, FollowsTheCurrentTimeZone) {
  // Both calls share a language and a skeleton, so the second reuses the thread's cached formatter
  // and passes only if the new zone is handed to it.
  ScopedLanguage english(UILanguage::kEnglish);
  {
    ScopedTimeZone utc("UTC");
    EXPECT_EQ(localizedText(kInstant, DateStyle::kLong, TimeStyle::kOmitted), "November 14, 2023");
  }
  {
    // Already the next morning in Shanghai.
    ScopedTimeZone shanghai("Asia/Shanghai");
    EXPECT_EQ(localizedText(kInstant, DateStyle::kLong, TimeStyle::kOmitted), "November 15, 2023");
  }
}

TEST(LocalizedDate, StylesAndOddValues) {
  ScopedTimeZone utc("UTC");
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(localizedText(kInstant, DateStyle::kOmitted, TimeStyle::kOmitted), "");
  const std::string time_only = localizedText(kInstant, DateStyle::kOmitted, TimeStyle::kShortened);
  // Matches the digits alone, because the kind of space before the day period differs between ICU
  // releases.
  EXPECT_NE(time_only.find("10:13"), std::string::npos) << time_only;
  EXPECT_EQ(time_only.find("2023"), std::string::npos) << time_only;
  const std::string both = localizedText(kInstant, DateStyle::kComplete, TimeStyle::kStandard);
  EXPECT_NE(both.find("Tuesday"), std::string::npos) << both;
  EXPECT_NE(both.find("10:13:20"), std::string::npos) << both;
  EXPECT_EQ(localizedText(kInstant, DateStyle::kNumeric, TimeStyle::kOmitted), "11/14/2023");
  EXPECT_EQ(localizedText(Date{std::numeric_limits<double>::infinity()}, DateStyle::kLong,
                          TimeStyle::kOmitted),
            "");
}

}  // namespace
}  // namespace velk::app
