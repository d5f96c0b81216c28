#pragma once

// The AI views for QML: one controller over the AI coordinator (its published state, the
// operations the views call and the state the views keep by assessment, such as an open
// sample sheet) and one presenter per view. Every text, choice and list is computed here;
// the QML views only lay them out.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/ai_views.h"

namespace velk::app::screens {

class AiViewsController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application over its AI coordinator")

 public:
  // `backend` must outlive the controller; the controller takes its change callback.
  explicit AiViewsController(AiViewsBackend& backend, QObject* parent = nullptr);
  ~AiViewsController() override { backend_.setOnChange({}); }

  AiViewsBackend& backend() { return backend_; }

  // Where the save dialog starts: the user's downloads folder (else the home folder), and the
  // proposed file in it.
  Q_INVOKABLE QUrl saveFolder() const;
  Q_INVOKABLE QUrl proposedFile(const QString& name) const;

  // An assessment card's sample sheet and its save error, kept by assessment id so that a
  // redraw of the list keeps them.
  struct SampleSheet {
    std::optional<std::string> sample;
    bool exportError = false;
    // The save dialog is up; a chosen file that exists waits for the user's yes to replace it.
    bool choosingFile = false;
    std::optional<std::string> replacing;
  };
  const SampleSheet& sampleSheet(const std::string& assessmentID) const;

  // The card of one assessment: {id, model, benign[], concerns[{text, refs}], steps[],
  // feedbackRecorded, sampleOpen, sampleText, exportError, choosingFile, replaceText, savedText}.
  QVariantMap card(const velk::v1::AiAssessment& assessment) const;
  // The fixed texts of the cards and their sheet.
  Q_INVOKABLE QVariantMap cardTexts() const;

  Q_INVOKABLE void sendFeedback(const QString& assessmentID, const QString& value);
  Q_INVOKABLE void contributeSample(const QString& assessmentID);
  Q_INVOKABLE void closeSample(const QString& assessmentID);
  // Save opens the save dialog; the dialog's answer comes back as a chosen file (written at
  // once, or after the user agreed to replace the file there) or a cancel (nothing written).
  Q_INVOKABLE void saveSample(const QString& assessmentID);
  Q_INVOKABLE void saveSampleTo(const QString& assessmentID, const QUrl& file);
  Q_INVOKABLE void replaceSample(const QString& assessmentID);
  Q_INVOKABLE void cancelSampleSave(const QString& assessmentID);
  // The rule-contribution document; left out of the sheet when it is not a web address.
  Q_INVOKABLE QString contributionAddress() const;

  // Emits `changed` now.
  void announce() { emit changed(); }

 signals:
  void changed();

 private:
  void writeSample(const std::string& assessmentID, const std::string& path);

  AiViewsBackend& backend_;
  std::map<std::string, SampleSheet> samples_;
  // Where each assessment's sample was last saved, said on its card.
  std::map<std::string, std::string> savedTo_;
};

// What every AI presenter shares: the controller, and a recompute on each change.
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
  void changed();

 protected:
  virtual void recompute() {}
  void update() {
    if (controller_) recompute();
    emit changed();
  }
  // Callbacks of the coordinator that come back after the presenter is gone find this expired.
  std::weak_ptr<int> lifetime() const { return alive_; }

 private:
  QPointer<AiViewsController> controller_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QMetaObject::Connection connection_;
};

// The sheet between preparing a request and sending it: the endpoint and the exact body,
// Send and Cancel. A request shown and not sent is withdrawn once the sheet goes.
class AiPreviewPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString endpoint READ endpoint NOTIFY changed)
  Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  using AiViewPresenter::AiViewPresenter;
  // A sheet that goes with its view while still showing a request withdraws it.
  ~AiPreviewPresenter() override;
  bool open() const { return prepared_.has_value(); }
  QString endpoint() const;
  QString bodyText() const;
  QVariantMap texts() const;
  const std::optional<velk::v1::AiPreparedRequest>& prepared() const { return prepared_; }

  // Shows a request (a request already shown and not sent is withdrawn first); nothing
  // closes the sheet.
  void show(std::optional<velk::v1::AiPreparedRequest> prepared);
  // Send: marks the request sent, hands it to the coordinator unchanged, closes the sheet.
  Q_INVOKABLE void send();
  // Cancel, Escape or any other way of closing: the request is withdrawn unless it was sent.
  Q_INVOKABLE void close();

 private:
  std::optional<velk::v1::AiPreparedRequest> prepared_;
  bool sent_ = false;
};

// The AI section of the finding detail sheet.
class AiExplanationPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(QString findingID READ findingID WRITE setFindingID NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString storedNote READ storedNote NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(velk::app::screens::AiPreviewPresenter* preview READ preview CONSTANT)

 public:
  explicit AiExplanationPresenter(QObject* parent = nullptr);
  // Said when the last press found the finding already explained: the stored answer stands,
  // shown among the cards, and no request was prepared.
  QString storedNote() const;
  QString findingID() const { return findingID_; }
  void setFindingID(const QString& id);
  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  const QVariantList& cards() const { return cards_; }
  const QString& error() const { return error_; }
  QVariantMap texts() const;
  AiPreviewPresenter* preview() { return &preview_; }

  // Asks the coordinator for the status; each time the section comes on screen.
  Q_INVOKABLE void appear();
  // Prepares an explanation of the finding; a prepared request opens the preview.
  Q_INVOKABLE void explain();

 private:
  void recompute() override;

  QString findingID_;
  bool enabled_ = false;
  bool running_ = false;
  QVariantList cards_;
  QString error_;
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
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  using AiViewPresenter::AiViewPresenter;
  bool shown() const { return shown_; }
  const QVariantList& cards() const { return cards_; }
  QVariantMap texts() const;
  // A refresh each time the section comes on screen, only while it is shown.
  Q_INVOKABLE void appear();

 private:
  void recompute() override;
  bool shown_ = false;
  QVariantList cards_;
};

// The send history sheet.
class AiHistoryPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(QVariantList records READ records NOTIFY changed)
  Q_PROPERTY(QString exportError READ exportError NOTIFY changed)
  Q_PROPERTY(QString savedText READ savedText NOTIFY changed)
  Q_PROPERTY(bool choosingFile READ choosingFile NOTIFY changed)
  Q_PROPERTY(QString replaceText READ replaceText NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  using AiViewPresenter::AiViewPresenter;
  // {id, recipient, line, body}, in the core's order.
  const QVariantList& records() const { return records_; }
  // Both put into words when read, so they follow a change of language.
  QString exportError() const;
  QString savedText() const;
  bool choosingFile() const { return pending_.has_value() && !replacing_; }
  QString replaceText() const;
  QVariantMap texts() const;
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

 private:
  void recompute() override;
  void write(const std::string& path);
  QVariantList records_;
  bool exportFailed_ = false;
  // Where the last export went.
  std::optional<std::string> savedPath_;
  // The encoded records while the dialog is up, and a chosen file that exists.
  std::optional<std::string> pending_;
  std::optional<std::string> replacing_;
};

// The AI section of the settings screen, its form and its four sheets.
class AiSettingsPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(QVariantMap state READ state NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QVariantList providers READ providers NOTIFY changed)
  Q_PROPERTY(velk::app::screens::AiPreviewPresenter* preview READ preview CONSTANT)
  Q_PROPERTY(velk::app::screens::AiHistoryPresenter* history READ history CONSTANT)

 public:
  explicit AiSettingsPresenter(QObject* parent = nullptr);

  // Everything the section shows, computed afresh: see recompute().
  const QVariantMap& state() const { return state_; }
  QVariantMap texts() const;
  // {id, text} of the provider list, in order.
  QVariantList providers() const;
  AiPreviewPresenter* preview() { return &preview_; }
  AiHistoryPresenter* history() { return &history_; }
  const AiSettingsForm& form() const { return form_; }

  Q_INVOKABLE void appear();
  Q_INVOKABLE void load();
  // The main switch: on opens the consent sheet, off switches AI off at once.
  Q_INVOKABLE void setAiEnabled(bool on);
  Q_INVOKABLE void enableAI();
  Q_INVOKABLE void closeConsent();
  // 0: the maker's service, 1: the user's own.
  Q_INVOKABLE void chooseService(int segment);
  Q_INVOKABLE void chooseProvider(const QString& id);
  Q_INVOKABLE void setEndpoint(const QString& text);
  Q_INVOKABLE void setModelID(const QString& text);
  Q_INVOKABLE void setKey(const QString& text);
  Q_INVOKABLE void setMasks(const QString& text);
  Q_INVOKABLE void setDailyLimit(int limit);
  Q_INVOKABLE void setDailyLeads(bool on);
  Q_INVOKABLE void save();
  Q_INVOKABLE void testConnection();
  Q_INVOKABLE void openHistory();
  Q_INVOKABLE void closeHistory();
  Q_INVOKABLE void openRetirement();
  Q_INVOKABLE void closeRetirement();
  Q_INVOKABLE void confirmRetirement();

 private:
  void recompute() override;
  void saveThen(std::function<void(bool)> then);
  // Any change the user makes to the form: it stops following the stored configuration.
  void edited();

  AiSettingsForm form_;
  // The form shows the stored configuration of `loadedFrom_` and follows each new one until
  // the user edits it; before the core's first status it holds nothing stored.
  bool formEdited_ = false;
  std::optional<velk::v1::AiConfiguration> loadedFrom_;
  bool consent_ = false;
  bool historyOpen_ = false;
  bool retirement_ = false;
  QVariantMap state_;
  AiPreviewPresenter preview_;
  AiHistoryPresenter history_;
};

}  // namespace velk::app::screens
