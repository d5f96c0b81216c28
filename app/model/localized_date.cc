#include "app/model/localized_date.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "app/model/localization.h"

namespace velk::app {
namespace {

// The pattern skeletons of each style: the locale chooses order, separators and words.
std::string_view dateSkeleton(DateStyle style) {
  switch (style) {
    case DateStyle::kOmitted:
      return "";
    case DateStyle::kNumeric:
      return "yMd";
    case DateStyle::kAbbreviated:
      return "yMMMd";
    case DateStyle::kLong:
      return "yMMMMd";
    case DateStyle::kComplete:
      return "yMMMMEEEEd";
  }
  return "";
}

std::string_view timeSkeleton(TimeStyle style) {
  switch (style) {
    case TimeStyle::kOmitted:
      return "";
    case TimeStyle::kShortened:
      return "jm";
    case TimeStyle::kStandard:
      return "jms";
    case TimeStyle::kComplete:
      return "jmszzzz";
  }
  return "";
}

// Building a pattern generator and a formatter loads the locale's calendar data, far dearer
// than formatting; lists format thousands of dates per refresh. So each thread keeps one
// formatter per language and style, reused for every date in it.
icu::SimpleDateFormat* cachedFormatter(UILanguage language, const std::string& skeleton) {
  struct Key {
    UILanguage language;
    std::string skeleton;
    bool operator<(const Key& other) const {
      return std::tie(language, skeleton) < std::tie(other.language, other.skeleton);
    }
  };
  thread_local std::map<Key, std::unique_ptr<icu::SimpleDateFormat>> formatters;
  Key key{language, skeleton};
  if (auto found = formatters.find(key); found != formatters.end()) return found->second.get();

  const icu::Locale locale =
      language == UILanguage::kEnglish ? icu::Locale("en") : icu::Locale("zh_Hans");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !generator) return nullptr;
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return nullptr;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return formatters.emplace(std::move(key), std::move(formatter)).first->second.get();
}

}  // namespace

std::string localizedText(Date date, DateStyle date_style, TimeStyle time_style) {
  const std::string skeleton =
      std::string(dateSkeleton(date_style)) + std::string(timeSkeleton(time_style));
  if (skeleton.empty()) return "";
  const double millis = date.secondsSince1970 * 1000.0;
  if (!std::isfinite(millis)) return "";

  icu::SimpleDateFormat* formatter = cachedFormatter(currentLanguage(), skeleton);
  if (!formatter) return "";
  // The host zone is looked up on each call (ICU's default zone is fixed at first use) and
  // handed to the formatter only when it changed.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (zone && *zone != formatter->getTimeZone()) formatter->adoptTimeZone(zone.release());
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velk::app
