/*
 * Prepares assessment cards for the views and runs the dialogue that saves a sample to a file.
 * contributeSample asks the backend for the bytes and opens a sheet in samples_; saveSample starts
 * the file choice, saveSampleTo takes the chosen file, and replaceSample confirms overwriting an
 * existing one. Both routes end in writeSample, which closes the sheet and records the path in
 * savedTo_, or leaves the sheet open with an error. card reads this state back for display, and
 * the steps emit changed() so that views can fetch it again.
 */
#include "app/screens/ai/ai_views_controller.h"

#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/model/localization.h"
#include "platform/command/utf8_repair.h"

namespace velk::app::screens {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
// The Chinese text doubles as the key of the translation.
QString loc(std::string_view chinese) { return q(localize(chinese)); }

// The rule-contribution document of the sample sheet.
constexpr char kContributionAddress[] = "https://velk.app/docs/ai-rule-samples";

QStringList strings(const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& item : items) list.append(q(item));
  return list;
}

}  // namespace

// Gives nothing for an empty URL or one with a scheme other than file; saveSampleTo turns that
// into an export error.
std::optional<std::string> aiChosenPath(const QUrl& file) {
  QString path;
  if (file.isLocalFile()) {
    path = file.toLocalFile();
  } else if (file.scheme().isEmpty() && file.path().startsWith(QLatin1Char('/'))) {
    // Qt Quick's own dialog gives a typed file name as a bare absolute path.
    path = file.path();
  }
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

// The error_code form does not throw on a failed lookup. Such a path counts as absent, and the
// write that follows then reports the actual reason.
bool aiFileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

QString aiReplaceQuestion(const std::string& path) {
  return q(format(localize("“%@”已存在。要替换它吗？"),
                  {std::filesystem::path(path).filename().string()}));
}

QString aiSavedTo(const std::string& path) { return q(format(localize("已保存到 %@"), {path})); }

// A failure of 0 means no errno is known, and the fixed sentence stands alone. Otherwise a second
// line gives the reason: EACCES for /a/b.json names the folder /a, while EISDIR names the last
// part of the path.
QString aiSaveFailedText(int failure, const std::string& path) {
  const QString fixed = loc("无法保存文件，请重试。");
  if (failure == 0) return fixed;
  const std::filesystem::path file(path);
  const std::string folder = file.parent_path().string();
  std::string reason;
  switch (failure) {
    case ENOENT:
    case ENOTDIR:
      reason = format(localize("文件夹“%@”不存在。"), {folder});
      break;
    case EACCES:
    case EPERM:
      reason = format(localize("没有在文件夹“%@”中写入的权限。"), {folder});
      break;
    case ENOSPC:
    case EDQUOT:
      reason = localize("磁盘空间已满。");
      break;
    case EROFS:
      reason = format(localize("文件夹“%@”所在的磁盘只能读取。"), {folder});
      break;
    case ENAMETOOLONG:
      reason = localize("文件名太长。");
      break;
    case EISDIR:
      reason = format(localize("“%@”是一个文件夹。"), {file.filename().string()});
      break;
    default:
      reason = format(localize("系统报告：%@"), {std::string(std::strerror(failure))});
      break;
  }
  return fixed + QLatin1Char('\n') + q(reason);
}

// Backend changes and the controller's own sheet changes reach the views through the same signal.
AiViewsController::AiViewsController(AiViewsBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {
  backend_.setOnChange([this] { emit changed(); });
}

// Folders are tried in order: that of the last successful save, documents, downloads, then home.
// The first three must still exist as directories; home is the last resort and is not checked.
QUrl AiViewsController::saveFolder() const {
  const auto there = [](const std::string& folder) {
    std::error_code error;
    return !folder.empty() && std::filesystem::is_directory(folder, error);
  };
  if (lastFolder_ && there(*lastFolder_)) return QUrl::fromLocalFile(q(*lastFolder_));
  for (const auto location :
       {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
    const QString folder = QStandardPaths::writableLocation(location);
    if (there(folder.toStdString())) return QUrl::fromLocalFile(folder);
  }
  return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

// With the folder /home/u, "report" becomes /home/u/report.json and "../x" becomes /home/x.json. A
// name that already has an extension keeps it, and an absolute name ignores the folder. A blank
// name gives an empty URL.
QUrl AiViewsController::fileInFolder(const QUrl& folder, const QString& name) const {
  const QString typed = name.trimmed();
  if (typed.isEmpty()) return {};
  std::filesystem::path file(typed.toStdString());
  if (file.is_relative()) file = std::filesystem::path(folder.toLocalFile().toStdString()) / file;
  // A name ending in a separator names no file: the writer says the folder is one.
  if (!file.has_extension() && file.has_filename()) file += ".json";
  return QUrl::fromLocalFile(q(file.lexically_normal().string()));
}

QString AiViewsController::folderPath(const QUrl& folder) const { return folder.toLocalFile(); }

QVariantMap AiViewsController::saveDialogTexts() const {
  return {{QStringLiteral("fileName"), loc("文件名")},
          {QStringLiteral("fileType"), loc("格式")},
          {QStringLiteral("up"), loc("上一级文件夹")}};
}

// Only a successful save moves the remembered folder, so a failed attempt does not change where
// saveFolder points next.
int AiViewsController::saveFile(const std::string& path, std::string_view bytes) {
  const int failure = writeFileAtomically(path, bytes);
  if (failure == 0) lastFolder_ = std::filesystem::path(path).parent_path().string();
  return failure;
}

QUrl AiViewsController::proposedFile(const QString& name) const {
  return QUrl::fromLocalFile(saveFolder().toLocalFile() + QLatin1Char('/') + name);
}

// A missing entry yields a shared empty sheet, so card can read its fields without a null check
// and without adding an entry to samples_.
const AiViewsController::SampleSheet& AiViewsController::sampleSheet(
    const std::string& assessmentID) const {
  static const SampleSheet none;
  auto found = samples_.find(assessmentID);
  return found == samples_.end() ? none : found->second;
}

AiCardRow AiViewsController::card(const AiAssessment& assessment) const {
  AiCardRow card;
  card.assessmentID = q(assessment.id);
  card.modelName = q(aiAssessmentModel(assessment));
  card.benign = strings(assessment.benignExplanations);
  for (const AiConcern& concern : assessment.concerns) {
    // Text and references are appended together, one of each per concern, so the same index in
    // both lists belongs to one concern. A concern without references contributes an empty string
    // to keep them aligned.
    std::string refs;
    for (const std::string& ref : concern.evidenceRefs) {
      if (!refs.empty()) refs += ", ";
      refs += ref;
    }
    card.concerns.append(q(concern.text));
    card.concernRefs.append(q(refs));
  }
  card.steps = strings(assessment.verificationSteps);
  card.feedbackRecorded = assessment.feedback.has_value();
  const SampleSheet& sheet = sampleSheet(assessment.id);
  card.sampleOpen = sheet.sample.has_value();
  // The repaired text is for display; writeSample writes the stored bytes unchanged.
  card.sampleText = q(sheet.sample ? platform::decode_utf8_repairing(*sheet.sample) : "");
  card.exportError =
      sheet.exportError ? aiSaveFailedText(sheet.failure, sheet.failedPath) : QString();
  // While the replace question is open the sheet still has choosingFile set, so the chooser has to
  // be hidden here or both would show at once.
  card.choosingFile = sheet.sample.has_value() && sheet.choosingFile && !sheet.replacing;
  card.replaceText = sheet.replacing ? aiReplaceQuestion(*sheet.replacing) : QString();
  // The saved path lives outside the sheet because a successful save erases the sheet.
  const auto saved = savedTo_.find(assessment.id);
  card.savedText = saved != savedTo_.end() ? aiSavedTo(saved->second) : QString();
  card.texts = cardTexts();
  return card;
}

std::vector<AiCardRow> AiViewsController::cards(
    const std::vector<const AiAssessment*>& assessments) const {
  std::vector<AiCardRow> rows;
  rows.reserve(assessments.size());
  for (const AiAssessment* assessment : assessments) rows.push_back(card(*assessment));
  return rows;
}

QVariantMap AiViewsController::cardTexts() {
  return {
      {"heading", loc("AI 推断")},
      {"benign", loc("可能的良性解释")},
      {"concerns", loc("需要核实的疑点")},
      {"steps", loc("建议核实")},
      {"useful", loc("有用")},
      {"falsePositive", loc("误报")},
      {"contribute", loc("贡献脱敏样本…")},
      {"feedbackRecorded", loc("已记录反馈")},
      {"sampleTitle", loc("贡献脱敏样本")},
      {"sampleNote",
       loc("请检查下面的脱敏样本。保存后可自行提交，用于改进检测规则；不会自动上传。")},
      {"sampleLink", loc("如何提交与改进规则")},
      {"cancel", loc("取消")},
      {"saveSample", loc("保存样本")},
      {"replace", loc("替换")},
      {"save", loc("保存")},
  };
}

// The address is handed out only if it parses strictly and uses https; otherwise the result is
// empty.
QString AiViewsController::contributionAddress() const {
  const QUrl url(QString::fromLatin1(kContributionAddress), QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") ? url.toString() : QString();
}

void AiViewsController::sendFeedback(const QString& assessmentID, const QString& value) {
  backend_.sendFeedback(assessmentID.toStdString(), value.toStdString());
}

void AiViewsController::contributeSample(const QString& assessmentID) {
  const std::string id = assessmentID.toStdString();
  // The answer may arrive after this controller is gone. The guarded pointer then reads as null
  // and the callback does nothing.
  QPointer<AiViewsController> self(this);
  backend_.exportSample(id, [self, id](std::optional<std::string> bytes) {
    if (!self) return;
    // Nothing opens no sheet; the refusal is the coordinator's published error.
    if (!bytes) return;
    // A fresh sample replaces any sheet already open for this assessment, including its error and
    // file choice, and drops the note about an earlier save.
    self->samples_[id] = SampleSheet{std::move(bytes), false, 0, {}, false, std::nullopt};
    self->savedTo_.erase(id);
    emit self->changed();
  });
}

void AiViewsController::closeSample(const QString& assessmentID) {
  samples_.erase(assessmentID.toStdString());
  emit changed();
}

void AiViewsController::saveSample(const QString& assessmentID) {
  auto found = samples_.find(assessmentID.toStdString());
  if (found == samples_.end()) return;
  SampleSheet& sheet = found->second;
  // A new attempt starts without the last one's error. Resetting failure here also lets
  // saveSampleTo report an unusable choice without a stale reason.
  sheet.exportError = false;
  sheet.failure = 0;
  sheet.failedPath.clear();
  sheet.replacing.reset();
  sheet.choosingFile = sheet.sample.has_value();
  emit changed();
}

void AiViewsController::saveSampleTo(const QString& assessmentID, const QUrl& file) {
  const std::string id = assessmentID.toStdString();
  auto found = samples_.find(id);
  // A choice is accepted only between saveSample and the end of that attempt, so a late or
  // repeated dialog answer is ignored.
  if (found == samples_.end() || !found->second.choosingFile) return;
  SampleSheet& sheet = found->second;
  const std::optional<std::string> path = aiChosenPath(file);
  // Without a local path there is no errno to explain: failure is still 0, and the card shows just
  // the general sentence.
  if (!path) {
    sheet.choosingFile = false;
    sheet.exportError = true;
    emit changed();
    return;
  }
  // A file already there is replaced only once the user says so.
  if (aiFileExists(*path)) {
    // choosingFile stays set here; writeSample or cancelSampleSave clears it together with the
    // question.
    sheet.replacing = *path;
    emit changed();
    return;
  }
  writeSample(id, *path);
}

void AiViewsController::replaceSample(const QString& assessmentID) {
  const std::string id = assessmentID.toStdString();
  auto found = samples_.find(id);
  if (found == samples_.end() || !found->second.replacing) return;
  // The path is copied out because writeSample resets replacing, which would destroy a string it
  // was still reading.
  const std::string path = *found->second.replacing;
  writeSample(id, path);
}

void AiViewsController::cancelSampleSave(const QString& assessmentID) {
  auto found = samples_.find(assessmentID.toStdString());
  if (found == samples_.end()) return;
  // Nothing is written and nothing is said; the sheet stays open.
  found->second.choosingFile = false;
  found->second.replacing.reset();
  emit changed();
}

void AiViewsController::writeSample(const std::string& assessmentID, const std::string& path) {
  auto found = samples_.find(assessmentID);
  if (found == samples_.end()) return;
  SampleSheet& sheet = found->second;
  sheet.choosingFile = false;
  sheet.replacing.reset();
  // A sheet without a sample writes nothing and falls through to the error branch with failure 0.
  const int failure = sheet.sample ? saveFile(path, *sheet.sample) : 0;
  if (sheet.sample && failure == 0) {
    // The sheet closes; the card says where the sample went.
    samples_.erase(found);
    // The erase above ends the life of sheet and found, so from here on only the arguments are
    // used.
    savedTo_[assessmentID] = path;
  } else {
    sheet.exportError = true;
    sheet.failure = failure;
    sheet.failedPath = path;
  }
  emit changed();
}

}  // namespace velk::app::screens
