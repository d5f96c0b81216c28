#pragma once

// The AI views' presenters for QML, one per view, in the way of every screen's presenter: each
// reads the AI views' controller afresh whenever it says something changed, and every property
// has its own change signal, announced only when its value moved. Every text, choice and list is
// computed here; the QML views only lay them out.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>
#include <string>

#include "app/screens/ai/ai_views.h"
#include "app/screens/ai/ai_views_controller.h"
#include "app/screens/ai/ai_views_rows.h"

namespace velk::app::screens {

// What every AI presenter shares, as ScreenPresenter does for the other screens: the controller
// it reads through, and a recompute of every property whenever the controller says something
// changed.
class AiViewPresenter : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)

 public:
  using QObject::QObject;
  AiViewsController* controller() const { return controller_; }
  void setController(AiViewsController* controller);

 signals:
  void controllerChanged();

 protected:
  // Recomputes every property; nothing without a controller.
  void update() {
    if (controller_) recompute();
  }
  virtual void recompute() {}
  // Called once a new controller (or none) is set, before the first recompute.
  virtual void controllerSet() {}

 private:
  QPointer<AiViewsController> controller_;
};

// The sheet between preparing a request and sending it: the endpoint and the exact body,
// Send and Cancel. A request shown and not sent is withdrawn once the sheet goes.
class AiPreviewPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(bool open READ open NOTIFY openChanged)
  Q_PROPERTY(QString endpoint READ endpoint NOTIFY endpointChanged)
  Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyTextChanged)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

 public:
  explicit AiPreviewPresenter(QObject* parent = nullptr);
  // A sheet that goes with its view while still showing a request withdraws it.
  ~AiPreviewPresenter() override;
  bool open() const { return open_; }
  const QString& endpoint() const { return endpoint_; }
  const QString& bodyText() const { return bodyText_; }
  // {title, note, cancel, send}
  const QVariantMap& texts() const { return texts_; }
  const std::optional<AiPreparedRequest>& prepared() const { return prepared_; }

  // Shows a request (a request already shown and not sent is withdrawn first); nothing
  // closes the sheet.
  void show(std::optional<AiPreparedRequest> prepared);
  // Send: marks the request sent, hands it to the coordinator unchanged, closes the sheet.
  Q_INVOKABLE void send();
  // Cancel, Escape or any other way of closing: the request is withdrawn unless it was sent.
  Q_INVOKABLE void close();

 signals:
  void openChanged();
  void endpointChanged();
  void bodyTextChanged();
  void textsChanged();

 private:
  void recompute() override;
  // The texts and the sheet's own values, which need no controller.
  void showTexts();
  void showRequest();

  std::optional<AiPreparedRequest> prepared_;
  bool sent_ = false;
  bool open_ = false;
  QString endpoint_;
  QString bodyText_;
  QVariantMap texts_;
};

// The AI section of the finding detail sheet.
class AiExplanationPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(QString findingID READ findingID WRITE setFindingID NOTIFY findingIDChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(velk::app::screens::AiRowsModel* cards READ cardsModel CONSTANT)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString storedNote READ storedNote NOTIFY storedNoteChanged)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(velk::app::screens::AiPreviewPresenter* preview READ preview CONSTANT)

 public:
  explicit AiExplanationPresenter(QObject* parent = nullptr);
  const QString& findingID() const { return findingID_; }
  void setFindingID(const QString& id);
  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  // The finding's stored explanations, by assessment id.
  const AiCardListModel& cards() const { return cards_; }
  AiRowsModel* cardsModel() { return &cards_; }
  const QString& error() const { return error_; }
  // Said when the last press found the finding already explained: the stored answer stands,
  // shown among the cards, and no request was prepared.
  const QString& storedNote() const { return storedNote_; }
  // {title, note, button, hint}
  const QVariantMap& texts() const { return texts_; }
  AiPreviewPresenter* preview() { return &preview_; }

  // Asks the coordinator for the status; each time the section comes on screen.
  Q_INVOKABLE void appear();
  // Prepares an explanation of the finding; a prepared request opens the preview.
  Q_INVOKABLE void explain();

 signals:
  void findingIDChanged();
  void enabledChanged();
  void runningChanged();
  void errorChanged();
  void storedNoteChanged();
  void textsChanged();

 private:
  void controllerSet() override { preview_.setController(controller()); }
  void recompute() override;
  // The fixed texts, which need no controller.
  void showTexts();

  QString findingID_;
  bool enabled_ = false;
  bool running_ = false;
  AiCardListModel cards_;
  QString error_;
  QString storedNote_;
  QVariantMap texts_;
  // The stored answer the last press found, while it is still listed.
  std::optional<std::string> storedAnswer_;
  AiPreviewPresenter preview_;
};

// The AI section of the findings screen: the daily leads.
class AiLeadsPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(velk::app::screens::AiRowsModel* cards READ cardsModel CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

 public:
  explicit AiLeadsPresenter(QObject* parent = nullptr);
  bool shown() const { return shown_; }
  // The leads, by assessment id.
  const AiCardListModel& cards() const { return cards_; }
  AiRowsModel* cardsModel() { return &cards_; }
  // {title, note, empty}
  const QVariantMap& texts() const { return texts_; }
  // A refresh each time the section comes on screen, only while it is shown.
  Q_INVOKABLE void appear();

 signals:
  void shownChanged();
  void textsChanged();

 private:
  void recompute() override;
  // The fixed texts, which need no controller.
  void showTexts();
  bool shown_ = false;
  AiCardListModel cards_;
  QVariantMap texts_;
};

// The send history sheet.
class AiHistoryPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(velk::app::screens::AiRowsModel* records READ recordsModel CONSTANT)
  Q_PROPERTY(QString exportError READ exportError NOTIFY exportErrorChanged)
  Q_PROPERTY(QString savedText READ savedText NOTIFY savedTextChanged)
  Q_PROPERTY(bool choosingFile READ choosingFile NOTIFY choosingFileChanged)
  Q_PROPERTY(QString replaceText READ replaceText NOTIFY replaceTextChanged)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

 public:
  explicit AiHistoryPresenter(QObject* parent = nullptr);
  // The records in the core's order, by request id.
  const AiRecordListModel& records() const { return records_; }
  AiRowsModel* recordsModel() { return &records_; }
  // All put into words on each recompute, so they follow a change of language.
  const QString& exportError() const { return exportError_; }
  const QString& savedText() const { return savedText_; }
  bool choosingFile() const { return choosingFile_; }
  const QString& replaceText() const { return replaceText_; }
  // {title, export, clear, close, body, replace, cancel}
  const QVariantMap& texts() const { return texts_; }
  Q_INVOKABLE void appear();
  // Export: the records are encoded and the save dialog opens; the dialog's answer comes back
  // as a chosen file or a cancel.
  Q_INVOKABLE void exportRecords();
  Q_INVOKABLE void saveTo(const QUrl& file);
  Q_INVOKABLE void replace();
  Q_INVOKABLE void cancelSave();
  Q_INVOKABLE void clearRecords();
  // A new showing starts without an error.
  Q_INVOKABLE void reset();

 signals:
  void exportErrorChanged();
  void savedTextChanged();
  void choosingFileChanged();
  void replaceTextChanged();
  void textsChanged();

 private:
  void recompute() override;
  // The fixed texts and the values of the export, which need no controller.
  void showTexts();
  void showExport();
  void write(const std::string& path);
  AiRecordListModel records_;
  bool exportFailed_ = false;
  // Why the write failed (an errno, 0 when nothing more is known) and where it went.
  int failure_ = 0;
  std::string failedPath_;
  // Where the last export went.
  std::optional<std::string> savedPath_;
  // The encoded records while the dialog is up, and a chosen file that exists.
  std::optional<std::string> pending_;
  std::optional<std::string> replacing_;
  QString exportError_;
  QString savedText_;
  bool choosingFile_ = false;
  QString replaceText_;
  QVariantMap texts_;
};

}  // namespace velk::app::screens
