/*
 * Turns the AI backend's status into the properties QML shows for the request preview, a finding's
 * explanation, the leads and the send history. A change announced by the controller runs update(),
 * which calls recompute() to derive the properties again and assign them through assignAndNotify.
 * User actions go the other way, through the controller to its backend. The explanation presenter
 * owns a preview presenter and passes it each prepared request, which is then either sent or
 * cancelled. The history presenter keeps an export's progress in a few optionals, from which
 * showExport() derives what is on screen.
 */
#include "app/screens/ai/ai_views_presenters.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "app/ai/ai_history_export.h"
#include "app/model/localization.h"
#include "app/screens/screen_variants.h"
#include "platform/command/utf8_repair.h"

namespace velk::app::screens {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
// Localizes anew at each call, so the showTexts() methods run on every recompute; a string built
// only once would keep its first language.
QString loc(std::string_view chinese) { return q(localize(chinese)); }

}  // namespace

void AiViewPresenter::setController(AiViewsController* controller) {
  if (controller_ == controller) return;
  // Without this the previous controller's changes would still trigger recomputes here.
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  if (controller_)
    connect(controller_, &AiViewsController::changed, this, &AiViewPresenter::update);
  // Must come before update(): the explanation presenter hands the controller on to its preview
  // here. With a null controller update() does nothing, so the properties keep their last values.
  controllerSet();
  emit controllerChanged();
  update();
}

// --- Preview ---

AiPreviewPresenter::~AiPreviewPresenter() {
  // Cancels directly rather than through close(), which would also emit change signals from an
  // object being destroyed.
  if (prepared_ && !sent_ && controller()) controller()->backend().cancel(prepared_->requestID);
}

// The texts are filled here because recompute() does not run until a controller is set.
AiPreviewPresenter::AiPreviewPresenter(QObject* parent) : AiViewPresenter(parent) { showTexts(); }

void AiPreviewPresenter::recompute() {
  showTexts();
  showRequest();
}

void AiPreviewPresenter::showTexts() {
  assignAndNotify(this, texts_,
                  QVariantMap{
                      {"title", loc("发送前预览")},
                      {"note", loc("下面显示的字节就是实际请求正文。发送记录在本机保留 24 小时。")},
                      {"cancel", loc("取消")},
                      {"send", loc("发送")},
                  },
                  &AiPreviewPresenter::textsChanged);
}

// Derives all three values from prepared_ alone, so every change to prepared_ must be followed by
// a call to this.
void AiPreviewPresenter::showRequest() {
  using P = AiPreviewPresenter;
  assignAndNotify(this, open_, prepared_.has_value(), &P::openChanged);
  assignAndNotify(this, endpoint_, prepared_ ? q(prepared_->endpoint) : QString(),
                  &P::endpointChanged);
  // The repaired text is a copy for display; prepared_->body keeps its original bytes, and those
  // are what send() hands over.
  assignAndNotify(this, bodyText_,
                  prepared_ ? q(platform::decode_utf8_repairing(prepared_->body)) : QString(),
                  &P::bodyTextChanged);
}

void AiPreviewPresenter::show(std::optional<AiPreparedRequest> prepared) {
  // The opener dropping the request it showed is a dismissal like Cancel.
  if (prepared_) close();
  prepared_ = std::move(prepared);
  sent_ = false;
  showRequest();
}

// sent_ has to be true before close() runs, or close() would cancel the request just handed over.
void AiPreviewPresenter::send() {
  if (!prepared_ || !controller()) return;
  sent_ = true;
  controller()->backend().send(*prepared_);
  close();
}

void AiPreviewPresenter::close() {
  if (!prepared_) return;
  // The id and flag are copied and the state cleared before cancel() is called, so a nested
  // close() finds prepared_ empty and returns instead of cancelling twice.
  const std::string requestID = prepared_->requestID;
  const bool sent = sent_;
  prepared_.reset();
  sent_ = false;
  if (!sent && controller()) controller()->backend().cancel(requestID);
  showRequest();
}

// --- Explanation ---

AiExplanationPresenter::AiExplanationPresenter(QObject* parent) : AiViewPresenter(parent) {
  showTexts();
}

// A stored answer noted for the previous finding needs no reset here: recompute() drops it once it
// is not among the new finding's assessments.
void AiExplanationPresenter::setFindingID(const QString& id) {
  if (id == findingID_) return;
  findingID_ = id;
  emit findingIDChanged();
  update();
}

void AiExplanationPresenter::recompute() {
  using P = AiExplanationPresenter;
  AiViewsBackend& ai = controller()->backend();
  const AiStatus& status = ai.status();
  const auto listed = aiFindingAssessments(status, findingID_.toStdString());
  // The note points at a stored answer only while that answer is listed here.
  if (storedAnswer_ &&
      std::none_of(listed.begin(), listed.end(), [&](const AiAssessment* assessment) {
        return assessment->id == *storedAnswer_;
      })) {
    storedAnswer_.reset();
  }
  showTexts();
  assignAndNotify(this, enabled_, status.configuration.enabled, &P::enabledChanged);
  assignAndNotify(this, running_, ai.running(), &P::runningChanged);
  cards_.setRows(controller()->cards(listed));
  // Only what was asked here failed with: the explanation of this finding, or feedback on or
  // the sample of an answer listed here. A connection test's failure, a configuration's or a
  // daily lead's belongs where it was asked for.
  const ai::AiErrorScope scope = ai.errorScope();
  // For example, an explanation error with subject "f1" shows only while findingID_ is "f1", and
  // an assessment error with subject "a7" only while "a7" is among the listed answers.
  const bool mine = (scope.action == ai::AiErrorScope::Action::explanation &&
                     scope.subject == findingID_.toStdString()) ||
                    (scope.action == ai::AiErrorScope::Action::assessment &&
                     std::any_of(listed.begin(), listed.end(), [&](const AiAssessment* assessment) {
                       return assessment->id == scope.subject;
                     }));
  assignAndNotify(this, error_, mine ? q(ai.error().value_or("")) : QString(), &P::errorChanged);
  assignAndNotify(
      this, storedNote_,
      storedAnswer_ ? loc("这项发现已有 AI 解释，见下方；没有发送新的请求。") : QString(),
      &P::storedNoteChanged);
}

void AiExplanationPresenter::showTexts() {
  using P = AiExplanationPresenter;
  assignAndNotify(this, texts_,
                  QVariantMap{
                      {"title", loc("AI 解释")},
                      {"note", loc("AI 推断独立于检测规则，不改变风险等级或阻断状态。")},
                      {"button", loc("AI 解释")},
                      {"hint", loc("请先在设置中开启 AI 风险识别。")},
                  },
                  &P::textsChanged);
}

void AiExplanationPresenter::appear() {
  if (controller()) controller()->backend().refresh({});
}

void AiExplanationPresenter::explain() {
  if (!controller()) return;
  // Takes down the note from an earlier press before the new preparation starts.
  storedAnswer_.reset();
  update();
  // The callback may run after this presenter is gone; the QPointer then reads null and the result
  // is dropped.
  QPointer<AiExplanationPresenter> self(this);
  controller()->backend().prepare(AiPurpose::explanation, findingID_.toStdString(),
                                  [self](AiPreparation preparation) {
                                    if (!self) return;
                                    // The core already holds an answer for this finding: that
                                    // answer is the explanation, and the user is told so rather
                                    // than left with nothing.
                                    if (!preparation.request && preparation.storedAnswerID) {
                                      self->storedAnswer_ = std::move(preparation.storedAnswerID);
                                      // recompute() keeps the id only if that answer is listed for
                                      // the finding, so the note never points at a missing card.
                                      self->update();
                                    }
                                    // Runs in both cases: with no request, show() closes the
                                    // preview and withdraws an unsent one.
                                    self->preview_.show(std::move(preparation.request));
                                  });
}

// --- Leads ---

AiLeadsPresenter::AiLeadsPresenter(QObject* parent) : AiViewPresenter(parent) { showTexts(); }

void AiLeadsPresenter::recompute() {
  using P = AiLeadsPresenter;
  const AiStatus& status = controller()->backend().status();
  showTexts();
  assignAndNotify(this, shown_, aiLeadsShown(status), &P::shownChanged);
  cards_.setRows(controller()->cards(aiLeads(status)));
}

void AiLeadsPresenter::showTexts() {
  using P = AiLeadsPresenter;
  assignAndNotify(
      this, texts_,
      QVariantMap{
          {"title", loc("AI 线索")},
          {"note", loc("来自新奇事件的 AI 推断，不带严重度、不推送提醒，也不会触发阻断。")},
          {"empty", loc("暂无线索。开启后每天按预算分析新的可疑行为。")},
      },
      &P::textsChanged);
}

void AiLeadsPresenter::appear() {
  // shown_ is the value from the last recompute and starts false, so a call before the first
  // recompute asks for nothing.
  if (controller() && shown_) controller()->backend().refresh({});
}

// --- History ---

AiHistoryPresenter::AiHistoryPresenter(QObject* parent) : AiViewPresenter(parent) {
  showTexts();
  showExport();
}

void AiHistoryPresenter::recompute() {
  showTexts();
  std::vector<AiRecordRow> rows;
  for (const AiAuditRecord& record : controller()->backend().status().auditRecords) {
    rows.push_back(AiRecordRow{
        q(record.requestID),
        q(record.recipient),
        q(aiSendTimeText(record.sentAtUnixMs) + " \u00b7 " + aiSendStatusText(record.status)),
        q(platform::decode_utf8_repairing(record.body)),
    });
  }
  records_.setRows(std::move(rows));
  showExport();
}

void AiHistoryPresenter::showTexts() {
  assignAndNotify(this, texts_,
                  QVariantMap{
                      {"title", loc("最近 24 小时的发送记录")},
                      {"export", loc("导出记录")},
                      {"clear", loc("清除记录")},
                      {"close", loc("关闭")},
                      {"body", loc("请求正文")},
                      {"replace", loc("替换")},
                      {"cancel", loc("取消")},
                      {"save", loc("保存")},
                  },
                  &AiHistoryPresenter::textsChanged);
}

// Puts the export state into words and flags. pending_ alone means the file dialog is up; pending_
// with replacing_ means the replace question is up instead; with neither, both are down.
void AiHistoryPresenter::showExport() {
  using P = AiHistoryPresenter;
  assignAndNotify(this, exportError_,
                  exportFailed_ ? aiSaveFailedText(failure_, failedPath_) : QString(),
                  &P::exportErrorChanged);
  assignAndNotify(this, savedText_, savedPath_ ? aiSavedTo(*savedPath_) : QString(),
                  &P::savedTextChanged);
  assignAndNotify(this, choosingFile_, pending_.has_value() && !replacing_,
                  &P::choosingFileChanged);
  assignAndNotify(this, replaceText_, replacing_ ? aiReplaceQuestion(*replacing_) : QString(),
                  &P::replaceTextChanged);
}

void AiHistoryPresenter::appear() {
  if (controller()) controller()->backend().refresh({});
}

// Clears the previous outcome, then encodes the records as they are now. What is saved later is
// this snapshot, even if the status changes while the dialog is open.
void AiHistoryPresenter::exportRecords() {
  if (!controller()) return;
  exportFailed_ = false;
  failure_ = 0;
  failedPath_.clear();
  savedPath_.reset();
  pending_.reset();
  replacing_.reset();
  const std::optional<std::string> json =
      ai::aiHistoryExport(controller()->backend().status().auditRecords);
  if (!json) {
    exportFailed_ = true;
  } else {
    pending_ = *json;  // the dialog opens
  }
  showExport();
}

void AiHistoryPresenter::saveTo(const QUrl& file) {
  // A choice counts only while an export waits and no replace question is open.
  if (!pending_ || replacing_) return;
  const std::optional<std::string> path = aiChosenPath(file);
  if (!path) {
    pending_.reset();
    // failure_ is still 0 and failedPath_ empty, as exportRecords() left them, so the message
    // carries no error number or path.
    exportFailed_ = true;
    showExport();
    return;
  }
  // A file already there is replaced only once the user says so.
  if (aiFileExists(*path)) {
    // pending_ stays set, since replace() still needs the encoded records.
    replacing_ = *path;
    showExport();
    return;
  }
  write(*path);
}

void AiHistoryPresenter::replace() {
  if (!pending_ || !replacing_) return;
  // A copy is needed: write() takes a reference and resets replacing_ before it uses the path.
  const std::string path = *replacing_;
  write(path);
}

// Serves the file dialog and the replace question alike, as clearing both optionals closes
// whichever is up.
void AiHistoryPresenter::cancelSave() {
  // Nothing is written and nothing is said.
  pending_.reset();
  replacing_.reset();
  showExport();
}

void AiHistoryPresenter::write(const std::string& path) {
  // pending_ must hold a value, which both callers check. Moving out of it leaves the optional
  // engaged, so the reset below is what ends the export.
  const std::string json = std::move(*pending_);
  pending_.reset();
  replacing_.reset();
  // If the controller has gone, EINVAL takes the failure branch, so the user still gets an
  // outcome.
  const int failure = controller() ? controller()->saveFile(path, json) : EINVAL;
  if (failure == 0) {
    savedPath_ = path;
  } else {
    exportFailed_ = true;
    failure_ = failure;
    failedPath_ = path;
  }
  showExport();
}

// The rows are not touched here; they follow when the next recompute() reads the status.
void AiHistoryPresenter::clearRecords() {
  if (controller()) controller()->backend().clearHistory();
}

// Also abandons an export in progress, closing its dialog or question; the listed records stay.
void AiHistoryPresenter::reset() {
  exportFailed_ = false;
  failure_ = 0;
  failedPath_.clear();
  savedPath_.reset();
  pending_.reset();
  replacing_.reset();
  showExport();
}

}  // namespace velk::app::screens
