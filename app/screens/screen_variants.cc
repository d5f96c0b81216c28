#include "app/screens/screen_variants.h"

namespace velk::app::screens {
namespace {

QString hex(uint32_t rgb) { return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QChar('0')); }

}  // namespace

QVariantMap swatchVariant(const ui::VelkSwatch& swatch) {
  return {{"light", hex(swatch.light)}, {"dark", hex(swatch.dark)}};
}

QVariantList keyValueRows(const std::vector<KeyValueRow>& rows) {
  QVariantList list;
  for (const KeyValueRow& row : rows) {
    list.push_back(QVariantMap{
        {"key", qs(row.key)}, {"value", qs(row.value)}, {"monospaced", row.monospaced}});
  }
  return list;
}

QVariantMap emptyStateVariant(const EmptyStateTexts& texts) {
  return {{"title", qs(texts.title)}, {"detail", qs(texts.detail)}};
}

}  // namespace velk::app::screens
