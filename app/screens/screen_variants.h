#pragma once

// Plain presentations as the maps and lists QML binds to.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <string_view>

#include "app/screens/connections.h"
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

}  // namespace velk::app::screens
