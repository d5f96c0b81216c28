#include "network-filter/enforcement_policy_store.h"

#include <vector>

#include "schema/message_util.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::network_filter {
namespace {

// The policy's paths, or nothing when the bytes are not a policy.
std::optional<std::vector<std::string>> DecodePolicy(std::string_view bytes) {
  velk::macos::v1::EnforcementPolicy policy;
  if (!velk::schema::decode(bytes, policy)) return std::nullopt;
  return std::vector<std::string>(policy.blocked_executable_paths().begin(),
                                  policy.blocked_executable_paths().end());
}

}  // namespace

EnforcementPolicyStore::EnforcementPolicyStore(std::optional<PolicyFile> file,
                                               DelayedTaskRunner& runner, UnixMsClock now)
    : file_(std::move(file)), runner_(runner), now_(std::move(now)), counting_since_(now_()) {
  Restore();
}

void EnforcementPolicyStore::SetReportPublisher(ReportPublisher publisher) {
  std::lock_guard lock(lock_);
  publisher_ = std::move(publisher);
}

void EnforcementPolicyStore::Restore() {
  if (!file_) return;
  std::string problem;
  auto bytes = file_->ReadOrExplain(kMaxPolicyBytes + kPolicyFileHeaderBytes, &problem);
  std::optional<std::vector<std::string>> paths;
  if (bytes) {
    paths = DecodePolicy(*bytes);
    if (!paths) problem = "it does not decode";
  }
  std::optional<BlockSet> validated;
  if (paths) {
    validated = ValidatedBlockList(*paths);
    if (!validated) {
      problem = "it lists " + std::to_string(paths->size()) + " programs; the limit is 1024";
    }
  }
  if (!validated) {
    if (problem.empty()) return;  // no saved list: nothing was ever blocked
    // A list was saved and cannot be used: blocking is not what the user decided until
    // the application sends its list again. Say so, and keep the file for a person to see.
    {
      std::lock_guard lock(lock_);
      restore_failed_ = true;
    }
    auto aside = file_->SetAside(now_());
    logger_.error("The saved block list cannot be used (%{public}s); %{public}s", problem,
                  aside ? "kept as " + aside->string() : std::string("left where it is"));
    return;
  }
  std::size_t size = validated->size();
  {
    std::lock_guard lock(lock_);
    blocked_ = std::make_shared<const BlockSet>(std::move(*validated));
    ++generation_;
  }
  logger_.info(
      size == 1 ? "Restored a block list of %ld program" : "Restored a block list of %ld programs",
      size);
}

bool EnforcementPolicyStore::RestoreFailed() const {
  std::lock_guard lock(lock_);
  return restore_failed_;
}

void EnforcementPolicyStore::SetChangeObserver(std::function<void()> observer) {
  std::lock_guard lock(observer_lock_);
  change_observer_ = std::move(observer);
}

bool EnforcementPolicyStore::Apply(std::string_view bytes) {
  if (bytes.size() > kMaxPolicyBytes) {
    logger_.error("Rejected a block list of %{public}ld bytes; the limit is %{public}ld",
                  bytes.size(), kMaxPolicyBytes);
    return false;
  }
  auto paths = DecodePolicy(bytes);
  if (!paths) {
    logger_.error("Rejected a block list that does not decode");
    return false;
  }
  auto validated = ValidatedBlockList(*paths);
  if (!validated) {
    logger_.error("Rejected a block list of %{public}ld programs; the limit is %{public}ld",
                  paths->size(), kMaxBlockedPrograms);
    return false;
  }
  const std::size_t size = validated->size();
  {
    std::lock_guard lock(lock_);
    blocked_ = std::make_shared<const BlockSet>(std::move(*validated));
    restore_failed_ = false;
    drops_.Prune(*blocked_);
    ++generation_;
  }
  {
    std::lock_guard lock(observer_lock_);
    if (change_observer_) change_observer_();
  }
  if (file_) {
    if (auto error = file_->Save(bytes)) {
      logger_.error("Failed to save the block list: %{public}s#%{public}ld %{private}s",
                    error->domain, error->code, error->description);
    }
  }
  logger_.info(size == 1 ? "Block list holds %ld program" : "Block list holds %ld programs", size);
  ScheduleReport();
  return true;
}

bool EnforcementPolicyStore::ShouldDrop(std::string_view process_token, std::string_view app_token,
                                        SourceProcessResolver& resolver) {
  std::shared_ptr<const BlockSet> blocked;
  {
    std::lock_guard lock(lock_);
    if (blocked_->empty()) return false;
    blocked = blocked_;
  }
  std::optional<ResolvedProcess> process;
  std::optional<ResolvedProcess> app;
  if (!process_token.empty()) process = resolver.ProcessForToken(process_token);
  if (!app_token.empty()) app = resolver.ProcessForToken(app_token);
  if ((process && process->is_velk) || (app && app->is_velk)) return false;
  auto matched = MatchBlocked(process ? process->path.signed_path : std::nullopt,
                              app ? app->path.signed_path : std::nullopt, *blocked);
  if (!matched) return false;
  RecordDrop(*matched);
  return true;
}

void EnforcementPolicyStore::RecordDrop(const std::string& program, std::uint64_t flows) {
  if (flows == 0) return;
  {
    std::lock_guard lock(lock_);
    // A refusal that the kernel made just before the list changed may name a program that is
    // no longer listed; reports carry only listed programs.
    if (!blocked_->contains(program)) return;
    drops_.Record(program, now_(), flows);
  }
  logger_.debug("Dropped a new flow from blocked program %{private}s", program);
  ScheduleReport();
}

void EnforcementPolicyStore::RecordMissedFlowEvents(std::uint64_t events) {
  if (events == 0) return;
  {
    std::lock_guard lock(lock_);
    missed_flow_events_ =
        events > UINT64_MAX - missed_flow_events_ ? UINT64_MAX : missed_flow_events_ + events;
  }
  ScheduleReport();
}

void EnforcementPolicyStore::ScheduleReport() {
  {
    std::lock_guard lock(lock_);
    if (report_scheduled_) return;
    report_scheduled_ = true;
  }
  runner_.PostDelayed(std::chrono::milliseconds(1000), [this] { SendScheduledReport(); });
}

void EnforcementPolicyStore::SendScheduledReport() {
  ReportPublisher publisher;
  {
    std::lock_guard lock(lock_);
    report_scheduled_ = false;
    publisher = publisher_;
  }
  auto report = MakeReport();
  if (report && publisher) publisher(*report);
}

void EnforcementPolicyStore::SetEnforcementMode(velk::macos::v1::EnforcementMode mode) {
  std::lock_guard lock(lock_);
  mode_ = mode;
}

void EnforcementPolicyStore::SetDegradedPrograms(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(lock_);
    if (paths.size() == degraded_count_ &&
        std::equal(degraded_paths_.begin(), degraded_paths_.end(), paths.begin())) {
      return;
    }
    degraded_count_ = paths.size();
    degraded_paths_.assign(paths.begin(),
                           paths.begin() + std::min(paths.size(), kMaxDegradedPathsReported));
  }
  ScheduleReport();
}

void EnforcementPolicyStore::PublishLiveFlowsComplete() {
  ReportPublisher publisher;
  {
    std::lock_guard lock(lock_);
    publisher = publisher_;
  }
  auto report = MakeReport(true);
  if (report && publisher) publisher(*report);
}

std::optional<std::string> EnforcementPolicyStore::MakeReport(bool live_flows_complete) const {
  std::lock_guard lock(lock_);
  velk::macos::v1::EnforcementReport report;
  report.set_live_flows_complete(live_flows_complete);
  report.set_since_unix_ms(counting_since_);
  for (const auto& [path, entry] : drops_.entries()) {
    auto* program = report.add_programs();
    program->set_executable_path(path);
    program->set_dropped_flows(entry.count);
    program->set_last_dropped_unix_ms(entry.last_unix_ms);
  }
  report.set_missed_flow_events(missed_flow_events_);
  report.set_enforcement_mode(mode_);
  report.set_degraded_blocked_programs(static_cast<std::uint32_t>(degraded_count_));
  for (const std::string& path : degraded_paths_) report.add_degraded_blocked_paths(path);
  return velk::schema::encode(report);
}

BlockSet EnforcementPolicyStore::Blocked() const {
  std::lock_guard lock(lock_);
  return *blocked_;
}

std::uint64_t EnforcementPolicyStore::Generation() const {
  std::lock_guard lock(lock_);
  return generation_;
}

}  // namespace velk::network_filter
