#pragma once

// Plain presentations as the maps and lists QML binds to.

#include <QtQml/qqmlregistration.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <string_view>
#include <utility>

#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/screens/applications/decisions.h"
#include "app/screens/connections/connections.h"
#include "app/screens/rules_overview/collection_setup_checklist.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// {light, dark} as "#rrggbb", for a colour that is not a palette role.
QVariantMap swatchVariant(const ui::VelkSwatch& swatch);
inline QString iconName(ui::VelkIcon icon) { return qs(ui::rawValue(icon)); }
inline QString roleVariant(ui::PaletteRole role) { return qs(ui::roleName(role)); }
QVariantList keyValueRows(const std::vector<KeyValueRow>& rows);
QVariantMap emptyStateVariant(const EmptyStateTexts& texts);
QString localized(std::string_view chinese);
// A row of the built-in text table found by how it begins and ends: the rows that name the
// location provider carry the build's provider setting in the middle.
QString tableText(std::string_view prefix, std::string_view suffix);
// An enforcement line: its text, icon name and palette role name; with no line yet, nothing
// in the secondary colour.
class StatusLine {
  Q_GADGET
  QML_VALUE_TYPE(statusLine)
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString color MEMBER color)

 public:
  QString text;
  QString icon;
  QString color = QStringLiteral("secondaryText");
  bool operator==(const StatusLine&) const = default;
};
StatusLine statusVariant(const EnforcementStatusPresentation& status);

// An empty list's place: its icon name, title and detail.
class EmptyStateView {
  Q_GADGET
  QML_VALUE_TYPE(emptyStateView)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString detail MEMBER detail)

 public:
  QString icon;
  QString title;
  QString detail;
  bool operator==(const EmptyStateView&) const = default;
};

// {id, name, title, path, line} of an approved behaviour.
QVariantMap approvalRow(const TrustedBehavior& behavior);
// The fields of an approval row, and of a flow row (the design system's flow row and the
// flow's id), each with or without the divider that follows it.
QList<QByteArray> approvalRowFields(bool divider);
QList<QByteArray> flowRowFields(bool divider);
// The flow with this id (text form); null for none or a malformed id.
const NetworkFlow* flowWithID(const std::vector<NetworkFlow>& flows, const QString& id);
// The name QML uses for a step's action ("" for none).
QString stepActionName(SetupStepAction action);

// Stores a property's new value and emits its change signal only when the value differs, so
// QML re-evaluates just the bindings that read what changed.
template <class Owner, class T>
void assignAndNotify(Owner* owner, T& field, T value, void (Owner::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  (owner->*changed)();
}

}  // namespace velk::app::screens
