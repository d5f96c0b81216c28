#pragma once

// The controller of the AI views: one QObject over the AI coordinator as the views reach it (its
// published state and the operations the views call) that keeps what the views keep by
// assessment, such as an open sample sheet, and says when any of it changed.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/ai/ai_views.h"
#include "app/screens/ai/ai_views_rows.h"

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

  // Where the save dialog starts: the folder the user last saved into while it is still
  // there, else the documents folder, the downloads folder or the home folder; and the
  // proposed file in it. Read each time the dialog opens.
  Q_INVOKABLE QUrl saveFolder() const;
  Q_INVOKABLE QUrl proposedFile(const QString& name) const;
  // The save dialog's file: `name` as typed, in `folder` unless it is a whole path, with the
  // JSON type added when the name has no type of its own; empty for an empty name.
  Q_INVOKABLE QUrl fileInFolder(const QUrl& folder, const QString& name) const;
  // The folder as the dialog's path bar shows it.
  Q_INVOKABLE QString folderPath(const QUrl& folder) const;
  // The save dialog's own words, in the language in force: fileName, fileType, up.
  Q_INVOKABLE QVariantMap saveDialogTexts() const;
  // Writes a file the user chose, remembering its folder for the next save dialog; 0 or the
  // errno of the failure.
  int saveFile(const std::string& path, std::string_view bytes);

  // An assessment card's sample sheet and its save error, kept by assessment id so that a
  // redraw of the list keeps them.
  struct SampleSheet {
    std::optional<std::string> sample;
    bool exportError = false;
    // Why the last save failed (an errno, 0 when nothing more is known) and where it went.
    int failure = 0;
    std::string failedPath;
    // The save dialog is up; a chosen file that exists waits for the user's yes to replace it.
    bool choosingFile = false;
    std::optional<std::string> replacing;
  };
  const SampleSheet& sampleSheet(const std::string& assessmentID) const;

  // The card of one assessment, with its sample sheet.
  AiCardRow card(const AiAssessment& assessment) const;
  std::vector<AiCardRow> cards(const std::vector<const AiAssessment*>& assessments) const;
  // The fixed texts of the cards and their sheet, in the language in force.
  static QVariantMap cardTexts();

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
  // The folder of the last file saved, where the next save dialog opens.
  std::optional<std::string> lastFolder_;
};

// The local path of the file a save dialog chose, or nothing when it chose none.
std::optional<std::string> aiChosenPath(const QUrl& file);
bool aiFileExists(const std::string& path);
// The question before replacing the file at `path`, and the note of where a file was saved.
QString aiReplaceQuestion(const std::string& path);
QString aiSavedTo(const std::string& path);
// The failed save's message: the fixed text, then, when the failure's errno is known, why in
// words the user can act on (the folder is missing, no permission, the disk is full).
QString aiSaveFailedText(int failure, const std::string& path);

}  // namespace velk::app::screens
