#pragma once

// The sixteen host rules: launch items (PERSIST-LAUNCHD-001, PERSIST-LOGIN-001,
// PERSIST-SCHED-001, APP-LABEL-001), application integrity (APP-MASQ-001, APP-SIGN-002,
// APP-QUAR-001, APP-ENT-001), processes and sockets (PROC-TREE-001, PROC-SETUID-001,
// NET-LISTEN-001, NET-PROCBYTES-001) and system configuration (NET-DNSCFG-001,
// SYS-POSTURE-001, SYS-EXT-001, SYS-PROFILE-001).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/risk/host_rule.h"

namespace velk::risk {

// What APP-LABEL-001 reads of the public catalogue: the signing teams of the well-known
// vendors that claim a launch label, i.e. the team of every catalogue application with a
// launch-label prefix the label begins with (byte-exact), ascending, without duplicates.
class LaunchLabelCatalog {
 public:
  virtual ~LaunchLabelCatalog() = default;
  virtual std::vector<std::string> teams_claiming_label(std::string_view label) const = 0;
};

// Hands out the process-wide catalogue, or null while it cannot be loaded. An empty function
// stands for a catalogue that is never available.
using LaunchLabelSource = std::function<const LaunchLabelCatalog*()>;

// The sixteen rule objects in engine order.
std::vector<std::unique_ptr<const HostRule>> host_rules_new(LaunchLabelSource catalog);

// Each rule on its own, for the tests.
std::unique_ptr<const HostRule> persist_launchd_rule();
std::unique_ptr<const HostRule> persist_login_rule();
std::unique_ptr<const HostRule> persist_sched_rule();
std::unique_ptr<const HostRule> app_label_rule(LaunchLabelSource catalog);
std::unique_ptr<const HostRule> app_masq_rule();
std::unique_ptr<const HostRule> app_sign_rule();
std::unique_ptr<const HostRule> app_quar_rule();
std::unique_ptr<const HostRule> app_ent_rule();
std::unique_ptr<const HostRule> proc_tree_rule();
std::unique_ptr<const HostRule> proc_setuid_rule();
std::unique_ptr<const HostRule> net_listen_rule();
std::unique_ptr<const HostRule> net_procbytes_rule();
std::unique_ptr<const HostRule> net_dnscfg_rule();
std::unique_ptr<const HostRule> sys_posture_rule();
std::unique_ptr<const HostRule> sys_ext_rule();
std::unique_ptr<const HostRule> sys_profile_rule();

}  // namespace velk::risk
