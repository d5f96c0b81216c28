/*
 * Turns the host's detection rules into the rows, texts and dialog title that QML shows, and sends
 * each control's change back as a complete rule setting. The search text and the rule awaiting
 * confirmation are the only inputs kept here; their setters store the value, emit, and call
 * update(). recompute() derives everything else from those two and the host's current state. The
 * control methods never touch the rows themselves, so a change shows only once the host's list has
 * it. recompute() uses controller() without a null check and so needs one set, while the control
 * methods do nothing without one.
 */
#include "app/screens/rules_overview/rules_presenter.h"

#include <optional>
#include <string>

#include "app/model/localization.h"
#include "app/screens/rules_overview/rules.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {
namespace {

// No default label, so a compiler that warns about unhandled enum values points here when
// RulesContent grows.
QString contentName(RulesContent content) {
  switch (content) {
    case RulesContent::kUnavailable:
      return QStringLiteral("unavailable");
    case RulesContent::kNoMatch:
      return QStringLiteral("noMatch");
    case RulesContent::kList:
      break;
  }
  return QStringLiteral("list");
}

// The initializers fill RulesTexts by position, and all nine members are QString, so two swapped
// entries would still compile and show the wrong words.
RulesTexts rulesTexts() {
  return {
      localized("搜索规则"),
      localized("严重度"),
      localized("自动阻断"),
      localized("发现风险时自动禁止相关程序联网"),
      localized("启用"),
      localized("停用的规则不再运行，它的发现会从列表中移除。“跳过”表示缺少所需数据，规则没有运行，"
                "不能视为没有风险。“自动阻断”默认关闭；开启后，这条规则发现的程序会被禁止联网，"
                "系统程序除外。设置只保存在本机。阻断和认可过的行为都在“我的决定”中，可随时撤销。"),
      localized("这条规则以后发现风险时，Velk 会直接禁止相关程序联网，不再询问。规则可能误报；"
                "被阻断的程序可在“我的决定”中恢复。系统程序不会被阻断。"),
      localized("开启自动阻断"),
      localized("取消")};
}

}  // namespace

// The fixed texts are there before the first recompute: a row drawn before then reads them.
RulesPresenter::RulesPresenter(QObject* parent) : ScreenPresenter(parent), texts_(rulesTexts()) {}

// The text is kept exactly as typed, blanks included, because matchingRules() treats a blank as
// something to find.
void RulesPresenter::setSearchText(const QString& value) {
  if (value == searchText_) return;
  searchText_ = value;
  emit searchTextChanged();
  update();
}

void RulesPresenter::setConfirmingRuleID(const QString& value) {
  if (value == confirmingRuleID_) return;
  confirmingRuleID_ = value;
  emit confirmingRuleIDChanged();
  update();
}

// The pointer leads into the host's own list, so use it before anything can replace that list. An
// unknown id, or no controller, gives nullptr; a found rule therefore also means that controller()
// is set.
const DetectionRule* RulesPresenter::rule(const QString& ruleID) const {
  if (!controller()) return nullptr;
  const std::string id = ruleID.toStdString();
  for (const DetectionRule& r : controller()->host().rules()) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

void RulesPresenter::setEnabled(const QString& ruleID, bool enabled) {
  if (const DetectionRule* r = rule(ruleID)) {
    controller()->updateRuleSetting(r->id, settingWithEnabled(*r, enabled));
  }
}

// A key that names no level becomes nullopt in severityFromKey(), which clears the override just
// as "" does.
void RulesPresenter::setSeverity(const QString& ruleID, const QString& key) {
  if (const DetectionRule* r = rule(ruleID)) {
    controller()->updateRuleSetting(r->id,
                                    settingWithSeverity(*r, severityFromKey(key.toStdString())));
  }
}

void RulesPresenter::setAutoBlock(const QString& ruleID, bool on) {
  const DetectionRule* r = rule(ruleID);
  if (!r) return;
  // nullopt means that the user has to be asked first: nothing is sent, and only the confirmation
  // opens.
  if (const std::optional<RuleSetting> setting = settingWithAutoBlock(*r, on)) {
    controller()->updateRuleSetting(r->id, *setting);
    return;
  }
  setConfirmingRuleID(ruleID);
}

// The rule is looked up again here, so one that vanished while the dialog was open sends nothing.
// confirmingRuleID_ stays set; closing the confirmation takes a separate setConfirmingRuleID("").
void RulesPresenter::confirmAutoBlock() {
  if (const DetectionRule* r = rule(confirmingRuleID_)) {
    // Copied first: the call may replace the list the rule lives in.
    const std::string id = r->id;
    const RuleSetting setting = settingAfterConfirmingAutoBlock(*r);
    controller()->updateRuleSetting(id, setting);
  }
}

void RulesPresenter::recompute() {
  const ScreensHost& host = controller()->host();
  const std::vector<DetectionRule>& all = host.rules();
  const std::vector<DetectionRule> matching = matchingRules(all, searchText_.toStdString());
  // Both counts are needed: 0 matches out of 4 rules is "noMatch", but 0 out of 0 is
  // "unavailable".
  const RulesContent content = rulesContent(all.size(), matching.size());
  QVariantList rows;
  for (size_t i = 0; i < matching.size(); ++i) {
    const DetectionRule& r = matching[i];
    const RuleStatusPresentation status = ruleStatus(r);
    // The keys must stay the same nine names that rows_ is constructed with. "severity" carries
    // the user's override, not a computed level. "divider" is false only on the last row: three
    // rows give true, true, false.
    rows.push_back(QVariantMap{{"id", qs(r.id)},
                               {"title", qs(localize(r.title))},
                               {"summary", qs(localize(r.summary))},
                               {"disabled", isDisabled(r)},
                               {"status", QVariantMap{{"text", qs(status.text)},
                                                      {"icon", iconName(status.icon)},
                                                      {"color", roleVariant(status.color)}}},
                               {"severity", qs(severityKey(r.severityOverride))},
                               {"autoBlock", r.autoBlock},
                               {"enabled", !isDisabled(r)},
                               {"divider", i + 1 < matching.size()}});
  }
  EmptyStateView empty{QStringLiteral("sliders"), {}, {}};
  if (content != RulesContent::kList) {
    const RulesEmptyState state = rulesEmptyState(content);
    empty = {iconName(state.icon), qs(state.title), qs(state.detail)};
  }
  QVariantList choices;
  // Qualified because the member severityChoices() would otherwise hide the free function.
  for (const SeverityChoice& choice : screens::severityChoices()) {
    choices.push_back(QVariantMap{{"key", qs(choice.key)}, {"text", qs(choice.text)}});
  }
  // Stays empty when no confirmation is open, and also when its rule has left the list.
  QString confirm;
  if (const DetectionRule* r = rule(confirmingRuleID_))
    confirm = qs(autoBlockConfirmationTitle(*r));

  using P = RulesPresenter;
  assignAndNotify(this, content_, contentName(content), &P::contentChanged);
  assignAndNotify(this, emptyState_, std::move(empty), &P::emptyStateChanged);
  // No error becomes "", which clears the message of an earlier failed change.
  assignAndNotify(this, error_, qs(host.ruleUpdateError().value_or(std::string())),
                  &P::errorChanged);
  rows_.setRows(rows);
  // The menu's words and the fixed texts change together, with the language.
  if (choices != severityChoices_ || rulesTexts() != texts_) {
    // severityChoices_ starts empty, so the first recompute gets here even though the constructor
    // already filled texts_.
    severityChoices_ = std::move(choices);
    texts_ = rulesTexts();
    emit textsChanged();
  }
  assignAndNotify(this, confirmTitle_, std::move(confirm), &P::confirmTitleChanged);
}

}  // namespace velk::app::screens
