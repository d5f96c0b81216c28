/*
 * Passes the user's decisions to the core and turns each answer into dashboard state: a success
 * clears that decision's error and hands the host the new snapshot, a failure publishes a text.
 * Batches of approvals differ in that they wait for all answers and then ask for one reload, and
 * clearing hands its result to the host's ordinary handling. Each call first checks for a core, as
 * there may be none. The shared State carries what completions need, and they hold it weakly to
 * notice that the service is gone.
 */
#include "app/services/decisions.h"

#include <algorithm>
#include <utility>

#include "app/model/localization.h"

namespace velk::app::services {
namespace {

// The Chinese texts double as the keys of the translation lookup, so rewording one here also
// changes its key. kNotBlockableCode is different: it is compared with the core's error code and
// not shown.
constexpr std::string_view kNoCoreText = "本地 Velk Core 不可用。";
constexpr std::string_view kNotBlockableCode = "core.not_blockable";
constexpr std::string_view kNotBlockableText =
    "这是系统程序，或位于 App Translocation 临时路径中的程序，Velk 不会阻断它。";
constexpr std::string_view kNoProgramText = "这些发现没有可识别的程序，不能认可。";
constexpr std::string_view kBatchFailedText = "%@ 项认可没有保存，共 %@ 项：%@";
constexpr std::string_view kClearingIncompleteText =
    "清除数据未完成。AI 联网已暂停；请在本机服务恢复后重试清除，或重新保存 AI 设置。";

// A failure's text, made from the error in the language in force whenever it is shown.
std::function<std::string()> errorText(ClientError error) {
  // The closure owns the error, so the text can still be made after the result it came from has
  // gone.
  return [error = std::move(error)] { return localizedDescription(error); };
}

}  // namespace

// With 3 approvals sent and 1 refused, the text gets 1, 3 and the reason. When several fail, only
// the first reason to arrive is quoted; the count tells of the rest.
std::optional<std::string> trustBatchMessage(const TrustBatch& batch, int64_t total) {
  if (batch.failures.empty()) return std::nullopt;
  return localizedFormat(kBatchFailedText, {static_cast<int64_t>(batch.failures.size()), total,
                                            batch.failures.front()});
}

EnforcementState enforcementState(bool enforcement_active, const MonitoringStatus& status) {
  if (enforcement_active) return EnforcementState::kApplied;
  // Reached only without the filter's confirmation. Running then means the list has not arrived
  // yet, stopped means there is no filter to apply it, and any other status leaves the question
  // open.
  switch (status.kind) {
    case MonitoringStatus::Kind::kStopped:
      return EnforcementState::kFilterOff;
    case MonitoringStatus::Kind::kRunning:
      return EnforcementState::kNotSynced;
    default:
      return EnforcementState::kUnconfirmed;
  }
}

// Kept apart from Decisions so that completions can hold it weakly. It owns neither the core, the
// host, the settings nor the AI layer.
struct Decisions::State {
  DecisionCore* core;
  DecisionHost& host;
  platform::Settings& settings;
  AiClearing* ai;
  platform::Logger logger{"org.velk", "Dashboard"};
};

Decisions::Decisions(DecisionCore* core, DecisionHost& host, platform::Settings& settings,
                     AiClearing* ai)
    : state_(std::make_shared<State>(State{core, host, settings, ai})) {}

Decisions::~Decisions() = default;

void Decisions::reportNoCore(DecisionError which) {
  // A start-up error known to the host is more specific than the general text, so it goes first,
  // as a fixed string. The general text is passed as a function and can follow a change of
  // language.
  auto text = state_->host.coreInitializationError();
  if (text) return state_->host.setDecisionError(which, text);
  state_->host.setDecisionError(which,
                                std::function<std::string()>([] { return localize(kNoCoreText); }));
}

void Decisions::setBlocked(const std::string& executable_path, bool blocked,
                           std::optional<std::string> rule_id) {
  if (!state_->core) return reportNoCore(DecisionError::kBlock);
  // state_ is the lasting owner of the state, so a successful lock tells the completion that this
  // object still exists; `this` must not be touched before that check.
  std::weak_ptr<State> weak = state_;
  state_->core->updateBlockList(executable_path, blocked, std::move(rule_id),
                                [this, weak](SnapshotResult result) {
                                  if (weak.lock()) handleBlockUpdateResult(result);
                                });
}

void Decisions::handleBlockUpdateResult(const SnapshotResult& result) {
  if (result.ok()) {
    state_->host.setDecisionError(DecisionError::kBlock, std::nullopt);
    state_->host.apply(result.value());
    return;
  }
  // This one refusal gets its own explanation, because the program cannot be blocked at all; every
  // other failure shows the error's own text.
  if (coreErrorCode(result.error()) == kNotBlockableCode) {
    state_->host.setDecisionError(DecisionError::kBlock, std::function<std::string()>([] {
                                    return localize(kNotBlockableText);
                                  }));
  } else {
    state_->host.setDecisionError(DecisionError::kBlock, errorText(result.error()));
  }
}

// Shared by single approvals and rule changes, which differ only in the error they set or clear.
void Decisions::handleUpdateResult(const SnapshotResult& result, DecisionError which) {
  if (result.ok()) {
    state_->host.setDecisionError(which, std::nullopt);
    state_->host.apply(result.value());
  } else {
    state_->host.setDecisionError(which, errorText(result.error()));
  }
}

void Decisions::setTrust(const std::string& rule_id, const TrustSubject& subject, bool trusted) {
  if (!state_->core) return reportNoCore(DecisionError::kTrust);
  std::weak_ptr<State> weak = state_;
  state_->core->updateTrustList(rule_id, subject, trusted, [this, weak](SnapshotResult result) {
    if (weak.lock()) handleUpdateResult(result, DecisionError::kTrust);
  });
}

void Decisions::trustFindings(const std::vector<SecurityFinding>& findings) {
  if (!state_->core) return reportNoCore(DecisionError::kTrust);
  // Findings without a trust subject are left out before anything is sent, so the total counts
  // requests, not findings: three findings of which one has no subject give a total of 2.
  std::vector<std::pair<std::string, TrustSubject>> pairs;
  for (const SecurityFinding& finding : findings) {
    if (finding.trustSubject) pairs.emplace_back(finding.ruleID, *finding.trustSubject);
  }
  // With nothing to send, no answer would ever arrive to publish a message, so the reason is given
  // here.
  if (pairs.empty()) {
    state_->host.setDecisionError(DecisionError::kTrust, std::function<std::string()>([] {
                                    return localize(kNoProgramText);
                                  }));
    return;
  }
  const int64_t total = static_cast<int64_t>(pairs.size());
  // The count starts at the full total before the first request. Counting up while sending would
  // let an early answer bring it to 0 and end the batch too soon. All completions share this one
  // object.
  auto batch = std::make_shared<TrustBatch>(TrustBatch{total, {}});
  std::weak_ptr<State> weak = state_;
  for (auto& [rule_id, subject] : pairs) {
    state_->core->updateTrustList(
        std::move(rule_id), std::move(subject), true, [weak, batch, total](SnapshotResult result) {
          auto state = weak.lock();
          // Answers for a dashboard that is gone are not counted.
          if (!state) return;
          // A success's snapshot is not applied: one reload follows the whole batch.
          if (!result.ok()) batch->failures.push_back(localizedDescription(result.error()));
          // For three requests the count goes 2, 1, 0, and only the last answer goes on, in
          // whatever order they arrive.
          if (--batch->pending > 0) return;
          // Without failures the message is empty, which clears an error left by an earlier
          // attempt.
          state->host.setDecisionError(DecisionError::kTrust, trustBatchMessage(*batch, total));
          if (state->core) {
            // The reload also follows a batch with failures, since the approvals that did succeed
            // must still show. The state is held weakly again, as the service may go before this
            // second answer.
            state->core->loadSnapshot([weak](SnapshotResult reloaded) {
              if (auto s = weak.lock()) s->host.handleCoreResult(reloaded, false);
            });
          }
        });
  }
}

void Decisions::updateRuleSetting(const std::string& rule_id, bool enabled,
                                  std::optional<RiskLevel> severity_override, bool auto_block) {
  if (!state_->core) return reportNoCore(DecisionError::kRule);
  std::weak_ptr<State> weak = state_;
  state_->core->updateRuleSetting(rule_id, enabled, severity_override, auto_block,
                                  [this, weak](SnapshotResult result) {
                                    if (weak.lock()) handleRuleUpdateResult(result);
                                  });
}

// Uses the same handling as single approvals, with the error kept under kRule so that it does not
// overwrite theirs.
void Decisions::handleRuleUpdateResult(const SnapshotResult& result) {
  handleUpdateResult(result, DecisionError::kRule);
}

void Decisions::setStorageLimit(int64_t megabytes) {
  if (!state_->core) return reportNoCore(DecisionError::kStorageLimit);
  // Callers offer a handful of sizes; anything outside what fits 64 bits as bytes is clamped
  // rather than wrapped into a tiny limit that would make the core discard data.
  const int64_t clamped = std::clamp<int64_t>(megabytes, 0, kMaxStorageLimitMB);
  // The largest clamped value gives (2^44 - 1) * 2^20 = 2^64 - 2^20, which still fits; a negative
  // input is already 0, so the cast cannot turn it into a huge number. 512 becomes 536,870,912
  // bytes.
  const uint64_t bytes = static_cast<uint64_t>(clamped) * static_cast<uint64_t>(kBytesPerMegabyte);
  std::weak_ptr<State> weak = state_;
  state_->core->setDatabaseLimit(bytes, [weak, clamped](SnapshotResult result) {
    auto state = weak.lock();
    if (!state) return;
    if (result.ok()) {
      // Stored only once the core has accepted the limit, so a refusal leaves the earlier setting
      // in place. Both the setting and the host get the clamped megabytes, not the number asked
      // for.
      state->settings.set(kDatabaseLimitSettingKey, clamped);
      state->host.setStorageLimit(clamped);
      state->host.setDecisionError(DecisionError::kStorageLimit, std::nullopt);
      state->host.apply(result.value());
      return;
    }
    // The code is logged as public and the detail as private, so the detail is kept out of
    // ordinary log output.
    state->logger.error("Storage limit update failed: %{public}s %{private}s",
                        coreErrorCode(result.error()), coreErrorDetail(result.error()));
    state->host.setDecisionError(DecisionError::kStorageLimit, errorText(result.error()));
  });
}

void Decisions::clearLocalData() {
  // Requests are cancelled before the core is asked. The generation returned marks this clearing,
  // so that a late answer can tell whether the AI configuration has changed since.
  const std::optional<uint64_t> generation =
      state_->ai ? std::optional<uint64_t>(state_->ai->cancelAllRequests()) : std::nullopt;
  state_->host.forgetGeolocations();
  // If cancelling returned 7 and the generation is 8 when the answer arrives, something newer has
  // taken over and the AI layer is left alone. Without an AI layer this is false.
  auto still_current = [](const State& state, std::optional<uint64_t> kept) {
    return state.ai && kept && state.ai->configurationGeneration() == *kept;
  };
  if (!state_->core) {
    if (still_current(*state_, generation))
      state_->ai->setError(std::string(kClearingIncompleteText));
    // With no core to send a fresh snapshot, the host has to empty its own lists.
    state_->host.clearPublishedLists();
    return;
  }
  std::weak_ptr<State> weak = state_;
  state_->core->clearLocalData([weak, generation, still_current](SnapshotResult result) {
    auto state = weak.lock();
    if (!state) return;
    // The host gets the result before the generation check, because the lists must be refreshed
    // even when the AI part is out of date.
    state->host.handleCoreResult(result, false);
    if (!still_current(*state, generation)) return;
    if (result.ok()) {
      // Networking, suspended by the cancel above, resumes only after a successful clearing; on
      // failure it stays off and the message tells the user how to go on.
      state->ai->resumeAfterClearing();
    } else {
      state->ai->setError(std::string(kClearingIncompleteText));
    }
  });
}

}  // namespace velk::app::services
