/*
 * Turns the AI status of a backend into the maps, lists and texts the AI screens show, and passes
 * the user's actions back. The controller relays the backend's change callback as its changed
 * signal, which runs update() on connected presenters; recompute() rebuilds their cached values
 * from the status. A request goes in two steps: prepare fills the preview, and send() there passes
 * it on. Saving a sample or the history holds the bytes, takes a path, asks before replacing a
 * file and then writes. Late answers are checked against a lifetime token or QPointer before the
 * object is touched.
 */
#include "app/screens/ai_views_presenters.h"

#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "app/ai/ai_coordinator.h"
#include "app/ai/ai_provider_presets.h"
#include "app/model/localization.h"
#include "platform/command/utf8_repair.h"

namespace velk::app::screens {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString loc(std::string_view chinese) { return q(localize(chinese)); }

// The host of the maker's AI service, as the texts name it.
std::string makerServiceHost() {
  // Only a leading scheme of 8 characters is cut, so an origin written without it comes back
  // whole. The result is joined into the consent and retirement texts.
  std::string_view origin = ai::kAiMakerServiceOrigin;
  constexpr std::string_view scheme = "https://";
  if (origin.substr(0, scheme.size()) == scheme) origin.remove_prefix(scheme.size());
  return std::string(origin);
}

// The rule-contribution document of the sample sheet.
constexpr char kContributionAddress[] = "https://velk.app/docs/ai-rule-samples";

QVariantList strings(const google::protobuf::RepeatedPtrField<std::string>& items) {
  QVariantList list;
  for (const std::string& item : items) list.append(q(item));
  return list;
}

QVariantList cardsOf(const AiViewsController& controller,
                     const std::vector<const velk::v1::AiAssessment*>& assessments) {
  // Each card is a map of copied values, so the list does not depend on the assessments once it is
  // built.
  QVariantList cards;
  for (const velk::v1::AiAssessment* assessment : assessments) {
    cards.append(controller.card(*assessment));
  }
  return cards;
}

// The local path of the file the save dialog chose, or nothing when it chose none.
std::optional<std::string> chosenPath(const QUrl& file) {
  // A file URL gives its local path, and /tmp/a.json without a scheme is taken as it stands. A
  // relative name such as a.json, or a URL of another scheme, leaves path empty; the callers treat
  // that as a failed save.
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

bool fileExists(const std::string& path) {
  // The error_code form keeps a path that cannot be checked from throwing. Such a path counts as
  // absent, and the write that follows decides the outcome.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

QString replaceQuestion(const std::string& path) {
  // Only the last part of the path goes into the question, so /tmp/a.json is asked about as
  // a.json.
  return q(format(localize("“%@”已存在。要替换它吗？"),
                  {std::filesystem::path(path).filename().string()}));
}

QString savedTo(const std::string& path) { return q(format(localize("已保存到 %@"), {path})); }

}  // namespace

// --- Controller ---

AiViewsController::AiViewsController(AiViewsBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {
  // AiCoordinatorViews keeps a single callback, so a second controller on the same backend would
  // cut this one off from changes.
  backend_.setOnChange([this] { emit changed(); });
}

QUrl AiViewsController::saveFolder() const {
  // Falls back to the home folder when the platform names no download folder, or names one that is
  // not an existing directory. A check that fails with an error counts as no directory and does
  // not throw.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  std::error_code error;
  if (folder.isEmpty() || !std::filesystem::is_directory(folder.toStdString(), error)) {
    folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  }
  return QUrl::fromLocalFile(folder);
}

QUrl AiViewsController::proposedFile(const QString& name) const {
  // Joins folder and name without looking for an existing file; that check waits until a path has
  // been chosen.
  return QUrl::fromLocalFile(saveFolder().toLocalFile() + QLatin1Char('/') + name);
}

const AiViewsController::SampleSheet& AiViewsController::sampleSheet(
    const std::string& assessmentID) const {
  // An assessment without an open sheet gets one shared empty sheet, so card() can read the fields
  // without a test. Otherwise the reference points into samples_ and must not be kept once that
  // entry is erased.
  static const SampleSheet none;
  auto found = samples_.find(assessmentID);
  return found == samples_.end() ? none : found->second;
}

QVariantMap AiViewsController::card(const velk::v1::AiAssessment& assessment) const {
  QVariantList concerns;
  for (const velk::v1::AiConcern& concern : assessment.concerns()) {
    std::string refs;
    for (const std::string& ref : concern.evidence_refs()) {
      // The separator goes in before each reference but the first: e1 and e2 become "e1, e2", and
      // a concern without references gives an empty string.
      if (!refs.empty()) refs += ", ";
      refs += ref;
    }
    concerns.append(QVariantMap{{"text", q(concern.text())}, {"refs", q(refs)}});
  }
  // The view is told to choose a file only while replacing is unset, so the dialog and the replace
  // question are not asked for together. The sample is decoded with repair for display only;
  // writeSample() writes the held bytes as they are.
  const SampleSheet& sheet = sampleSheet(assessment.id());
  return {
      {"id", q(assessment.id())},
      {"model", q(aiAssessmentModel(assessment))},
      {"benign", strings(assessment.benign_explanations())},
      {"concerns", concerns},
      {"steps", strings(assessment.verification_steps())},
      {"feedbackRecorded", assessment.has_feedback()},
      {"sampleOpen", sheet.sample.has_value()},
      {"sampleText", q(sheet.sample ? platform::decode_utf8_repairing(*sheet.sample) : "")},
      {"exportError", sheet.exportError},
      {"choosingFile", sheet.sample.has_value() && sheet.choosingFile && !sheet.replacing},
      {"replaceText", sheet.replacing ? replaceQuestion(*sheet.replacing) : QString()},
      {"savedText",
       savedTo_.count(assessment.id()) ? savedTo(savedTo_.at(assessment.id())) : QString()},
  };
}

QVariantMap AiViewsController::cardTexts() const {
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
  // StrictMode rejects a malformed address and the scheme test lets only https through. In the
  // other cases the result is an empty string.
  const QUrl url(QString::fromLatin1(kContributionAddress), QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") ? url.toString() : QString();
}

void AiViewsController::sendFeedback(const QString& assessmentID, const QString& value) {
  backend_.sendFeedback(assessmentID.toStdString(), value.toStdString());
}

void AiViewsController::contributeSample(const QString& assessmentID) {
  const std::string id = assessmentID.toStdString();
  // The export may answer after the controller is destroyed; the QPointer is null by then and the
  // callback returns early.
  QPointer<AiViewsController> self(this);
  backend_.exportSample(id, [self, id](std::optional<std::string> bytes) {
    if (!self) return;
    // Nothing opens no sheet; the refusal is the coordinator's published error.
    if (!bytes) return;
    // A new export replaces the whole sheet, and with it an earlier error or open question. The
    // old saved path goes too, so the card does not report a past save beside a fresh sample.
    self->samples_[id] = SampleSheet{std::move(bytes), false, false, std::nullopt};
    self->savedTo_.erase(id);
    emit self->changed();
  });
}

void AiViewsController::closeSample(const QString& assessmentID) {
  // The sample bytes go with the sheet, so opening it again takes a new export.
  samples_.erase(assessmentID.toStdString());
  emit changed();
}

void AiViewsController::saveSample(const QString& assessmentID) {
  auto found = samples_.find(assessmentID.toStdString());
  if (found == samples_.end()) return;
  SampleSheet& sheet = found->second;
  // A retry starts without the last error or an unanswered question, and only then asks for the
  // file dialog.
  sheet.exportError = false;
  sheet.replacing.reset();
  sheet.choosingFile = sheet.sample.has_value();
  emit changed();
}

void AiViewsController::saveSampleTo(const QString& assessmentID, const QUrl& file) {
  const std::string id = assessmentID.toStdString();
  auto found = samples_.find(id);
  // Only saveSample() sets choosingFile, so a path that arrives after a cancel or after the sheet
  // was closed is ignored.
  if (found == samples_.end() || !found->second.choosingFile) return;
  SampleSheet& sheet = found->second;
  const std::optional<std::string> path = chosenPath(file);
  if (!path) {
    // The sample stays in the sheet, so the user can try again through saveSample().
    sheet.choosingFile = false;
    sheet.exportError = true;
    emit changed();
    return;
  }
  // A file already there is replaced only once the user says so.
  if (fileExists(*path)) {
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
  // Copied because writeSample() resets replacing before it uses the path; a reference would no
  // longer be valid there.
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
  // Both are cleared before the write, so a failure leaves the sheet open with its sample and the
  // error, but with no dialog or question.
  sheet.choosingFile = false;
  sheet.replacing.reset();
  if (sheet.sample && writeFileAtomically(path, *sheet.sample)) {
    // The sheet closes; the card says where the sample went.
    samples_.erase(found);
    // The erase has ended the life of sheet, so nothing after it may read that reference. The key
    // here is the caller's id, which does not live in the entry.
    savedTo_[assessmentID] = path;
  } else {
    sheet.exportError = true;
  }
  emit changed();
}

// --- Presenters ---

void AiViewPresenter::setController(AiViewsController* controller) {
  // Setting the same controller again makes no second connection. For a new one the old connection
  // is cut first, or changes of the former controller would still run update() here.
  if (controller_ == controller) return;
  if (controller_) disconnect(connection_);
  controller_ = controller;
  if (controller_) {
    connection_ = connect(controller_, &AiViewsController::changed, this, &AiViewPresenter::update);
  }
  // Emitted before update() so that presenters which hold others, such as the settings with their
  // preview and history, hand the controller down before refreshing themselves.
  emit controllerChanged();
  update();
}

QString AiPreviewPresenter::endpoint() const { return prepared_ ? q(prepared_->endpoint()) : ""; }

QString AiPreviewPresenter::bodyText() const {
  // This is a decoded copy for the view; send() hands over prepared_ itself, not this text.
  return prepared_ ? q(platform::decode_utf8_repairing(prepared_->body())) : "";
}

QVariantMap AiPreviewPresenter::texts() const {
  return {
      {"title", loc("发送前预览")},
      {"note", loc("下面显示的字节就是实际请求正文。发送记录在本机保留 24 小时。")},
      {"cancel", loc("取消")},
      {"send", loc("发送")},
  };
}

AiPreviewPresenter::~AiPreviewPresenter() {
  // A request still waiting unsent is cancelled, by the same rule as in close(), but without an
  // update() because the object is going away.
  if (prepared_ && !sent_ && controller()) controller()->backend().cancel(prepared_->request_id());
}

void AiPreviewPresenter::show(std::optional<velk::v1::AiPreparedRequest> prepared) {
  // The opener dropping the request it showed is a dismissal like Cancel.
  if (prepared_) close();
  // An empty value leaves the preview closed. With sent_ false, dismissing the new request cancels
  // it.
  prepared_ = std::move(prepared);
  sent_ = false;
  update();
}

void AiPreviewPresenter::send() {
  if (!prepared_ || !controller()) return;
  // Must be set before close(), which would otherwise cancel the request that has just been sent.
  sent_ = true;
  controller()->backend().send(*prepared_);
  close();
}

void AiPreviewPresenter::close() {
  if (!prepared_) return;
  // The id and flag are copied and the state is emptied before the backend is called. If cancel
  // reports a change at once, a nested close() then finds no request and returns.
  const std::string requestID = prepared_->request_id();
  const bool sent = sent_;
  prepared_.reset();
  sent_ = false;
  if (!sent && controller()) controller()->backend().cancel(requestID);
  update();
}

AiExplanationPresenter::AiExplanationPresenter(QObject* parent) : AiViewPresenter(parent) {
  // The inner preview follows this presenter's controller, also back to null. Without a controller
  // its send() does nothing.
  connect(this, &AiViewPresenter::controllerChanged, this,
          [this] { preview_.setController(controller()); });
}

void AiExplanationPresenter::setFindingID(const QString& id) {
  if (id == findingID_) return;
  findingID_ = id;
  update();
}

QVariantMap AiExplanationPresenter::texts() const {
  return {
      {"title", loc("AI 解释")},
      {"note", loc("AI 推断独立于检测规则，不改变风险等级或阻断状态。")},
      {"button", loc("AI 解释")},
      {"hint", loc("请先在设置中开启 AI 风险识别。")},
  };
}

void AiExplanationPresenter::recompute() {
  AiViewsBackend& ai = controller()->backend();
  const velk::v1::AiStatus& status = ai.status();
  enabled_ = status.has_configuration() && status.configuration().enabled();
  running_ = ai.running();
  // One list serves both the cards and the check of the stored answer, so the note cannot point at
  // a card that is not shown.
  const auto listed = aiFindingAssessments(status, findingID_.toStdString());
  cards_ = cardsOf(*controller(), listed);
  error_ = q(ai.error().value_or(""));
  // The note points at a stored answer only while that answer is listed here.
  if (storedAnswer_ &&
      std::none_of(listed.begin(), listed.end(), [&](const velk::v1::AiAssessment* assessment) {
        return assessment->id() == *storedAnswer_;
      })) {
    storedAnswer_.reset();
  }
}

QString AiExplanationPresenter::storedNote() const {
  return storedAnswer_ ? loc("这项发现已有 AI 解释，见下方；没有发送新的请求。") : QString();
}

void AiExplanationPresenter::appear() {
  if (controller()) controller()->backend().refresh({});
}

void AiExplanationPresenter::explain() {
  if (!controller()) return;
  // The note of an earlier try goes first, so it does not stand while the new answer is awaited.
  storedAnswer_.reset();
  update();
  std::weak_ptr<int> alive = lifetime();
  controller()->backend().prepare(velk::v1::AI_PURPOSE_EXPLANATION, findingID_.toStdString(),
                                  [this, alive](AiPreparation preparation) {
                                    // The presenter may be gone when the answer arrives, so the
                                    // token is tested before any member is used.
                                    if (alive.expired()) return;
                                    // The core already holds an answer for this finding: that
                                    // answer is the explanation, and the user is told so rather
                                    // than left with nothing.
                                    if (!preparation.request && preparation.storedAnswerID) {
                                      storedAnswer_ = std::move(preparation.storedAnswerID);
                                      update();
                                    }
                                    // Runs without a request too: that closes a preview still open
                                    // from before and cancels its request.
                                    preview_.show(std::move(preparation.request));
                                  });
}

QVariantMap AiLeadsPresenter::texts() const {
  return {
      {"title", loc("AI 线索")},
      {"note", loc("来自新奇事件的 AI 推断，不带严重度、不推送提醒，也不会触发阻断。")},
      {"empty", loc("暂无线索。开启后每天按预算分析新的可疑行为。")},
  };
}

void AiLeadsPresenter::recompute() {
  const velk::v1::AiStatus& status = controller()->backend().status();
  shown_ = aiLeadsShown(status);
  cards_ = cardsOf(*controller(), aiLeads(status));
}

void AiLeadsPresenter::appear() {
  // shown_ comes from the last recompute(), so while the leads are not shown their view asks for
  // no refresh.
  if (controller() && shown_) controller()->backend().refresh({});
}

QVariantMap AiHistoryPresenter::texts() const {
  return {
      {"title", loc("最近 24 小时的发送记录")},
      {"export", loc("导出记录")},
      {"clear", loc("清除记录")},
      {"close", loc("关闭")},
      {"body", loc("请求正文")},
      {"replace", loc("替换")},
      {"cancel", loc("取消")},
  };
}

void AiHistoryPresenter::recompute() {
  records_.clear();
  for (const velk::v1::AiAuditRecord& record : controller()->backend().status().audit_records()) {
    // The line is the send time, a middle dot and the status. Bodies are repaired for display
    // only; the export reads the status and not these rows.
    records_.append(QVariantMap{
        {"id", q(record.request_id())},
        {"recipient", q(record.recipient())},
        {"line", q(aiSendTimeText(record.sent_at_unix_ms()) + " \u00b7 " + record.status())},
        {"body", q(platform::decode_utf8_repairing(record.body()))},
    });
  }
}

void AiHistoryPresenter::appear() {
  if (controller()) controller()->backend().refresh({});
}

QString AiHistoryPresenter::exportError() const {
  return exportFailed_ ? loc("无法保存文件，请重试。") : QString();
}

QString AiHistoryPresenter::savedText() const {
  return savedPath_ ? savedTo(*savedPath_) : QString();
}

void AiHistoryPresenter::exportRecords() {
  if (!controller()) return;
  // Each export starts from an idle state. From here on, pending_ alone means the dialog is open,
  // pending_ with replacing_ means the replace question is open, and neither means no save is
  // under way.
  exportFailed_ = false;
  savedPath_.reset();
  pending_.reset();
  replacing_.reset();
  const std::optional<std::string> json = aiHistoryExport(controller()->backend().status());
  if (!json) {
    exportFailed_ = true;
  } else {
    // The JSON is fixed at this point, so records that arrive while the user picks a file are not
    // in it.
    pending_ = *json;  // the dialog opens
  }
  update();
}

QString AiHistoryPresenter::replaceText() const {
  return replacing_ ? replaceQuestion(*replacing_) : QString();
}

void AiHistoryPresenter::saveTo(const QUrl& file) {
  // A path counts only while the dialog is open: one that comes after a cancel, or while the
  // replace question waits, is ignored.
  if (!pending_ || replacing_) return;
  const std::optional<std::string> path = chosenPath(file);
  if (!path) {
    // Unlike a sample sheet, a failed save here drops its data, so the next try begins again at
    // exportRecords().
    pending_.reset();
    exportFailed_ = true;
    update();
    return;
  }
  // A file already there is replaced only once the user says so.
  if (fileExists(*path)) {
    replacing_ = *path;
    update();
    return;
  }
  write(*path);
}

void AiHistoryPresenter::replace() {
  if (!pending_ || !replacing_) return;
  // Copied because write() resets replacing_ before it uses the path.
  const std::string path = *replacing_;
  write(path);
}

void AiHistoryPresenter::cancelSave() {
  // Nothing is written and nothing is said.
  pending_.reset();
  replacing_.reset();
  update();
}

void AiHistoryPresenter::write(const std::string& path) {
  // pending_ must hold the JSON, which saveTo() and replace() check first. It is moved out and
  // both fields are reset before the write, so the save ends here whether or not the file could be
  // written.
  const std::string json = std::move(*pending_);
  pending_.reset();
  replacing_.reset();
  if (writeFileAtomically(path, json)) {
    savedPath_ = path;
  } else {
    exportFailed_ = true;
  }
  update();
}

void AiHistoryPresenter::clearRecords() {
  // The rows are not touched here; they go when recompute() reads a status that no longer has
  // them.
  if (controller()) controller()->backend().clearHistory();
}

void AiHistoryPresenter::reset() {
  // Unlike cancelSave(), this also forgets the outcome of the last export. openHistory() calls it
  // so that an old error or saved path does not show again.
  exportFailed_ = false;
  savedPath_.reset();
  pending_.reset();
  replacing_.reset();
  update();
}

// --- Settings ---

AiSettingsPresenter::AiSettingsPresenter(QObject* parent) : AiViewPresenter(parent) {
  connect(this, &AiViewPresenter::controllerChanged, this, [this] {
    // Both inner presenters depend on this: without a controller the preview cannot send and the
    // history cannot refresh.
    preview_.setController(controller());
    history_.setController(controller());
  });
}

QVariantMap AiSettingsPresenter::texts() const {
  // The host is joined into two of the texts before they are localized, so what localize receives
  // changes with the origin. consentCaption is a zero-based index into the consent list: 6 is the
  // seventh paragraph, and adding one before it means raising the number.
  const std::string host = makerServiceHost();
  return {
      {"title", loc("AI 风险识别")},
      {"switch", loc("开启 AI 风险识别")},
      {"intro", loc("AI 帮你解释风险发现，并找出检测规则没有覆盖的可疑行为。默认关闭。")},
      {"retention",
       loc("为减少重复分析，本机会保留最多 30 天的已见应用与目标组合摘要及粗粒度日期，不上传这份"
           "记录。关闭 AI 或清除 AI 记录会删除它；分析请求、原值映射和结果仍最多保留 24 小时。")},
      {"service", loc("AI 服务")},
      {"velkSegment", loc("Velk AI 服务（推荐）")},
      {"ownSegment", loc("使用自己的 AI 服务")},
      {"serviceAddress", loc("服务地址")},
      {"makerOrigin", QString::fromLatin1(ai::kAiMakerServiceOrigin)},
      {"operatedBy", loc("运行方：Velk，托管在 Cloudflare。不需要 API Key。")},
      {"makerReceives",
       loc("使用 Velk 服务时，还会发送随机安装 UUID、客户端版本和签名公钥指纹，注册时发送公钥；服"
           "务端记录公网来源 IP、脱敏风险摘要和 AI 判断。UUID、版本与来源 IP "
           "不进入模型正文。访问和风险记录最多保留 24 小时。")},
      {"makerUnavailable", loc("Velk AI 服务暂不可用，可以选择自己的 AI 服务。")},
      {"provider", loc("服务提供商")},
      {"endpoint", loc("接口地址（Endpoint）")},
      {"model", loc("模型 ID")},
      {"key", QStringLiteral("API Key")},
      {"keyPlaceholder", loc("留空以保留已存储的 Key")},
      {"ownDirect", loc("请求直接发到你填写的服务，不经过 Velk 服务器。API Key "
                        "保存在钥匙串中；数据保留由该服务的条款决定。")},
      {"saveService", loc("保存服务设置")},
      {"test", loc("测试连接")},
      {"verified", loc("连接和 JSON 响应已验证")},
      {"dailyLeads", loc("每天分析新的可疑行为")},
      {"explainOnAsk",
       loc("风险发现的“AI 解释”只在你点击时发送。AI 推断不改变风险等级，也不会阻断程序。")},
      {"masks", loc("始终遮蔽（每行一项）")},
      {"saveAnalysis", loc("保存分析设置")},
      {"viewRecords", loc("查看发送记录")},
      {"offNote", loc("关闭时不自动上传 AI 分析数据；单独确认的服务器撤销与删除请求仍会联网。")},
      {"enrollment",
       loc("Velk 公钥登记保留至撤销；撤销后仍保留安装 UUID、密钥指纹和时间戳，直至运营方清理。关闭 "
           "AI 或清除本地记录不会删除服务器登记。模型服务商的数据和备份不保证立即删除。")},
      {"retire", loc("撤销 Velk 登记并删除服务器数据…")},
      // The consent sheet.
      {"consentTitle", loc("开启 AI 风险识别？")},
      {"consent",
       QStringList{
           loc("开启后，需要分析的风险记录会发送到远程 AI 服务。默认使用 Velk AI 服务（" + host +
               "），也可以选择自己的服务。"),
           loc("风险解释只在你点击时发送；每日线索会按设置的预算自动分析。"),
           loc("为减少重复分析，本机会保留最多 30 天的已见应用与目标组合摘要及粗粒度日期，不上传这"
               "份记录。关闭 AI 或清除 AI 记录会删除它；分析请求、原值映射和结果仍最多保留 24 "
               "小时。"),
           loc("会发送：程序签名、公共路径结构、连接目标、国家和 ASN、端口、数据量及时间间隔。"),
           loc("发送前替换成代号：用户名、私有文件和目录名、租户名、IP "
               "地址、公司域名和不常见的程序名。公共目录、已知敏感文件名、知名网站和应用名称会保"
               "留。"),
           loc("不会发送：网页和网络内容、文件正文、密码、Cookie、登录令牌和命令行参数。远程传输使"
               "用 HTTPS；本机回环模型可用 HTTP。代号映射只保存在本机。"),
           loc("代号可以减少个人信息暴露，但不等于匿名：服务仍能看到使用的知名应用和网站、发送时间"
               "、次数及设备 IP。随时可以关闭并清除本地记录。"),
           loc("使用 Velk 服务时，还会发送随机安装 UUID、客户端版本和签名公钥指纹，注册时发送公钥；"
               "服务端记录公网来源 IP、脱敏风险摘要和 AI 判断。UUID、版本与来源 IP "
               "不进入模型正文。访问和风险记录最多保留 24 小时。"),
           loc("Velk 公钥登记保留至撤销；撤销后仍保留安装 UUID、密钥指纹和时间戳，直至运营方清理。"
               "关闭 AI 或清除本地记录不会删除服务器登记。模型服务商的数据和备份不保证立即删除。"),
           loc("请求直接发到你填写的服务，不经过 Velk 服务器。API Key "
               "保存在钥匙串中；数据保留由该服务的条款决定。"),
       }},
      // The paragraph shown in the caption style.
      {"consentCaption", 6},
      {"cancel", loc("取消")},
      {"enable", loc("开启")},
      // The retirement sheet.
      {"retireTitle", loc("撤销 Velk 登记并删除服务器数据？")},
      {"retireParagraphs",
       QStringList{
           loc("先关闭 AI 并取消本机请求，再向 " + host +
               " 发送签名删除请求。即使 AI 已关闭也会为本次操作联网；不会注册新密钥或更换安装 "
               "UUID。"),
           loc("无论当前选择 Velk 还是自己的服务，此操作都会关闭 AI。若从未注册或本机签名身份丢失，"
               "无法签名删除；不要据此认为服务器记录已删除。"),
           loc("删除所属访问记录、脱敏风险摘要、AI 结果及未完成任务的内容；本地记录不受此操作影响。"
               "安装 UUID、密钥指纹和撤销时间仍会保留，防止重新注册；此安装将不能重新使用 Velk "
               "AI，除非运营方清理登记。"),
           loc("已发送给模型的请求不能撤回，服务商副本和备份不保证立即删除。只有收到服务器确认才显"
               "示成功；离线或鉴权失败时不能视为已删除，可以重试。"),
       }},
      {"retireConfirm", loc("撤销并删除")},
  };
}

QVariantList AiSettingsPresenter::providers() const {
  // The ids are what chooseProvider() receives and what recompute() compares with the form's
  // provider. The position in this list becomes providerIndex, so "deepseek" gives 2.
  return {
      QVariantMap{{"id", "openai"}, {"text", QStringLiteral("OpenAI")}},
      QVariantMap{{"id", "ark"}, {"text", loc("火山方舟")}},
      QVariantMap{{"id", "deepseek"}, {"text", QStringLiteral("DeepSeek")}},
      QVariantMap{{"id", "ollama"}, {"text", loc("本机模型（Ollama）")}},
      QVariantMap{{"id", "custom"}, {"text", loc("其他 OpenAI 兼容服务")}},
  };
}

void AiSettingsPresenter::recompute() {
  AiViewsBackend& ai = controller()->backend();
  const velk::v1::AiStatus& status = ai.status();
  const velk::v1::AiConfiguration& stored = storedAiConfiguration(status);
  // Until the user edits it, the form shows the stored configuration, whenever the core's
  // status brings one: a view made before the core answered (at start, after a language
  // change) never shows blanks that a save would write over what is stored.
  if (ai.statusKnown() && !formEdited_ &&
      (!loadedFrom_ || loadedFrom_->SerializeAsString() != stored.SerializeAsString())) {
    form_.load(status);
    // Kept for comparison with later statuses by serialized bytes. A status that changes only
    // other things, such as the send records, then does not load the form again.
    loadedFrom_ = stored;
  }
  const velk::v1::AiConfiguration& draft = form_.draft;
  // -1 means no segment is selected, as when the draft names neither of the two providers.
  // chooseService() uses the same 0 and 1.
  int segment = -1;
  if (draft.provider() == velk::v1::AI_PROVIDER_VELK) segment = 0;
  if (draft.provider() == velk::v1::AI_PROVIDER_BYOS) segment = 1;
  int providerIndex = -1;
  const QVariantList choices = providers();
  for (int i = 0; i < choices.size(); ++i) {
    if (choices[i].toMap().value("id").toString() == q(form_.provider)) providerIndex = i;
  }
  const std::string limit = std::to_string(draft.daily_case_limit());
  // The enabled flag comes from the stored configuration while the fields come from the draft. The
  // switch thus shows what is in force, and unsaved edits show only in the form.
  state_ = {
      {"enabled", stored.enabled()},
      {"disabled", ai.configuring()},
      {"segment", segment},
      {"makerBlock", draft.provider() == velk::v1::AI_PROVIDER_VELK},
      {"makerUnavailable", !status.default_service_ready()},
      {"provider", q(form_.provider)},
      {"providerIndex", providerIndex},
      {"endpoint", q(draft.endpoint())},
      {"modelID", q(draft.model_id())},
      {"key", q(form_.key)},
      {"masks", q(form_.masks)},
      {"dailyLimit", int(draft.daily_case_limit())},
      {"dailyLimitText", q(format(localize("每天最多分析 %@ 项新的可疑行为"), {limit}))},
      {"dailyLeads", draft.daily_leads_enabled()},
      {"running", ai.running()},
      {"verified", aiEndpointVerified(status, ai.testedEndpoint())},
      {"recordCount",
       q(format(localize("最近 24 小时共 %@ 条发送记录"), {status.audit_records_size()}))},
      {"hasRecords", status.audit_records_size() > 0},
      {"retiring", ai.retiring()},
      {"retirementMessage", q(ai.retirementMessage().value_or(""))},
      {"error", q(ai.error().value_or(""))},
      {"consentOpen", consent_},
      {"historyOpen", historyOpen_},
      {"retirementOpen", retirement_},
  };
}

void AiSettingsPresenter::appear() {
  if (!controller()) return;
  std::weak_ptr<int> alive = lifetime();
  // The form is loaded only after the refresh answers, and only if the presenter still exists by
  // then.
  controller()->backend().refresh([this, alive] {
    if (!alive.expired()) load();
  });
}

void AiSettingsPresenter::load() {
  if (!controller()) return;
  // The placeholder before the core's first status is nothing stored: the form waits for it.
  if (!controller()->backend().statusKnown()) return update();
  // Replaces the form even if it was edited. Clearing formEdited_ lets recompute() follow the
  // stored configuration again until the next edit.
  form_.load(controller()->backend().status());
  loadedFrom_ = storedAiConfiguration(controller()->backend().status());
  formEdited_ = false;
  update();
}

void AiSettingsPresenter::edited() {
  // From now on recompute() leaves the form alone, so a status arriving while the user types does
  // not overwrite the input.
  formEdited_ = true;
  update();
}

void AiSettingsPresenter::setAiEnabled(bool on) {
  if (!controller()) return;
  if (on) {
    // Only the consent sheet; the switch stays off until AI really is on.
    consent_ = true;
    update();
    return;
  }
  // Switching off needs no consent and is saved at once. It builds on the stored configuration and
  // not on the draft, so unsaved edits are not saved along with it.
  controller()->backend().configure(
      aiConfigurationSwitched(controller()->backend().status(), false), std::nullopt, {});
}

void AiSettingsPresenter::enableAI() {
  if (!controller()) return;
  std::weak_ptr<int> alive = lifetime();
  controller()->backend().configure(aiConfigurationSwitched(controller()->backend().status(), true),
                                    std::nullopt, [this, alive](bool) {
                                      // Runs whether or not the save worked, so the form returns
                                      // to what is stored and unsaved edits are dropped.
                                      if (!alive.expired()) load();
                                    });
}

void AiSettingsPresenter::closeConsent() {
  consent_ = false;
  update();
}

void AiSettingsPresenter::chooseService(int segment) {
  // Another number leaves the provider as it was, though the form still counts as edited.
  if (segment == 0) form_.draft.set_provider(velk::v1::AI_PROVIDER_VELK);
  if (segment == 1) form_.draft.set_provider(velk::v1::AI_PROVIDER_BYOS);
  edited();
}

void AiSettingsPresenter::chooseProvider(const QString& id) {
  form_.chooseProvider(id.toStdString());
  edited();
}

void AiSettingsPresenter::setEndpoint(const QString& text) {
  form_.draft.set_endpoint(text.toStdString());
  edited();
}

void AiSettingsPresenter::setModelID(const QString& text) {
  form_.draft.set_model_id(text.toStdString());
  edited();
}

void AiSettingsPresenter::setKey(const QString& text) {
  // The key is held beside the draft, not in it, and goes to configure() as a separate argument.
  form_.key = text.toStdString();
  edited();
}

void AiSettingsPresenter::setMasks(const QString& text) {
  form_.masks = text.toStdString();
  edited();
}

void AiSettingsPresenter::setDailyLimit(int limit) {
  // Clamped while still signed: 0 and -5 become 1 and 250 becomes 200. Converting first would turn
  // a negative number into a huge unsigned one.
  form_.draft.set_daily_case_limit(uint32_t(std::clamp(limit, 1, 200)));
  edited();
}

void AiSettingsPresenter::setDailyLeads(bool on) {
  form_.draft.set_daily_leads_enabled(on);
  edited();
}

void AiSettingsPresenter::saveThen(std::function<void(bool)> then) {
  if (!controller()) return;
  // The configuration and the typed key are taken from the form together, and update() shows the
  // form as it is after that. The callback keeps its own copy of the key in case the save fails.
  auto [configuration, key] = form_.takeSave();
  update();
  std::weak_ptr<int> alive = lifetime();
  controller()->backend().configure(
      configuration, key, [this, alive, typed = key, then = std::move(then)](bool ok) mutable {
        if (alive.expired()) return;
        // A save that did not take effect stored no key: what was typed comes back into the
        // field (unless the user has typed anew), so it need not be typed again.
        if (!ok && typed && form_.key.empty()) {
          form_.key = std::move(*typed);
          update();
        }
        // Reached only while the presenter exists, so then may use it without a test of its own.
        // Without a controller it is not called at all.
        if (then) then(ok);
      });
}

void AiSettingsPresenter::save() { saveThen({}); }

void AiSettingsPresenter::testConnection() {
  // The test waits for a successful save because prepare() is given only a purpose and no
  // configuration, so unsaved input would not reach it. Its answer opens the preview, and the user
  // still has to send it.
  saveThen([this](bool ok) {
    if (!ok || !controller()) return;
    // A new token is needed here: the check in saveThen() covers its own callback, but prepare()
    // may answer later.
    std::weak_ptr<int> alive = lifetime();
    controller()->backend().prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt,
                                    [this, alive](AiPreparation preparation) {
                                      if (!alive.expired())
                                        preview_.show(std::move(preparation.request));
                                    });
  });
}

void AiSettingsPresenter::openHistory() {
  historyOpen_ = true;
  // Clears the last export's outcome before the refresh, so the sheet opens without old messages.
  history_.reset();
  history_.appear();
  update();
}

void AiSettingsPresenter::closeHistory() {
  historyOpen_ = false;
  update();
}

void AiSettingsPresenter::openRetirement() {
  retirement_ = true;
  update();
}

void AiSettingsPresenter::closeRetirement() {
  retirement_ = false;
  update();
}

void AiSettingsPresenter::confirmRetirement() {
  if (!controller()) return;
  std::weak_ptr<int> alive = lifetime();
  // AiCoordinatorViews also calls back at once when another save is under way and nothing was
  // retired. load() therefore only shows the stored state and does not take the call as a success;
  // the outcome is in retirementMessage().
  controller()->backend().retire([this, alive] {
    if (!alive.expired()) load();
  });
}

}  // namespace velk::app::screens
