#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/model/network_flow.h"
#include "app/ui/badges.h"
#include "app/ui/flow_row.h"
#include "app/ui/frame.h"

namespace velk::app::ui {

// Plain presentations as the maps QML binds to, for rows of a list model.
QVariantMap toVariant(const FlowDirectionPresentation& direction);
QVariantMap toVariant(const DestinationContextLabelPresentation& label);
QVariantMap toVariant(const FlowRowPresentation& row);

// The values the presenter's invokables return: each a plain value with one property per
// field, every field always there.

// A badge: its text, icon name, swatch name and hover help (empty for none).
class UiBadge {
  Q_GADGET
  QML_VALUE_TYPE(uiBadge)
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString swatch MEMBER swatch)
  Q_PROPERTY(QString help MEMBER help)

 public:
  QString text;
  QString icon;
  QString swatch;
  QString help;
  bool operator==(const UiBadge&) const = default;
};

// A note: text, icon name and size, the gap between them, palette role name, selectable.
class UiNote {
  Q_GADGET
  QML_VALUE_TYPE(uiNote)
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(double iconSize MEMBER iconSize)
  Q_PROPERTY(double spacing MEMBER spacing)
  Q_PROPERTY(QString color MEMBER color)
  Q_PROPERTY(bool selectable MEMBER selectable)

 public:
  QString text;
  QString icon;
  double iconSize = 0;
  double spacing = 0;
  QString color;
  bool selectable = false;
  bool operator==(const UiNote&) const = default;
};

// A direction arrow: icon name and palette role name.
class UiFlowDirection {
  Q_GADGET
  QML_VALUE_TYPE(uiFlowDirection)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString color MEMBER color)

 public:
  QString icon;
  QString color;
  bool operator==(const UiFlowDirection&) const = default;
};

// The collection button: fill swatch name, icon name, hover help, whether the ring shows.
class UiCollectionButton {
  Q_GADGET
  QML_VALUE_TYPE(uiCollectionButton)
  Q_PROPERTY(QString swatch MEMBER swatch)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString help MEMBER help)
  Q_PROPERTY(bool ring MEMBER ring)

 public:
  QString swatch;
  QString icon;
  QString help;
  bool ring = false;
  bool operator==(const UiCollectionButton&) const = default;
};

// A button kind's look: `font` a Theme font name, `medium` its weight, `foreground` "white"
// or a palette role name, `fill` a palette role name, `border` whether it has one.
class UiButtonStyle {
  Q_GADGET
  QML_VALUE_TYPE(uiButtonStyle)
  Q_PROPERTY(QString font MEMBER font)
  Q_PROPERTY(bool medium MEMBER medium)
  Q_PROPERTY(QString foreground MEMBER foreground)
  Q_PROPERTY(QString fill MEMBER fill)
  Q_PROPERTY(bool border MEMBER border)

 public:
  QString font;
  bool medium = false;
  QString foreground;
  QString fill;
  bool border = false;
  bool operator==(const UiButtonStyle&) const = default;
};

// A sidebar section: its key, title and icon name.
class UiSection {
  Q_GADGET
  QML_VALUE_TYPE(uiSection)
  Q_PROPERTY(QString key MEMBER key)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString icon MEMBER icon)

 public:
  QString key;
  QString title;
  QString icon;
  bool operator==(const UiSection&) const = default;
};

UiBadge toUiBadge(const BadgePresentation& badge);
UiNote toUiNote(const NotePresentation& note);
UiFlowDirection toUiFlowDirection(const FlowDirectionPresentation& direction);
UiCollectionButton toUiCollectionButton(const CollectionButtonPresentation& button);

// The presenters QML calls. Every text comes back in the interface language in force;
// `revision` changes when that language changes, so bindings that read it compute again.
class UiPresenter : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Ui)
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(QString language READ language NOTIFY revisionChanged)

 public:
  explicit UiPresenter(QObject* parent = nullptr);

  int revision() const { return revision_; }
  // "en" or "zh-Hans": the language in force when this was made, then as handed down.
  QString language() const { return language_; }
  // Handed down by the shell once the language's owner has put `language` ("en" or "zh-Hans")
  // into force: texts compute again. It never changes the language in force itself.
  void setLanguage(const QString& language);

  // `level` is a raw risk level ("low" ... "critical"); anything else means no finding.
  Q_INVOKABLE velk::app::ui::UiBadge riskBadge(const QString& level) const;
  // `standing` is "acknowledged", a raw risk level, or empty for none.
  Q_INVOKABLE velk::app::ui::UiBadge applicationRiskBadge(const QString& standing) const;
  Q_INVOKABLE velk::app::ui::UiNote errorNote(const QString& text) const;
  Q_INVOKABLE velk::app::ui::UiNote pathOnlyTrustWarning() const;
  // `direction` is "inbound" or "outbound".
  Q_INVOKABLE velk::app::ui::UiFlowDirection flowDirection(const QString& direction,
                                                           bool blocked) const;
  Q_INVOKABLE QString clearSearchHelp() const;
  // The sections in sidebar order, each a UiSection.
  Q_INVOKABLE QVariantList sections() const;
  Q_INVOKABLE QString sectionTitle(const QString& key) const;
  // `phase` is "stopped", "starting" or "running".
  Q_INVOKABLE velk::app::ui::UiCollectionButton collectionButton(const QString& phase) const;
  // The look of a button kind ("primary" ... "secondaryDestructive").
  Q_INVOKABLE velk::app::ui::UiButtonStyle buttonStyle(const QString& kind) const;
  Q_INVOKABLE double buttonOpacity(bool enabled, bool pressed) const;

 signals:
  void revisionChanged();

 private:
  int revision_ = 0;
  QString language_;
};

}  // namespace velk::app::ui
