#pragma once

#include <string>

#include "app/model/date.h"

namespace velk::app {

enum class DateStyle { kOmitted, kNumeric, kAbbreviated, kLong, kComplete };
enum class TimeStyle { kOmitted, kShortened, kStandard, kComplete };

// A point in time written for the interface: locale "en" while the language in force is
// English and "zh-Hans" otherwise, the current calendar and time zone (read anew on each
// call, so later changes of the system settings apply). Both styles omitted give "".
std::string localizedText(Date date, DateStyle date_style, TimeStyle time_style);

}  // namespace velk::app
