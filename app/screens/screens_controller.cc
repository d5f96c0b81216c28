/*
 * Turns calls from QML into calls on the ScreensHost and tells the screens when to read the host
 * again. An action that names a finding, flow or approval looks it up in the host's current lists
 * first, and does nothing when it is gone. In the other direction stateChanged() queues a single
 * refresh(), which raises the count, announces changed labels and then emits `changed`. A worker
 * queue exists only after runPassesOnWorker().
 */
#include "app/screens/screens_controller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/model/localization.h"
#include "app/screens/applications/activity.h"
#include "app/screens/applications/applications.h"
#include "app/screens/applications/decisions.h"
#include "app/screens/rules_overview/collection_setup_checklist.h"
#include "app/screens/screen_variants.h"
#include "app/services/desktop_folder.h"
#include "platform/bundle/bundle.h"
#include "platform/exec/qt_main_executor.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::screens {
namespace {

Date systemNow() {
  using namespace std::chrono;
  // Fractional seconds since the system clock's epoch; the double keeps the part below a second.
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

// The desktop's ways: the folder holding the running program in the file browser, and the
// command that starts the network filter service on the clipboard: the systemd unit for an
// installed Velk, the run command in a checkout.
std::optional<std::string> runOnDesktop(SetupStepAction action) {
  if (action == SetupStepAction::kShowInFileBrowser) {
    return services::showContainingFolder(QCoreApplication::applicationFilePath().toStdString(),
                                          services::systemDesktopFolderWays());
  }
  if (action == SetupStepAction::kCopyStartCommand) {
    const std::optional<std::filesystem::path> exe = platform::own_executable();
    // When the program's own path cannot be found this is false, and the checkout's command is
    // copied.
    const bool installed =
        exe && platform::is_installed_executable(*exe, platform::install_prefix());
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(
          installed ? QStringLiteral("sudo systemctl enable --now velk-network-filter.service")
                    : QStringLiteral("sudo scripts/run"));
    }
  }
  return std::nullopt;
}

}  // namespace

ScreensController::ScreensController(ScreensHost& host, QObject* parent)
    : QObject(parent), host_(host), clock_(systemNow), stepActions_(runOnDesktop) {
  // Fills labels_ before anything can be connected, so a later refresh emits labelsChanged only if
  // the texts differ from those at construction.
  updateLabels();
}

// Defined here because the header only forward-declares SerialQueue, and unique_ptr needs the
// complete type to delete it.
ScreensController::~ScreensController() = default;

void ScreensController::runPassesOnWorker() {
  // A second call keeps the existing queue, so a pointer handed out by worker() holds for the
  // controller's lifetime.
  if (!worker_) worker_ = std::make_unique<platform::SerialQueue>("org.velk.screens");
}

platform::Executor* ScreensController::worker() const { return worker_.get(); }

platform::Executor* ScreensController::mainExecutor() const {
  // One executor serves all controllers and is made on the first call; it is handed out only
  // beside a worker, so callers find both pointers set or both null.
  static platform::QtMainExecutor main;
  return worker_ ? &main : nullptr;
}

void ScreensController::stateChanged() {
  // Further calls are absorbed while a refresh is queued: three changes in one turn of the event
  // loop give one `changed`.
  if (pending_) return;
  pending_ = true;
  // The queued connection defers the refresh even on the same thread, so whoever published the
  // change finishes first. With `this` as context, Qt drops the call if the controller is
  // destroyed before it runs.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before refresh(), so that a change published by a slot of `changed` queues
        // another refresh instead of being swallowed.
        pending_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void ScreensController::refresh() {
  // Raised before any signal goes out: a presenter that compares refreshCount() inside its slot
  // must see a new number, or it would keep its old values.
  ++refreshes_;
  updateLabels();
  emit changed();
}

void ScreensController::updateLabels() {
  // labels_ serves only for this comparison, since labels() builds its map anew. The whole map is
  // compared, so one differing text announces them all.
  assignAndNotify(this, labels_, labelTexts(), &ScreensController::labelsChanged);
}

QVariantMap ScreensController::labelTexts() const {
  // The keys are what QML looks up, so renaming one means changing its readers too; the Chinese
  // literals are what localize() receives.
  return {
      // Applications.
      {"filterApps", localized("筛选应用")},
      {"actions", localized("处置")},
      {"noExecutable", localized("没有识别到这个应用的可执行文件，因此不能阻断。")},
      {"blockProgram", localized("阻断该程序联网")},
      {"networkBlocked", localized("已禁止联网")},
      {"unblock", localized("解除阻断")},
      {"approve", localized("我认可此行为")},
      {"decisionsNote", localized("这里的阻断和认可都会列在“我的决定”中，可随时撤销。")},
      {"blockTitle", localized("禁止这个程序联网？")},
      {"blockConfirm", localized("阻断联网")},
      {"approveTitle", localized("认可这个程序的这些行为？")},
      {"approveConfirm", localized("认可")},
      {"cancel", localized("取消")},
      {"recentActivity", localized("最近 30 分钟网络活动")},
      {"identity", localized("应用身份")},
      {"riskReasons", localized("风险原因")},
      {"viewRisk", localized("查看风险详情")},
      {"destinations", localized("目标与连接频率")},
      {"recentConnections", localized("最近连接")},
      {"fileActivity", localized("相关文件活动")},
      {"networkCorrelation", localized("网络关联")},
      {"correlationHelp", localized("同一进程实例和时间窗口匹配；不代表已确认该文件被发送。")},
      {"outbound", localized("出站")},
      {"inbound", localized("入站")},
      // Connections.
      {"searchConnections", localized("搜索应用、域名或 IP")},
      {"columnApp", localized("应用")},
      {"columnDestination", localized("目的地")},
      {"columnProtocol", localized("协议 · 状态")},
      {"columnTraffic", localized("上传 / 下载")},
      {"columnTime", localized("时间")},
      {"connectionsLocationNote",
       tableText("IP 位置由内置的 ", "离线数据库在本机查询，不发送 IP；位置为近似值。")},
      {"destination", localized("目的地")},
      {"whatIsThis", localized("这个地址和端口是什么")},
      {"noExplanation", localized("Velk Core 没有给出这个地址和端口的说明。")},
      {"traffic", localized("流量")},
      {"trafficNote", localized("只记录字节数，不记录网络内容。")},
      {"viewRelatedRisk", localized("查看相关风险")},
      {"blockedNote", localized("这个程序已被阻断，新连接会被网络过滤器拦截。")},
      // The rows of blocked programs and approved behaviours (decisions and application detail).
      {"revoke", localized("撤销认可")},
  };
}

// --- Applications ---

void ScreensController::selectApplication(const QString& applicationID) {
  // An empty ID reaches the host as an empty string, not as "no selection".
  host_.setSelectedApplicationID(applicationID.toStdString());
}

void ScreensController::blockApplication(const QString& applicationID) {
  const services::ApplicationSummary* summary = selectedSummary(
      host_.applicationSummaries(), std::optional<std::string>(applicationID.toStdString()));
  if (!summary) return;
  // Flows and findings are narrowed to this program first, so the target is chosen only from what
  // belongs to it.
  const std::vector<NetworkFlow> flows = services::flowsFor(summary->application, host_.flows());
  const std::vector<SecurityFinding> findings =
      services::findingsFor(summary->application, host_.findings());
  const std::optional<std::string> target =
      blockTargetPath(summary->application, flowExecutablePaths(flows), findings);
  if (!target) return;
  // No rule is passed, because the block comes from the user's choice of a program; blockFinding()
  // passes the finding's rule instead.
  host_.setBlocked(*target, true, std::nullopt);
}

void ScreensController::unblockPath(const QString& executablePath) {
  host_.setBlocked(executablePath.toStdString(), false, std::nullopt);
}

void ScreensController::approveApplication(const QString& applicationID) {
  const services::ApplicationSummary* summary = selectedSummary(
      host_.applicationSummaries(), std::optional<std::string>(applicationID.toStdString()));
  if (!summary) return;
  const std::vector<SecurityFinding> findings =
      services::findingsFor(summary->application, host_.findings());
  // The existing approvals go into the choice of findings, and the result is handed over in one
  // call rather than one per finding.
  host_.trustFindings(approvableFindings(findings, host_.trustedBehaviors()));
}

void ScreensController::revokeApproval(const QString& behaviorID) {
  const std::string id = behaviorID.toStdString();
  for (const TrustedBehavior& behavior : host_.trustedBehaviors()) {
    if (behavior.id() == id) {
      // Copies: the call may replace the list the reference points into.
      const std::string rule = behavior.ruleID;
      const TrustSubject subject = behavior.subject;
      host_.setTrust(rule, subject, false);
      // Leaving at once matters: setTrust() may have replaced the list, and another step of the
      // loop would then use a dead iterator.
      return;
    }
  }
}

void ScreensController::openFinding(const QString& findingID) {
  host_.setPresentedFindingID(findingID.toStdString());
}

// --- Connections ---

void ScreensController::viewInApplications(const QString& flowID) {
  const NetworkFlow* flow = flowWithID(host_.flows(), flowID);
  if (!flow) return;
  // Copied before the calls below, since `flow` points into the host's list and either call may
  // change it.
  const std::string id = flow->application.id();
  // Selected before the section switches, so the applications section opens with this program
  // already chosen.
  host_.setSelectedApplicationID(id);
  host_.setSelectedSection(ui::DashboardSection::kApplications);
}

// --- Collection set-up ---

void ScreensController::startCollection() { host_.startMonitoring(); }

void ScreensController::runStepAction(const QString& action) {
  // kNone is left out, so its empty name, like an unknown one, matches nothing and leaves the last
  // error as it was.
  for (SetupStepAction candidate :
       {SetupStepAction::kShowInFileBrowser, SetupStepAction::kCopyStartCommand}) {
    if (stepActionName(candidate) == action) {
      // With an empty handler the action counts as done, without an error.
      std::optional<std::string> error = stepActions_ ? stepActions_(candidate) : std::nullopt;
      // Success stores an empty string, which clears the message of an earlier failure.
      stepActionError_ = error.value_or(std::string());
      // The error lives in this controller, not in the host, so no published change would announce
      // it; the screens have to be told here.
      refresh();
      return;
    }
  }
}

// --- Findings screen, finding sheet and alert banner ---

namespace {
const SecurityFinding* findingWithID(const std::vector<SecurityFinding>& findings,
                                     const QString& id) {
  // Converted once, outside the loop. Finding ids are compared as plain text, unlike flow ids,
  // which flowWithID() parses.
  const std::string wanted = id.toStdString();
  for (const SecurityFinding& finding : findings) {
    if (finding.id == wanted) return &finding;
  }
  return nullptr;
}
}  // namespace

void ScreensController::blockFinding(const QString& findingID) {
  const SecurityFinding* finding = findingWithID(host_.findings(), findingID);
  // The path is optional: a finding without one names no program to block.
  if (!finding || !finding->blockableExecutablePath) return;
  host_.setBlocked(*finding->blockableExecutablePath, true, finding->ruleID);
}

void ScreensController::approveFinding(const QString& findingID) {
  const SecurityFinding* finding = findingWithID(host_.findings(), findingID);
  if (!finding || !finding->trustSubject) return;
  // Approval covers this rule for this subject only; revokeApproval() withdraws the same pair with
  // false.
  host_.setTrust(finding->ruleID, *finding->trustSubject, true);
}

void ScreensController::closeFinding() { host_.setPresentedFindingID(std::nullopt); }

// --- Rules and overview screens ---

void ScreensController::updateRuleSetting(const std::string& ruleID, const RuleSetting& setting) {
  // All three values are sent each time, so the caller must fill in the ones it does not mean to
  // change. Nothing is stored here.
  host_.updateRuleSetting(ruleID, setting.enabled, setting.severityOverride, setting.autoBlock);
}

void ScreensController::openSection(const QString& key) {
  for (const ui::DashboardSection section : ui::allDashboardSections()) {
    // The key must match exactly, including case; the first section that has it is opened.
    if (qs(ui::sectionKey(section)) == key) {
      host_.setSelectedSection(section);
      return;
    }
  }
}

}  // namespace velk::app::screens
