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

// Plain presentations as the maps QML binds to.
QVariantMap toVariant(const BadgePresentation& badge);
QVariantMap toVariant(const NotePresentation& note);
QVariantMap toVariant(const FlowDirectionPresentation& direction);
QVariantMap toVariant(const DestinationContextLabelPresentation& label);
QVariantMap toVariant(const FlowRowPresentation& row);
QVariantMap toVariant(const CollectionButtonPresentation& button);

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
  Q_INVOKABLE QVariantMap riskBadge(const QString& level) const;
  // `standing` is "acknowledged", a raw risk level, or empty for none.
  Q_INVOKABLE QVariantMap applicationRiskBadge(const QString& standing) const;
  Q_INVOKABLE QVariantMap errorNote(const QString& text) const;
  Q_INVOKABLE QVariantMap pathOnlyTrustWarning() const;
  // `direction` is "inbound" or "outbound".
  Q_INVOKABLE QVariantMap flowDirection(const QString& direction, bool blocked) const;
  Q_INVOKABLE QString clearSearchHelp() const;
  // The sections in sidebar order: {key, title, icon}.
  Q_INVOKABLE QVariantList sections() const;
  Q_INVOKABLE QString sectionTitle(const QString& key) const;
  // `phase` is "stopped", "starting" or "running".
  Q_INVOKABLE QVariantMap collectionButton(const QString& phase) const;
  // {font, foreground, fill, border} of a button kind ("primary" ... "secondaryDestructive");
  // `foreground` is "white" or a palette role name, `font` a Theme font name.
  Q_INVOKABLE QVariantMap buttonStyle(const QString& kind) const;
  Q_INVOKABLE double buttonOpacity(bool enabled, bool pressed) const;

 signals:
  void revisionChanged();

 private:
  int revision_ = 0;
  QString language_;
};

}  // namespace velk::app::ui
