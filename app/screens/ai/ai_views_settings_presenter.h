#pragma once

// The AI section of the settings screen for QML: the form, the coordinator's state and the four
// sheets, each value a property of its own.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "app/screens/ai/ai_views.h"
#include "app/screens/ai/ai_views_presenters.h"
#include "app/screens/ai/ai_views_rows.h"

namespace velk::app::screens {

// The AI section of the settings screen, its form and its four sheets.
class AiSettingsPresenter : public AiViewPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Again here, for the QML tools, which read only a type's own properties.
  Q_PROPERTY(velk::app::screens::AiViewsController* controller READ controller WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool disabled READ disabled NOTIFY disabledChanged)
  Q_PROPERTY(int segment READ segment NOTIFY segmentChanged)
  Q_PROPERTY(bool makerBlock READ makerBlock NOTIFY makerBlockChanged)
  Q_PROPERTY(bool makerUnavailable READ makerUnavailable NOTIFY makerUnavailableChanged)
  Q_PROPERTY(QString provider READ provider NOTIFY providerChanged)
  Q_PROPERTY(int providerIndex READ providerIndex NOTIFY providerIndexChanged)
  Q_PROPERTY(QString endpoint READ endpoint NOTIFY endpointChanged)
  Q_PROPERTY(QString modelID READ modelID NOTIFY modelIDChanged)
  Q_PROPERTY(QString key READ key NOTIFY keyChanged)
  Q_PROPERTY(QString masks READ masks NOTIFY masksChanged)
  Q_PROPERTY(int dailyLimit READ dailyLimit NOTIFY dailyLimitChanged)
  Q_PROPERTY(QString dailyLimitText READ dailyLimitText NOTIFY dailyLimitTextChanged)
  Q_PROPERTY(bool dailyLeads READ dailyLeads NOTIFY dailyLeadsChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(bool verified READ verified NOTIFY verifiedChanged)
  Q_PROPERTY(QString recordCount READ recordCount NOTIFY recordCountChanged)
  Q_PROPERTY(bool hasRecords READ hasRecords NOTIFY hasRecordsChanged)
  Q_PROPERTY(bool retiring READ retiring NOTIFY retiringChanged)
  Q_PROPERTY(QString retirementMessage READ retirementMessage NOTIFY retirementMessageChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString switchError READ switchError NOTIFY switchErrorChanged)
  Q_PROPERTY(QString serviceNote READ serviceNote NOTIFY serviceNoteChanged)
  Q_PROPERTY(QString serviceError READ serviceError NOTIFY serviceErrorChanged)
  Q_PROPERTY(QString analysisNote READ analysisNote NOTIFY analysisNoteChanged)
  Q_PROPERTY(QString analysisError READ analysisError NOTIFY analysisErrorChanged)
  Q_PROPERTY(bool consentOpen READ consentOpen NOTIFY consentOpenChanged)
  Q_PROPERTY(bool historyOpen READ historyOpen NOTIFY historyOpenChanged)
  Q_PROPERTY(bool retirementOpen READ retirementOpen NOTIFY retirementOpenChanged)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(velk::app::screens::AiRowsModel* providers READ providersModel CONSTANT)
  Q_PROPERTY(velk::app::screens::AiPreviewPresenter* preview READ preview CONSTANT)
  Q_PROPERTY(velk::app::screens::AiHistoryPresenter* history READ history CONSTANT)

 public:
  explicit AiSettingsPresenter(QObject* parent = nullptr);

  // Whether AI is on in the stored configuration.
  bool enabled() const { return enabled_; }
  // The section takes no input while a configuration is being stored.
  bool disabled() const { return disabled_; }
  // The service of the draft: 0 the maker's, 1 the user's own, -1 neither.
  int segment() const { return segment_; }
  bool makerBlock() const { return makerBlock_; }
  bool makerUnavailable() const { return makerUnavailable_; }
  // The chosen preset ("custom" for none) and its place in the provider list.
  const QString& provider() const { return provider_; }
  int providerIndex() const { return providerIndex_; }
  // The form's fields.
  const QString& endpoint() const { return endpoint_; }
  const QString& modelID() const { return modelID_; }
  const QString& key() const { return key_; }
  const QString& masks() const { return masks_; }
  int dailyLimit() const { return dailyLimit_; }
  const QString& dailyLimitText() const { return dailyLimitText_; }
  bool dailyLeads() const { return dailyLeads_; }
  // The coordinator's state.
  bool running() const { return running_; }
  bool verified() const { return verified_; }
  const QString& recordCount() const { return recordCount_; }
  bool hasRecords() const { return hasRecords_; }
  bool retiring() const { return retiring_; }
  const QString& retirementMessage() const { return retirementMessage_; }
  // What the user's last press here came to, beside the control pressed and nowhere else:
  // the switch, the service buttons (save and connection test), the analysis save, and the
  // section's foot for the retirement. A note says what was saved; an error what failed.
  const QString& error() const { return error_; }
  const QString& switchError() const { return switchError_; }
  const QString& serviceNote() const { return serviceNote_; }
  const QString& serviceError() const { return serviceError_; }
  const QString& analysisNote() const { return analysisNote_; }
  const QString& analysisError() const { return analysisError_; }
  // Which sheet is up.
  bool consentOpen() const { return consentOpen_; }
  bool historyOpen() const { return historyOpen_; }
  bool retirementOpen() const { return retirementOpen_; }
  // The section's and its sheets' fixed texts.
  const QVariantMap& texts() const { return texts_; }
  // The provider list, in order.
  const AiProviderListModel& providers() const { return providers_; }
  AiRowsModel* providersModel() { return &providers_; }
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
  // The two save buttons: the same save, its outcome said beside the button pressed.
  Q_INVOKABLE void save();
  Q_INVOKABLE void saveAnalysis();
  Q_INVOKABLE void testConnection();
  Q_INVOKABLE void openHistory();
  Q_INVOKABLE void closeHistory();
  Q_INVOKABLE void openRetirement();
  Q_INVOKABLE void closeRetirement();
  Q_INVOKABLE void confirmRetirement();

 signals:
  void enabledChanged();
  void disabledChanged();
  void segmentChanged();
  void makerBlockChanged();
  void makerUnavailableChanged();
  void providerChanged();
  void providerIndexChanged();
  void endpointChanged();
  void modelIDChanged();
  void keyChanged();
  void masksChanged();
  void dailyLimitChanged();
  void dailyLimitTextChanged();
  void dailyLeadsChanged();
  void runningChanged();
  void verifiedChanged();
  void recordCountChanged();
  void hasRecordsChanged();
  void retiringChanged();
  void retirementMessageChanged();
  void errorChanged();
  void switchErrorChanged();
  void serviceNoteChanged();
  void serviceErrorChanged();
  void analysisNoteChanged();
  void analysisErrorChanged();
  void consentOpenChanged();
  void historyOpenChanged();
  void retirementOpenChanged();
  void textsChanged();

 private:
  void controllerSet() override;
  void recompute() override;
  // Where the outcome of a press is said.
  enum class Place { none, aiSwitch, service, analysis, retirement };
  void pressed(Place place);
  // The coordinator answered the press at `place`, if that is still the last one.
  void answered(Place place);
  void saveThen(Place place, std::function<void(bool)> then);
  // Any change the user makes to the form: it stops following the stored configuration.
  void edited();
  // Asks the key store whether a key is stored for `endpoint`.
  void askStoredKey(const std::string& endpoint);
  static QString keyPlaceholder(ai::AiStoredKey stored);

  AiSettingsForm form_;
  // The endpoint last asked about, what the key store said of a key, and the endpoint that
  // answer was for.
  std::optional<std::string> keyAskedFor_;
  ai::AiStoredKey storedKey_ = ai::AiStoredKey::unknown;
  std::optional<std::string> keyAnsweredFor_;
  // The form shows the stored configuration of `loadedFrom_` and follows each new one until
  // the user edits it; before the core's first status it holds nothing stored.
  bool formEdited_ = false;
  std::optional<AiConfiguration> loadedFrom_;
  bool enabled_ = false;
  bool disabled_ = false;
  int segment_ = -1;
  bool makerBlock_ = false;
  bool makerUnavailable_ = false;
  QString provider_;
  int providerIndex_ = -1;
  QString endpoint_;
  QString modelID_;
  QString key_;
  QString masks_;
  int dailyLimit_ = 0;
  QString dailyLimitText_;
  bool dailyLeads_ = false;
  bool running_ = false;
  bool verified_ = false;
  QString recordCount_;
  bool hasRecords_ = false;
  bool retiring_ = false;
  QString retirementMessage_;
  QString error_;
  QString switchError_;
  QString serviceNote_;
  QString serviceError_;
  QString analysisNote_;
  QString analysisError_;
  // The control last pressed, where the coordinator's error is shown, and the note (a table
  // key) said there.
  Place place_ = Place::none;
  std::optional<std::string> note_;
  // The press has had its answer: an error from before it is not its outcome.
  bool answered_ = false;
  bool consentOpen_ = false;
  bool historyOpen_ = false;
  bool retirementOpen_ = false;
  QVariantMap texts_;
  AiProviderListModel providers_;
  AiPreviewPresenter preview_;
  AiHistoryPresenter history_;
};

}  // namespace velk::app::screens
