#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

// The records are only named here: a caller includes the headers of the records it uses, so
// a change to one record rebuilds only the code that uses that record.
namespace velk::core {
struct EnforcementState;
struct FileActivityRecord;
struct FileFlowCorrelation;
struct HostState;
struct NetworkFlow;
struct RuleSettings;
struct SecurityFinding;
struct TrustState;
}  // namespace velk::core

namespace velk::store {

// The time and id of one stored flow or file activity, as the eviction scans read them.
struct AgeRow {
  int64_t unix_ms = 0;
  std::string id;

  friend bool operator==(const AgeRow&, const AgeRow&) = default;
};

// The store operations the engine calls. SqliteStore is the one implementation; the
// interface lets a test stand a failing store in its place. Operations join this interface
// as the engine comes to need them.
//
// Every record is kept as its JSON text; the other columns are copies for selection, order
// and eviction. Reads tolerate damage: a stored text that does not decode is left out and
// counted as unreadable (except the three decision records, whose damage fails the read with
// "store.encoding"). Writes are exact: SQLite failures are "store.sqlite", list deletes and
// replacements are all-or-nothing. Times are Unix milliseconds.
class CoreStore {
 public:
  virtual ~CoreStore() = default;

  // The installation identity: the stored 36-character lower-case version-4 UUID text.
  // Fails with "store.installation_identity" when it is missing or not in that exact form,
  // or with "store.sqlite" when the database cannot be read.
  virtual Result<std::string> installation_id() = 0;

  // Inserts the flow's row, or overwrites every column of the row with its id. Location data
  // is the caller's to strip: the row holds the record exactly as given.
  virtual Status upsert_flow(const core::NetworkFlow& flow) = 0;
  virtual Status upsert_file_activity(const core::FileActivityRecord& activity) = 0;

  // Deletes the rows of the given ids (lower-case hyphenated UUID texts) in one transaction
  // and returns how many existed; each deleted flow loses its correlation row too. On failure
  // nothing of the list is deleted.
  virtual Result<uint64_t> delete_flows(const std::vector<std::string>& ids) = 0;
  virtual Result<uint64_t> delete_file_activities(const std::vector<std::string>& ids) = 0;

  // Time and id of every stored row, oldest first, equal times by ascending id. Nothing is
  // decoded, so rows with damaged records are listed too.
  virtual Result<std::vector<AgeRow>> flow_ages() = 0;
  virtual Result<std::vector<AgeRow>> file_activity_ages() = 0;

  // Rows at or after `since`, newest first, equal times by ascending id; `limit` and `offset`
  // count rows before decoding, and a negative limit means no limit.
  virtual Result<std::vector<core::NetworkFlow>> recent_flows_page(int64_t since, int64_t limit,
                                                                   int64_t offset) = 0;
  virtual Result<std::vector<core::FileActivityRecord>> recent_file_activities_page(
      int64_t since, int64_t limit, int64_t offset) = 0;
  // Findings detected at or after `since`, highest severity first, then newest detection.
  virtual Result<std::vector<core::SecurityFinding>> recent_findings(int64_t since,
                                                                     int64_t limit) = 0;
  // Correlations whose flow is stored and last seen at or after `since`, newest flow first.
  virtual Result<std::vector<core::FileFlowCorrelation>> recent_correlations(int64_t since,
                                                                             int64_t limit) = 0;

  // Make the table hold exactly the given records, writing only rows whose text changed and
  // deleting rows whose key is gone; all or nothing.
  virtual Status replace_findings(const std::vector<core::SecurityFinding>& findings) = 0;
  virtual Status replace_correlations(
      const std::vector<core::FileFlowCorrelation>& correlations) = 0;

  // The stored host state; none when there is no row or its text does not decode (the latter
  // counted as unreadable).
  virtual Result<std::optional<core::HostState>> load_host_state() = 0;
  virtual Status save_host_state(const core::HostState& state) = 0;
  // The user's decisions: the empty record when there is no row; a row that does not decode
  // fails with "store.encoding".
  virtual Result<core::RuleSettings> load_rule_settings() = 0;
  virtual Status save_rule_settings(const core::RuleSettings& settings) = 0;
  virtual Result<core::EnforcementState> load_enforcement_state() = 0;
  virtual Status save_enforcement_state(const core::EnforcementState& state) = 0;
  virtual Result<core::TrustState> load_trust_state() = 0;
  virtual Status save_trust_state(const core::TrustState& state) = 0;
};

}  // namespace velk::store
