#include "app/screens/text_search.h"

#include <QLocale>

#include "app/model/localization.h"

namespace velk::app::screens {

std::string groupedInteger(int64_t value) {
  const QLocale locale(
      currentLanguage() == UILanguage::kEnglish ? QLocale::English : QLocale::Chinese,
      currentLanguage() == UILanguage::kEnglish ? QLocale::UnitedStates : QLocale::China);
  return locale.toString(static_cast<qlonglong>(value)).toStdString();
}

SearchText::SearchText(std::string_view text)
    : needle_(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {}

bool SearchText::foundIn(std::string_view field) const {
  if (needle_.isEmpty()) return true;
  return QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()))
      .contains(needle_, Qt::CaseInsensitive);
}

}  // namespace velk::app::screens
