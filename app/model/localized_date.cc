#include "app/model/localized_date.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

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

}  // namespace

std::string localizedText(Date date, DateStyle date_style, TimeStyle time_style) {
  const std::string skeleton =
      std::string(dateSkeleton(date_style)) + std::string(timeSkeleton(time_style));
  if (skeleton.empty()) return "";
  const double millis = date.secondsSince1970 * 1000.0;
  if (!std::isfinite(millis)) return "";

  const icu::Locale locale =
      currentLanguage() == UILanguage::kEnglish ? icu::Locale("en") : icu::Locale("zh_Hans");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !generator) return "";
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return "";
  icu::SimpleDateFormat formatter(pattern, locale, status);
  if (U_FAILURE(status)) return "";
  // The host zone is looked up on each call; ICU's default zone is fixed at first use.
  formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString text;
  formatter.format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velk::app
