/*
 * Maps the monitoring status and the set-up steps to plain values a view can draw, with no state
 * kept between calls. setupHeader picks one header per status kind; setupSteps walks the steps in
 * order and lets the state choose the badge and emphasis, and the step's id the texts and button.
 * Every text goes through localize at the time of the call, so a language change needs a new call.
 */
#include "app/screens/rules_overview/collection_setup_checklist.h"

#include "app/model/localization.h"

namespace velk::app::screens {

SetupHeaderPresentation setupHeader(const MonitoringStatus& status) {
  using Kind = MonitoringStatus::Kind;
  using Trailing = SetupHeaderPresentation::Trailing;
  using ui::PaletteRole;
  using ui::VelkIcon;
  SetupHeaderPresentation h;
  // There is no default case: a kind outside these would leave the checklist icon, empty texts and
  // no trailing control.
  switch (status.kind) {
    case Kind::kStopped:
      h = {VelkIcon::kChecklist,   std::nullopt,         localize("开始采集前需要完成以下步骤"),
           Trailing::kStartButton, localize("开始采集"), std::nullopt};
      break;
    case Kind::kActivatingExtension:
    case Kind::kConnectingToProvider:
      h = {VelkIcon::kChecklist, std::nullopt, localize("正在启动采集"),
           Trailing::kProgress,  {},           std::nullopt};
      break;
    case Kind::kAwaitingUserApproval:
      h = {VelkIcon::kHand,
           PaletteRole::kOrange,
           localize("需要你在系统设置中允许"),
           Trailing::kProgress,
           {},
           std::nullopt};
      break;
    case Kind::kEnablingFilter:
      h = {VelkIcon::kHand,
           PaletteRole::kOrange,
           localize("需要你在 macOS 弹窗中点击“允许”"),
           Trailing::kProgress,
           {},
           std::nullopt};
      break;
    case Kind::kRunning:
      h = {VelkIcon::kChecklist, std::nullopt, localize("采集运行中"),
           Trailing::kNothing,   {},           std::nullopt};
      break;
    // The one status that fills the reason, and the only one besides stopped whose header has a
    // button.
    case Kind::kUnavailable:
      h = {VelkIcon::kAlert,       PaletteRole::kRed, localize("采集没有启动"),
           Trailing::kRetryButton, localize("重试"),  status.reasonText()};
      break;
  }
  return h;
}

std::vector<SetupStepPresentation> setupSteps(std::span<const CollectionSetupStep> steps) {
  using State = CollectionSetupStepState;
  using ui::PaletteRole;
  std::vector<SetupStepPresentation> rows;
  for (size_t i = 0; i < steps.size(); ++i) {
    SetupStepPresentation p;
    p.id = steps[i].id;
    p.state = steps[i].state;
    // The number comes from the position in the span and not from the id, so a span holding only
    // the connect step numbers it 1.
    p.number = std::to_string(i + 1);
    switch (p.state) {
      case State::kDone:
        p.badgeIcon = ui::VelkIcon::kCheckCircle;
        p.badgeColor = PaletteRole::kGreen;
        break;
      // No icon and no fill: the badge shows its number, as it does for the in-progress and
      // needs-action states, which are filled.
      case State::kPending:
        p.badgeColor = PaletteRole::kSecondaryText;
        break;
      case State::kInProgress:
        p.badgeColor = PaletteRole::kAccent;
        p.badgeFilled = true;
        break;
      case State::kNeedsAction:
        p.badgeColor = PaletteRole::kOrange;
        p.badgeFilled = true;
        break;
      case State::kFailed:
        p.badgeIcon = ui::VelkIcon::kXCircle;
        p.badgeColor = PaletteRole::kRed;
        break;
    }
    // Decides both the bold title and whether the step may offer a button. A failed step counts,
    // so its button stays for another try; pending and done steps get none.
    const bool wants_user = p.state == State::kInProgress || p.state == State::kNeedsAction ||
                            p.state == State::kFailed;
    p.titleSemibold = wants_user;
    p.titleSecondary = p.state == State::kPending;
    // Built for each step whatever its state, and handed over only after the switch, so the id
    // cases need not look at whether the step is done.
    std::string detail;
    switch (p.id) {
      case CollectionSetupStepID::kInstallLocation:
        p.title = localize("移到“应用程序”文件夹");
        detail = localize(
            "macOS 只允许从“应用程序”文件夹激活系统扩展。请把 Velk 拖入“应用程序”文件夹，再从那里"
            "打开。");
        // Title and action are set together: a row without a button keeps kNone.
        if (wants_user) {
          p.buttonTitle = localize("在访达中显示 Velk");
          p.action = SetupStepAction::kShowInFileBrowser;
        }
        break;
      case CollectionSetupStepID::kApproveExtension:
        p.title = localize("允许网络扩展");
        detail = localize(
            "在“系统设置 > 通用 > 登录项与扩展 > 网络扩展”中打开 Velk。macOS "
            "可能要求输入登录密码。");
        if (wants_user) {
          p.buttonTitle = localize("打开系统设置");
          p.action = SetupStepAction::kCopyStartCommand;
        }
        break;
      // This step and the connect step have no button in any state; their detail text alone tells
      // the user what happens.
      case CollectionSetupStepID::kAllowFilter:
        p.title = localize("允许内容过滤");
        detail = localize(
            "macOS 会弹窗询问是否允许 Velk 过滤网络内容，请点击“允许”；没有弹窗时，在“系统设置 > "
            "网络 > VPN 与过滤器”中打开 Velk。Velk "
            "只记录连接的程序、地址、端口和字节数，不读取内容，"
            "也不解密加密连接。");
        break;
      case CollectionSetupStepID::kConnect:
        p.title = localize("连接采集服务");
        detail = localize("前面的步骤完成后自动连接。");
        break;
    }
    // A done step leaves the optional empty, not holding an empty string, so a view can tell that
    // there is no detail line to lay out.
    if (p.state != State::kDone) p.detail = std::move(detail);
    rows.push_back(std::move(p));
  }
  return rows;
}

}  // namespace velk::app::screens
