#include "app/screens/text_search.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <QLocale>

#include "app/model/localization.h"

namespace velk::app::screens {
namespace {

// The text in Unicode normalization form C, so that canonically equivalent texts ("é" typed
// as one code point or as "e" and a combining accent) compare equal. A text already in that
// form, as nearly every field is, is returned after ICU's quick check without a copy.
QString canonical(QString text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return text;
  const icu::UnicodeString view(false, reinterpret_cast<const UChar*>(text.utf16()),
                                static_cast<int32_t>(text.size()));
  if (nfc->quickCheck(view, status) == UNORM_YES && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc->normalize(view, status);
  if (U_FAILURE(status)) return text;
  return QString(reinterpret_cast<const QChar*>(normalized.getBuffer()), normalized.length());
}

}  // namespace

std::string groupedInteger(int64_t value) {
  const QLocale locale(
      currentLanguage() == UILanguage::kEnglish ? QLocale::English : QLocale::Chinese,
      currentLanguage() == UILanguage::kEnglish ? QLocale::UnitedStates : QLocale::China);
  return locale.toString(static_cast<qlonglong>(value)).toStdString();
}

std::string groupedInteger(uint64_t value, const QLocale& locale) {
  return locale.toString(static_cast<qulonglong>(value)).toStdString();
}

SearchText::SearchText(std::string_view text)
    : needle_(canonical(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {}

bool SearchText::foundIn(std::string_view field) const {
  if (needle_.isEmpty()) return true;
  return canonical(QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())))
      .contains(needle_, Qt::CaseInsensitive);
}

}  // namespace velk::app::screens
