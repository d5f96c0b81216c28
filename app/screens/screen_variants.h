#pragma once

// Plain presentations as the maps and lists QML binds to.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <string_view>
#include <utility>

#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/screens/collection_setup_checklist.h"
#include "app/screens/connections.h"
#include "app/screens/decisions.h"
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
// {text, icon, color} of an enforcement line.
QVariantMap statusVariant(const EnforcementStatusPresentation& status);
// {id, name, title, path, line} of an approved behaviour.
QVariantMap approvalRow(const TrustedBehavior& behavior);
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
