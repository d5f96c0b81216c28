#include "app/screens/ai/ai_views_controller.h"

#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>

#include "app/model/localization.h"
#include "platform/command/utf8_repair.h"

namespace velk::app::screens {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString loc(std::string_view chinese) { return q(localize(chinese)); }

// The rule-contribution document of the sample sheet.
constexpr char kContributionAddress[] = "https://velk.app/docs/ai-rule-samples";

QStringList strings(const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& item : items) list.append(q(item));
  return list;
}

}  // namespace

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

bool aiFileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

QString aiReplaceQuestion(const std::string& path) {
  return q(format(localize("“%@”已存在。要替换它吗？"),
                  {std::filesystem::path(path).filename().string()}));
}

QString aiSavedTo(const std::string& path) { return q(format(localize("已保存到 %@"), {path})); }

AiViewsController::AiViewsController(AiViewsBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {
  backend_.setOnChange([this] { emit changed(); });
}

QUrl AiViewsController::saveFolder() const {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  std::error_code error;
  if (folder.isEmpty() || !std::filesystem::is_directory(folder.toStdString(), error)) {
    folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  }
  return QUrl::fromLocalFile(folder);
}

QUrl AiViewsController::proposedFile(const QString& name) const {
  return QUrl::fromLocalFile(saveFolder().toLocalFile() + QLatin1Char('/') + name);
}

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
  card.sampleText = q(sheet.sample ? platform::decode_utf8_repairing(*sheet.sample) : "");
  card.exportError = sheet.exportError;
  card.choosingFile = sheet.sample.has_value() && sheet.choosingFile && !sheet.replacing;
  card.replaceText = sheet.replacing ? aiReplaceQuestion(*sheet.replacing) : QString();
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
      {"saveFailed", loc("无法保存文件，请重试。")},
      {"replace", loc("替换")},
  };
}

QString AiViewsController::contributionAddress() const {
  const QUrl url(QString::fromLatin1(kContributionAddress), QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") ? url.toString() : QString();
}

void AiViewsController::sendFeedback(const QString& assessmentID, const QString& value) {
  backend_.sendFeedback(assessmentID.toStdString(), value.toStdString());
}

void AiViewsController::contributeSample(const QString& assessmentID) {
  const std::string id = assessmentID.toStdString();
  QPointer<AiViewsController> self(this);
  backend_.exportSample(id, [self, id](std::optional<std::string> bytes) {
    if (!self) return;
    // Nothing opens no sheet; the refusal is the coordinator's published error.
    if (!bytes) return;
    self->samples_[id] = SampleSheet{std::move(bytes), false, false, std::nullopt};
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
  sheet.exportError = false;
  sheet.replacing.reset();
  sheet.choosingFile = sheet.sample.has_value();
  emit changed();
}

void AiViewsController::saveSampleTo(const QString& assessmentID, const QUrl& file) {
  const std::string id = assessmentID.toStdString();
  auto found = samples_.find(id);
  if (found == samples_.end() || !found->second.choosingFile) return;
  SampleSheet& sheet = found->second;
  const std::optional<std::string> path = aiChosenPath(file);
  if (!path) {
    sheet.choosingFile = false;
    sheet.exportError = true;
    emit changed();
    return;
  }
  // A file already there is replaced only once the user says so.
  if (aiFileExists(*path)) {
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
  if (sheet.sample && writeFileAtomically(path, *sheet.sample)) {
    // The sheet closes; the card says where the sample went.
    samples_.erase(found);
    savedTo_[assessmentID] = path;
  } else {
    sheet.exportError = true;
  }
  emit changed();
}

}  // namespace velk::app::screens
