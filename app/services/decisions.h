#pragma once

// The user's decisions and settings as the dashboard sends them to the core: blocking,
// approvals one at a time and in batches, rule-setting results, the storage limit and
// clearing the local data. Each kind of decision publishes its own error text through the
// host; a success publishes the core's fresh snapshot.
//
// Everything runs on the main executor. Completions hold the service's state weakly and do
// nothing once the service is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/core_calls.h"
#include "app/client/result.h"
#include "app/client/snapshot_projection.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "platform/log/logger.h"
#include "platform/settings/settings.h"

namespace velk::app::services {

using SnapshotResult = Result<CoreSnapshotProjection>;
using SnapshotCompletion = std::function<void(SnapshotResult)>;

enum class DecisionError { kBlock, kTrust, kRule, kStorageLimit };

// What of the AI layer clearing touches.
class AiClearing {
 public:
  virtual ~AiClearing() = default;
  // Cancels every request, suspends networking and returns the new configuration generation.
  virtual uint64_t cancelAllRequests() = 0;
  virtual uint64_t configurationGeneration() const = 0;
  // `key`: the table key (Chinese text) of the error line; the AI layer puts it into words
  // where it is shown, so it follows a change of language.
  virtual void setError(std::string key) = 0;
  // Resumes networking, clears the retirement message and refreshes.
  virtual void resumeAfterClearing() = 0;
};

// The dashboard state the decisions write.
class DecisionHost {
 public:
  virtual ~DecisionHost() = default;
  virtual void setDecisionError(DecisionError which, std::optional<std::string> text) = 0;
  // The error as a text made from values in the language in force when it is asked for, so
  // that a host can make it again after a change of language. This default shows it as made
  // now.
  virtual void setDecisionError(DecisionError which, std::function<std::string()> text) {
    setDecisionError(which, std::optional<std::string>(text()));
  }
  virtual void apply(const CoreSnapshotProjection& projection) = 0;
  // The ordinary handling of a core result (a failure is logged and published).
  virtual void handleCoreResult(const SnapshotResult& result, bool stop_on_failure) = 0;
  virtual std::optional<std::string> coreInitializationError() const = 0;
  virtual void setStorageLimit(int64_t megabytes) = 0;
  // Cancels the geolocation worker and forgets every known and requested address.
  virtual void forgetGeolocations() = 0;
  // Without a core: empties flows, file activities, correlations and findings, turns every
  // capability off and recomputes the summaries.
  virtual void clearPublishedLists() = 0;
};

// One batch of approvals: how many answers are still out and the reasons of those that failed.
struct TrustBatch {
  int64_t pending = 0;
  std::vector<std::string> failures;
};

// The text a batch publishes when its last answer is in: none without failures.
std::optional<std::string> trustBatchMessage(const TrustBatch& batch, int64_t total);

// `applied` whenever the filter confirmed the list; otherwise from the collection status.
EnforcementState enforcementState(bool enforcement_active, const MonitoringStatus& status);

inline constexpr const char* kDatabaseLimitSettingKey = "databaseLimitMB";
inline constexpr int64_t kBytesPerMegabyte = 1'048'576;
// The largest limit whose byte count fits 64 bits.
inline constexpr int64_t kMaxStorageLimitMB = (int64_t{1} << 44) - 1;

class Decisions {
 public:
  // `core` may be null (the core failed to start); `ai` may be null. The host, the settings
  // and the AI layer must outlive this object; the core too.
  Decisions(DecisionCore* core, DecisionHost& host, platform::Settings& settings,
            AiClearing* ai = nullptr);
  ~Decisions();
  Decisions(const Decisions&) = delete;
  Decisions& operator=(const Decisions&) = delete;

  void setBlocked(const std::string& executable_path, bool blocked,
                  std::optional<std::string> rule_id);
  void handleBlockUpdateResult(const SnapshotResult& result);

  void setTrust(const std::string& rule_id, const TrustSubject& subject, bool trusted);
  void trustFindings(const std::vector<SecurityFinding>& findings);

  // The rules screen's change; its result goes to handleRuleUpdateResult.
  void updateRuleSetting(const std::string& rule_id, bool enabled,
                         std::optional<RiskLevel> severity_override, bool auto_block);
  void handleRuleUpdateResult(const SnapshotResult& result);

  void setStorageLimit(int64_t megabytes);

  void clearLocalData();

 private:
  struct State;
  void reportNoCore(DecisionError which);
  void handleUpdateResult(const SnapshotResult& result, DecisionError which);

  std::shared_ptr<State> state_;
};

}  // namespace velk::app::services
