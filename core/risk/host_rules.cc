/*
 * Ties each rule object to its entry in the rule table and builds the full set in one fixed order.
 */
#include "core/risk/host_rules.h"

#include <utility>

namespace velk::risk {

HostRule::HostRule(std::string_view id) : metadata_(find_rule(id)) {
  // Only the sixteen host rules of the rule table are ever built.
  if (metadata_ == nullptr || metadata_->family != RuleFamily::kHost) std::abort();
}

// The order fixes the positions seen in the lists of rule ids and skipped rules, so inserting a
// rule shifts what callers see.
std::vector<std::unique_ptr<const HostRule>> host_rules_new(LaunchLabelSource catalog) {
  std::vector<std::unique_ptr<const HostRule>> rules;
  rules.reserve(kHostRuleCount);
  rules.push_back(persist_launchd_rule());
  rules.push_back(persist_login_rule());
  rules.push_back(persist_sched_rule());
  rules.push_back(app_masq_rule());
  rules.push_back(app_sign_rule());
  rules.push_back(app_quar_rule());
  rules.push_back(app_ent_rule());
  rules.push_back(proc_tree_rule());
  rules.push_back(proc_setuid_rule());
  rules.push_back(net_listen_rule());
  rules.push_back(net_procbytes_rule());
  rules.push_back(net_dnscfg_rule());
  rules.push_back(sys_posture_rule());
  rules.push_back(sys_ext_rule());
  rules.push_back(sys_profile_rule());
  // The one rule here that needs a source from outside.
  rules.push_back(app_label_rule(std::move(catalog)));
  return rules;
}

}  // namespace velk::risk
