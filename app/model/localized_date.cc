#include "app/model/localized_date.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "app/model/localization.h"

namespace velk::app {
namespace {

icu::DateFormat::EStyle icuDateStyle(DateStyle style) {
  switch (style) {
    case DateStyle::kOmitted:
      return icu::DateFormat::kNone;
    case DateStyle::kNumeric:
      return icu::DateFormat::kShort;
    case DateStyle::kAbbreviated:
      return icu::DateFormat::kMedium;
    case DateStyle::kLong:
      return icu::DateFormat::kLong;
    case DateStyle::kComplete:
      return icu::DateFormat::kFull;
  }
  return icu::DateFormat::kNone;
}

icu::DateFormat::EStyle icuTimeStyle(TimeStyle style) {
  switch (style) {
    case TimeStyle::kOmitted:
      return icu::DateFormat::kNone;
    case TimeStyle::kShortened:
      return icu::DateFormat::kShort;
    case TimeStyle::kStandard:
      return icu::DateFormat::kMedium;
    case TimeStyle::kComplete:
      return icu::DateFormat::kFull;
  }
  return icu::DateFormat::kNone;
}

}  // namespace

std::string localizedText(Date date, DateStyle date_style, TimeStyle time_style) {
  if (date_style == DateStyle::kOmitted && time_style == TimeStyle::kOmitted) return "";
  const double millis = date.secondsSince1970 * 1000.0;
  if (!std::isfinite(millis)) return "";

  const icu::Locale locale =
      currentLanguage() == UILanguage::kEnglish ? icu::Locale("en") : icu::Locale("zh_Hans");
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
      icuDateStyle(date_style), icuTimeStyle(time_style), locale));
  if (!formatter) return "";
  // The host zone is looked up on each call; ICU's default zone is fixed at first use.
  formatter->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velk::app
