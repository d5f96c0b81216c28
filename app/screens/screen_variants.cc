/*
 * Turns model values into the strings, maps and lists that QML reads, and finds flows and built-in
 * texts by key. Model text goes through qs(), which reads it as UTF-8, and text that needs
 * translating goes through localize() first. Nothing is kept between calls, so a caller sees a
 * change of state or language only by calling again.
 */
#include "app/screens/screen_variants.h"

#include "app/model/localization.h"
#include "app/model/text_table.h"
#include "app/screens/applications/applications.h"

namespace velk::app::screens {
namespace {

// The mask keeps the low 24 bits and the padding keeps six digits: 0xFF00AB12 gives "#00ab12".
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

QString localized(std::string_view chinese) { return qs(localize(chinese)); }

QString tableText(std::string_view prefix, std::string_view suffix) {
  // The first row in table order that fits both ends wins; the match is on the Chinese text, and
  // only the row found is translated. No match gives an empty string.
  for (const TextPair& pair : textTablePairs()) {
    const std::string_view zh = pair.chinese;
    if (zh.starts_with(prefix) && zh.ends_with(suffix)) return localized(zh);
  }
  return {};
}

StatusLine statusVariant(const EnforcementStatusPresentation& status) {
  return {qs(status.text), iconName(status.icon), roleVariant(status.color)};
}

QVariantMap approvalRow(const TrustedBehavior& behavior) {
  return {{"id", qs(behavior.id())},
          {"name", qs(programNameFromPath(behavior.subject.executablePath))},
          {"title", qs(localize(behavior.ruleTitle))},
          {"path", qs(behavior.subject.executablePath)},
          {"line", qs(approvalLineText(behavior))}};
}

QList<QByteArray> approvalRowFields(bool divider) {
  QList<QByteArray> fields{"id", "name", "title", "path", "line"};
  // approvalRow() sets no "divider", so a caller that asks for this field has to add the value
  // itself.
  if (divider) fields.push_back("divider");
  return fields;
}

QList<QByteArray> flowRowFields(bool divider) {
  QList<QByteArray> fields{"direction", "program",           "destination", "address", "context",
                           "location",  "transportAndState", "bytes",       "time",    "id"};
  if (divider) fields.push_back("divider");
  return fields;
}

const NetworkFlow* flowWithID(const std::vector<NetworkFlow>& flows, const QString& id) {
  // Comparing parsed values rather than text makes a malformed id end here, with the same null as
  // an unknown one.
  const std::optional<Uuid> uuid = parseUuid(id.toStdString());
  if (!uuid) return nullptr;
  for (const NetworkFlow& flow : flows) {
    // The pointer leads into the caller's vector and is good only while that vector stays
    // unchanged.
    if (flow.id == *uuid) return &flow;
  }
  return nullptr;
}

QString stepActionName(SetupStepAction action) {
  switch (action) {
    case SetupStepAction::kNone:
      return {};
    case SetupStepAction::kShowInFileBrowser:
      return QStringLiteral("showInFileBrowser");
    case SetupStepAction::kCopyStartCommand:
      return QStringLiteral("copyStartCommand");
  }
  return {};
}

}  // namespace velk::app::screens
