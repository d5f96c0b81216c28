#include "core/store/ai_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ai/endpoint.h"
#include "core/base/error_codes.h"
#include "core/base/saturating.h"
#include "core/records/json_reader.h"
#include "core/store/record_io.h"
#include "core/store/sqlite_statement.h"

namespace velk::store {

namespace {

constexpr std::string_view kMetadataReadSql = "SELECT record_json FROM ai_metadata WHERE id=1";
constexpr std::string_view kMetadataWriteSql =
    "INSERT INTO ai_metadata(id, record_json) VALUES (1, ?1)\n"
    "ON CONFLICT(id) DO UPDATE SET record_json=excluded.record_json\n"
    "WHERE record_json != excluded.record_json";

// One keyed table of the state: its name, record bound and longest text read.
struct KeyedTable {
  std::string_view name;
  size_t max_records;
  size_t max_text;
};

constexpr KeyedTable kPendingTable{"ai_pending", kMaxPendingRequests, kMaxAiRecordText};
constexpr KeyedTable kAuditsTable{"ai_audits", kMaxAuditRecords, kMaxAiRecordText};
constexpr KeyedTable kAssessmentsTable{"ai_assessments", kMaxStoredAssessments, kMaxAiRecordText};
constexpr KeyedTable kCandidatesTable{"ai_candidates", kMaxHostCandidates, kMaxAiRecordText};
constexpr KeyedTable kProfilesTable{"ai_profiles", kMaxCachedProfiles, kMaxAiProfileText};

// Reads up to bound + 1 rows of one keyed table into `out`, counting every row skipped.
template <class Record>
Status read_keyed(SqliteStore& store, const KeyedTable& table, std::vector<Record>& out,
                  uint64_t& skipped) {
  // Rows in rowid order, which the save keeps equal to the list's order.
  const std::string sql =
      "SELECT record_json FROM " + std::string(table.name) + " ORDER BY rowid LIMIT ?1";
  auto statement = Statement::prepare(store.connection(), sql);
  VELK_RETURN_IF_ERROR(statement);
  VELK_RETURN_IF_ERROR(statement->bind_int64(1, static_cast<int64_t>(table.max_records + 1)));
  out.clear();
  out.reserve(table.max_records);
  while (true) {
    auto row = statement->step();
    VELK_RETURN_IF_ERROR(row);
    if (!*row) break;
    // A value that is not UTF-8 text means a foreign or damaged database: the load fails.
    auto text = column_text(*statement, 0);
    VELK_RETURN_IF_ERROR(text);
    if (out.size() >= table.max_records || text->size() > table.max_text) {
      skipped = saturating_add(skipped, uint64_t{1});
      continue;
    }
    // Decoded in place from SQLite's row buffer; a failed read leaves nothing behind.
    if (!records::read_record_json_into(*text, out.emplace_back()).ok()) {
      out.pop_back();
      skipped = saturating_add(skipped, uint64_t{1});
    }
  }
  return Status();
}

// The metadata as stored, or the default; `counted` tells whether a stored row was unusable.
Result<ai::Metadata> read_metadata(SqliteStore& store, const ConfigurationCheck& check,
                                   bool& counted) {
  counted = false;
  auto statement = Statement::prepare(store.connection(), kMetadataReadSql);
  VELK_RETURN_IF_ERROR(statement);
  auto row = statement->step();
  VELK_RETURN_IF_ERROR(row);
  if (!*row) return ai::ai_metadata_default();
  auto text = column_text(*statement, 0);
  VELK_RETURN_IF_ERROR(text);
  ai::Metadata metadata;
  if (text->size() > kMaxAiMetadataText || !records::read_record_json_into(*text, metadata).ok()) {
    counted = true;
    return ai::ai_metadata_default();
  }
  std::optional<ai::Configuration> configuration;
  if (check) configuration = check(metadata.configuration);
  if (!configuration || !ai_metadata_within_bounds(metadata)) {
    counted = true;
    return ai::ai_metadata_default();
  }
  metadata.configuration = std::move(*configuration);
  return metadata;
}

std::string candidate_text(const ai::HostCandidate& candidate) {
  return ai::host_candidate_to_json(candidate);
}

// Makes one keyed table hold exactly the given records, in their order, by difference. The
// lists' order carries meaning (oldest first, the order requests were prepared, candidates in
// the order recorded) and a load reads rows in rowid order, so the save keeps the rowid order
// equal to the list order: a changed record is updated in its row, which keeps its place; a
// new record goes after every kept row; and from the first record whose place differs from
// the stored order on, the rows are written again at the end in list order. A save of an
// unchanged list writes nothing; one that only drops, changes or appends records moves no
// row. For a key given twice the later record wins, at the later place.
Status replace_in_order(sqlite3* db, std::string_view table, std::vector<std::string> keys,
                        std::vector<std::string> texts) {
  if (!is_plain_identifier(table)) return errors::store::sqlite("invalid table name");
  const std::string name(table);

  // The later of two equal keys, at its own place.
  {
    std::unordered_set<std::string_view> seen;
    std::vector<bool> keep(keys.size(), false);
    for (size_t i = keys.size(); i-- > 0;) keep[i] = seen.insert(keys[i]).second;
    size_t out = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!keep[i]) continue;
      if (out != i) {
        keys[out] = std::move(keys[i]);
        texts[out] = std::move(texts[i]);
      }
      ++out;
    }
    keys.resize(out);
    texts.resize(out);
  }
  std::unordered_map<std::string_view, size_t> wanted;
  wanted.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) wanted.emplace(keys[i], i);

  // The stored rows in the order a load reads them, each text compared where SQLite holds it.
  // A damaged record value equals no text.
  std::vector<std::string> gone;
  std::vector<std::string> kept_order;  // stored keys that stay, in rowid order
  std::vector<bool> unchanged(keys.size(), false);
  {
    auto read = Statement::prepare(db, "SELECT id, record_json FROM " + name + " ORDER BY rowid");
    VELK_RETURN_IF_ERROR(read);
    while (true) {
      auto row = read->step();
      VELK_RETURN_IF_ERROR(row);
      if (!*row) break;
      auto key = column_text(*read, 0);
      VELK_RETURN_IF_ERROR(key);
      const auto at = wanted.find(*key);
      if (at == wanted.end()) {
        gone.emplace_back(*key);
        continue;
      }
      const std::optional<std::string_view> text = stored_text(*read, 1);
      unchanged[at->second] = text && *text == texts[at->second];
      kept_order.emplace_back(*key);
    }
  }
  size_t in_place = 0;
  while (in_place < kept_order.size() && kept_order[in_place] == keys[in_place]) ++in_place;
  for (size_t i = in_place; i < kept_order.size(); ++i) gone.push_back(kept_order[i]);
  VELK_RETURN_IF_ERROR(store_delete_by_key(db, table, "id", gone));

  auto update = Statement::prepare(db, "UPDATE " + name + " SET record_json = ?2 WHERE id = ?1");
  VELK_RETURN_IF_ERROR(update);
  for (size_t i = 0; i < in_place; ++i) {
    if (unchanged[i]) continue;
    update->reset();
    VELK_RETURN_IF_ERROR(update->bind_text(1, keys[i]));
    VELK_RETURN_IF_ERROR(update->bind_text(2, texts[i]));
    VELK_RETURN_IF_ERROR(update->step());
  }
  // Each insert takes a rowid above every row left, so these follow in list order.
  auto insert = Statement::prepare(db, "INSERT INTO " + name + "(id, record_json) VALUES (?1, ?2)");
  VELK_RETURN_IF_ERROR(insert);
  for (size_t i = in_place; i < keys.size(); ++i) {
    insert->reset();
    VELK_RETURN_IF_ERROR(insert->bind_text(1, keys[i]));
    VELK_RETURN_IF_ERROR(insert->bind_text(2, texts[i]));
    VELK_RETURN_IF_ERROR(insert->step());
  }
  return Status();
}

template <class Record, std::string (*kWrite)(const Record&), class KeyOf>
Status replace_keyed(sqlite3* db, std::string_view table, const std::vector<Record>& records,
                     KeyOf key_of) {
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  keys.reserve(records.size());
  texts.reserve(records.size());
  for (const Record& record : records) {
    keys.push_back(key_of(record));
    texts.push_back(kWrite(record));
  }
  return replace_in_order(db, table, std::move(keys), std::move(texts));
}

}  // namespace

std::optional<ai::Configuration> ai_stored_configuration_check(
    const ai::Configuration& configuration) {
  ai::AiResult<ai::Configuration> checked = ai::ai_configuration_validate(configuration);
  if (!checked.ok()) return std::nullopt;
  return std::move(checked).value();
}

bool ai_metadata_within_bounds(const ai::Metadata& metadata) {
  return metadata.seen_pairs.size() <= kMaxSeenPairs &&
         ai::novelty_baseline_is_valid(metadata.novelty) &&
         (!metadata.network_observations_after || *metadata.network_observations_after >= 0);
}

Result<LocalState> load_ai_state(SqliteStore& store, const ConfigurationCheck& check) {
  LocalState state;
  bool metadata_counted = false;
  auto metadata = read_metadata(store, check, metadata_counted);
  VELK_RETURN_IF_ERROR(metadata);
  state.metadata = std::move(*metadata);

  uint64_t skipped = metadata_counted ? 1 : 0;
  VELK_RETURN_IF_ERROR(read_keyed(store, kPendingTable, state.pending, skipped));
  VELK_RETURN_IF_ERROR(read_keyed(store, kAuditsTable, state.audits, skipped));
  VELK_RETURN_IF_ERROR(read_keyed(store, kAssessmentsTable, state.assessments, skipped));
  VELK_RETURN_IF_ERROR(read_keyed(store, kCandidatesTable, state.candidates, skipped));
  VELK_RETURN_IF_ERROR(read_keyed(store, kProfilesTable, state.profiles, skipped));
  // Counted once the whole load succeeded: a load that fails changes nothing.
  store.count_unreadable_records(skipped);
  return state;
}

Status save_ai_state(SqliteStore& store, const LocalState& state) {
  const ai::Metadata& metadata = state.metadata;
  const bool within_bounds =
      state.pending.size() <= kMaxPendingRequests && state.audits.size() <= kMaxAuditRecords &&
      state.assessments.size() <= kMaxStoredAssessments &&
      metadata.seen_pairs.size() <= kMaxSeenPairs &&
      ai::novelty_baseline_is_valid(metadata.novelty) &&
      (!metadata.network_observations_after || *metadata.network_observations_after >= 0) &&
      state.candidates.size() <= kMaxHostCandidates && state.profiles.size() <= kMaxCachedProfiles;
  if (!within_bounds) return errors::store::ai_state();

  sqlite3* db = store.connection();
  return in_deferred_transaction(db, [&]() -> Status {
    const std::string metadata_text = ai::ai_json_metadata_serialize(metadata);
    if (metadata_text.size() > kMaxAiMetadataText) return errors::store::ai_state();
    auto write = Statement::prepare(db, kMetadataWriteSql);
    VELK_RETURN_IF_ERROR(write);
    VELK_RETURN_IF_ERROR(write->bind_text(1, metadata_text));
    VELK_RETURN_IF_ERROR(write->step());

    VELK_RETURN_IF_ERROR((replace_keyed<ai::PendingRequest, ai::ai_json_pending_request_serialize>(
        db, kPendingTable.name, state.pending,
        [](const ai::PendingRequest& r) { return r.prepared.id; })));
    VELK_RETURN_IF_ERROR((replace_keyed<ai::AuditRecord, ai::ai_json_audit_record_serialize>(
        db, kAuditsTable.name, state.audits, [](const ai::AuditRecord& r) { return r.id; })));
    VELK_RETURN_IF_ERROR(
        (replace_keyed<ai::StoredAssessment, ai::ai_json_stored_assessment_serialize>(
            db, kAssessmentsTable.name, state.assessments,
            [](const ai::StoredAssessment& r) { return r.id; })));
    VELK_RETURN_IF_ERROR((replace_keyed<ai::HostCandidate, candidate_text>(
        db, kCandidatesTable.name, state.candidates,
        [](const ai::HostCandidate& r) { return r.id; })));
    return replace_keyed<ai::CachedProfile, ai::ai_json_cached_profile_serialize>(
        db, kProfilesTable.name, state.profiles, [](const ai::CachedProfile& r) { return r.key; });
  });
}

}  // namespace velk::store
