#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network-filter/block_list.h"
#include "network-filter/drop_counter.h"
#include "network-filter/policy_file.h"
#include "network-filter/source_process_resolver.h"
#include "network-filter/task_runner.h"
#include "platform/identity/programs.h"
#include "platform/log/logger.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::network_filter {

// How many of the programs blocked without their file held open a report names.
inline constexpr std::size_t kMaxDegradedPathsReported = 32;

// The block list: validated, persisted so that blocking resumes before the application
// connects, asked for every new flow, with its drops counted and reported at most once a
// second. One lock guards the list, the counts and the report flag; it is never held while
// the resolver, the file or the publisher runs.
class EnforcementPolicyStore {
 public:
  using UnixMsClock = std::function<std::int64_t()>;
  using ReportPublisher = std::function<void(const std::string& report_bytes)>;

  // Restores the list from `file` when one is given and holds a valid policy.
  EnforcementPolicyStore(std::optional<PolicyFile> file, DelayedTaskRunner& runner,
                         UnixMsClock now);

  // Where scheduled reports go (the IPC server). Set once, before flows are checked.
  void SetReportPublisher(ReportPublisher publisher);

  // Called (on the caller's thread, with no lock held) each time a new list is in force, before
  // it is saved: whoever hands the list on need not wait for a poll. Empty: nobody.
  void SetChangeObserver(std::function<void()> observer);

  // A policy's bytes from the application; true when the new list is in force.
  bool Apply(std::string_view bytes);

  // Whether a new flow of the process (and the application responsible for it) must be
  // refused; records the drop itself. Tokens may be empty. With an empty list no token is
  // resolved.
  bool ShouldDrop(std::string_view process_token, std::string_view app_token,
                  SourceProcessResolver& resolver);

  // Counts `flows` refusals of a listed program that the kernel made on the filter's behalf.
  void RecordDrop(const std::string& program, std::uint64_t flows = 1);
  // Counts flow events the filter could not report (saturating); the next report carries the
  // total, so the application counts them among its dropped events.
  void RecordMissedFlowEvents(std::uint64_t events);

  // How the filter refuses flows, said in every report from now on (unspecified until set).
  void SetEnforcementMode(velk::macos::v1::EnforcementMode mode);

  // The listed programs refused without their file held open (sorted); said in every report
  // from now on, and a report goes out when they changed.
  void SetDegradedPrograms(const std::vector<std::string>& paths);

  // The serialised report of every count since creation, or nothing when it cannot be built.
  std::optional<std::string> MakeReport(bool live_flows_complete = false) const;
  // Sends a report now that marks the end of the flows open at a registration.
  void PublishLiveFlowsComplete();

  BlockSet Blocked() const;
  // True while a saved list that could not be used stands in for the user's decisions:
  // from the start until the application's own list is accepted.
  bool RestoreFailed() const;
  // Grows by one with every accepted policy, so that watchers notice a changed list.
  std::uint64_t Generation() const;
  std::int64_t counting_since() const { return counting_since_; }

 private:
  void ScheduleReport();
  void SendScheduledReport();
  void Restore();

  std::optional<PolicyFile> file_;
  DelayedTaskRunner& runner_;
  UnixMsClock now_;
  platform::Logger logger_{std::string(platform::identity::kIdentifierNetworkFilter),
                           "Enforcement"};
  ReportPublisher publisher_;
  // Its own lock, held while it runs, so that clearing it waits for a call under way.
  std::mutex observer_lock_;
  std::function<void()> change_observer_;

  mutable std::mutex lock_;
  // Replaced whole by each accepted policy and never changed in place, so a check takes its
  // copy of the list by sharing the pointer instead of copying up to 1,024 paths.
  std::shared_ptr<const BlockSet> blocked_ = std::make_shared<const BlockSet>();
  const std::int64_t counting_since_;
  DropCounter drops_;
  std::uint64_t missed_flow_events_ = 0;
  velk::macos::v1::EnforcementMode mode_ = velk::macos::v1::ENFORCEMENT_MODE_UNSPECIFIED;
  std::size_t degraded_count_ = 0;
  std::vector<std::string> degraded_paths_;  // the first kMaxDegradedPathsReported
  bool report_scheduled_ = false;
  std::uint64_t generation_ = 0;
  bool restore_failed_ = false;
};

}  // namespace velk::network_filter
