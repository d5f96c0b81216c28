/*
 * Checks AI state persistence end to end against a real database file, including what a load
 * tolerates, what a save refuses and how few rows a save touches. The fixture opens one store per
 * test. States are built from small numbered records, pass through save and load, and are compared
 * as values, while a second connection to the same file inspects the rows themselves. Damaged,
 * oversized or misplaced rows are planted by direct inserts, because a save would not write them.
 * The count of unreadable records belongs to the store and adds up over the loads of a test, so
 * later expectations in a test include earlier ones.
 */
#include "core/store/ai_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/store/test_raw_db.h"
#include "core/store/test_temp_dir.h"

namespace velk::store {
namespace {

using ::testing::ElementsAre;
using velk::testing::RawDb;
using velk::testing::TempDir;

// The stand-in for the session's configuration rule: a case limit of 1 to 200, mask terms
// lower-cased (so a test can see that the normalised form is the one loaded).
std::optional<ai::Configuration> check_configuration(const ai::Configuration& c) {
  // An empty result makes the load fall back to the default metadata and count one unusable row,
  // so a limit of 0 or 201 costs the whole metadata, not just this field.
  if (c.daily_case_limit < 1 || c.daily_case_limit > 200) return std::nullopt;
  ai::Configuration normalised = c;
  for (std::string& term : normalised.always_mask) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for non-ASCII bytes.
    for (char& ch : term) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return normalised;
}

// Numbers are not zero-padded, so text order differs from numeric order: "p10" sorts before "p2"
// and "p9". The order tests depend on this to tell list order from key order.
std::string id_of(const char* prefix, size_t i) { return prefix + std::to_string(i); }

// The number reaches both the id and the expiry time. Equal numbers give equal texts, which the
// tests that count written rows need.
ai::PendingRequest pending(size_t i) {
  ai::PendingRequest p;
  p.prepared.id = id_of("p", i);
  p.prepared.body = {'{', '}'};
  p.prepared.recipient = "http://127.0.0.1:11434/v1/chat/completions";
  p.prepared.expires_at = 1000 + static_cast<int64_t>(i);
  p.prepared.case_count = 1;
  return p;
}

ai::AuditRecord audit(size_t i) {
  ai::AuditRecord a;
  a.id = id_of("a", i);
  a.body = {1, 2, 3};
  a.recipient = "http://x";
  a.sent_at = static_cast<int64_t>(i);
  a.status = "sent";
  return a;
}

// The redacted copy is taken after verdict and confidence are set, so both hold the same values. A
// confidence of 0.5 is exact in binary floating point, so a trip through JSON text can compare
// equal.
ai::StoredAssessment assessment(size_t i) {
  ai::StoredAssessment s;
  s.id = id_of("s", i);
  s.assessment.verdict = ai::Verdict::kBenign;
  s.assessment.confidence = 0.5f;
  s.redacted_assessment = s.assessment;
  s.prompt_version = "velk-ai-2.7";
  return s;
}

ai::HostCandidate candidate(size_t i) {
  ai::HostCandidate c;
  // The save files the row under id; key is just part of the record text.
  c.id = id_of("c", i);
  c.key = "launch:" + std::to_string(i);
  core::ProcessRecord parent;
  parent.process_id = 1;
  parent.name = "launchd";
  core::ProcessRecord child;
  child.process_id = static_cast<uint32_t>(100 + i);
  child.name = "sh";
  c.event = ai::ParentChildEvent{parent, child};
  return c;
}

ai::CachedProfile profile(size_t i) {
  ai::CachedProfile p;
  // Profiles have no id: the save uses this key as the row's id, for example "domain:example1.com"
  // for 1.
  p.key = id_of("domain:example", i) + ".com";
  p.catalog_version = "v1";
  p.profile = ai::DomainProfile{"example.com", "cdn"};
  return p;
}

// A state within every bound and with something in each list. The mask term is already lower case,
// so check_configuration leaves it alone and a loaded state can equal the saved one.
LocalState sample_state() {
  LocalState state;
  state.metadata = ai::ai_metadata_default();
  state.metadata.configuration.always_mask = {"acme"};
  state.metadata.budget_day = 20438;
  state.metadata.used_cases = 2;
  state.metadata.seen_pairs = {{"x", 1}};
  state.metadata.network_observations_after = 5;
  state.pending = {pending(1), pending(2)};
  state.audits = {audit(1)};
  state.assessments = {assessment(1)};
  state.candidates = {candidate(1)};
  state.profiles = {profile(1), profile(2)};
  return state;
}

// Fixture that owns the temporary directory, the database path and the open store. Tests write
// through the store's connection and mostly read through a separate one, which sees committed
// data, not what an open transaction holds.
class AiStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteStore::open(path_);
    // A fatal failure here keeps the test body from running, so store() can dereference the
    // optional without a check of its own.
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store_.emplace(std::move(opened).value());
  }

  SqliteStore& store() { return *store_; }
  RawDb raw() { return RawDb(path_); }

  LocalState load() {
    auto loaded = load_ai_state(store(), check_configuration);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one. A failed load is reported and yields an empty state instead of reading a
    // missing value.
    EXPECT_TRUE(loaded.ok()) << loaded.error().text();
    return loaded.ok() ? std::move(loaded).value() : LocalState{};
  }

  void save(const LocalState& state) {
    Status saved = save_ai_state(store(), state);
    // A failed ASSERT leaves this helper, not the calling test, which runs on with the failure
    // recorded.
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }

  // Every row of the six tables, to compare the whole AI part of the database.
  std::vector<std::vector<std::string>> all_rows() {
    RawDb db = raw();
    std::vector<std::vector<std::string>> rows;
    for (const char* table : {"ai_metadata", "ai_pending", "ai_audits", "ai_assessments",
                              "ai_candidates", "ai_profiles"}) {
      // The table name is selected as the first column so that equal ids in different tables stay
      // apart. Rows are sorted by id, so the comparison covers ids and texts but would not notice
      // a change of rowid order.
      for (auto& row : db.rows(std::string("SELECT '") + table + "', id, record_json FROM " +
                               table + " ORDER BY id")) {
        rows.push_back(std::move(row));
      }
    }
    return rows;
  }

  // Puts a row in place without going through a save, so its id may differ from the record's own
  // and its text may be damaged or too long. Successive calls get rising rowids, which is the
  // order a load reads.
  void insert(const std::string& table, const std::string& id, const std::string& json) {
    sqlite3* db = store().connection();
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "INSERT INTO " + table + "(id, record_json) VALUES (?1, ?2)";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    // The load looks for the metadata under id 1, so the id argument is ignored for this table.
    if (table == "ai_metadata") {
      sqlite3_bind_int64(stmt, 1, 1);
    } else {
      sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(stmt, 2, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    // A non-fatal check, so the statement is still finalized when the insert fails.
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
  }

  // Declaration order matters: path_ is built from dir_, and destruction runs in reverse, so the
  // store goes before the directory that holds its file.
  TempDir dir_;
  std::string path_ = dir_.file("core.sqlite");
  std::optional<SqliteStore> store_;
};

TEST_F(AiStateTest, NewDatabaseLoadsTheDefaultsWithoutCountingAndTheFirstSaveInserts) {
  const LocalState loaded = load();
  EXPECT_EQ(loaded, LocalState{ai::ai_metadata_default()});
  EXPECT_EQ(store().unreadable_records(), 0u);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_metadata"), "0") << "a load never writes";
  // Saving the defaults still inserts a row, because the "text differs" condition of the write
  // applies just when a row with id 1 already exists.
  save(loaded);
  EXPECT_EQ(raw().scalar("SELECT record_json FROM ai_metadata WHERE id=1"),
            ai::ai_json_metadata_serialize(ai::ai_metadata_default()));
}

TEST_F(AiStateTest, SavedStateLoadsBackWithEachRecordUnderItsKey) {
  const LocalState state = sample_state();
  save(state);
  LocalState loaded = load();
  EXPECT_EQ(loaded, state);
  EXPECT_EQ(store().unreadable_records(), 0u);
  EXPECT_EQ(raw().names("SELECT id FROM ai_pending"), (std::set<std::string>{"p1", "p2"}));
  EXPECT_EQ(raw().names("SELECT id FROM ai_profiles"),
            (std::set<std::string>{"domain:example1.com", "domain:example2.com"}));
  EXPECT_EQ(raw().scalar("SELECT record_json FROM ai_candidates WHERE id='c1'"),
            ai::host_candidate_to_json(candidate(1)));
}

TEST_F(AiStateTest, AnUnchangedStateWritesNoRow) {
  const LocalState state = sample_state();
  save(state);
  // SQLite keeps this total per connection and counts inserted, updated and deleted rows, so it
  // must be read from the connection that saves.
  const int before = sqlite3_total_changes(store().connection());
  save(state);
  // Saving a freshly loaded state also proves that decoding and writing a record again gives the
  // same text byte for byte; otherwise rows would be updated here.
  save(load());
  EXPECT_EQ(sqlite3_total_changes(store().connection()), before)
      << "neither the metadata row nor any keyed row was touched";

  LocalState changed = state;
  // The record keeps its key and place, so the save issues a single UPDATE and no delete or
  // insert.
  changed.audits.front().status = "completed";
  save(changed);
  EXPECT_EQ(sqlite3_total_changes(store().connection()), before + 1) << "only the changed row";
}

TEST_F(AiStateTest, SaveDeletesWhatLeftTheStateAndKeepsTheLaterOfTwoEqualKeys) {
  LocalState state = sample_state();
  save(state);
  state.audits.clear();
  state.profiles.clear();
  ai::PendingRequest again = pending(1);
  again.sent = true;
  // The save scans keys from the back, keeps the second "p1" and drops the first. "p2" is no
  // longer wanted and is deleted, so one row remains, with sent set.
  state.pending = {pending(1), again};
  save(state);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_audits"), "0");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_profiles"), "0");
  EXPECT_EQ(raw().rows("SELECT id, record_json FROM ai_pending"),
            (std::vector<std::vector<std::string>>{
                {"p1", ai::ai_json_pending_request_serialize(again)}}));
}

// The lists carry their order (requests in the order prepared, records oldest first, the
// newest-first status lists are built from it), so every save must load back in list order,
// whatever changed: a record updated in place, a record dropped at the front, one moved to
// the end, a list reordered. Keys are chosen so that key order is not list order.
TEST_F(AiStateTest, ListsLoadBackInTheOrderTheyWereSaved) {
  const auto requests = [](std::vector<size_t> numbers) {
    std::vector<ai::PendingRequest> out;
    for (size_t n : numbers) out.push_back(pending(n));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<size_t> first, second;
    bool send_first;  // marks the second list's first request sent (a changed text)
  };
  // Different paths of the save are taken. Dropping 9 from 9, 10, 2 and adding 1 leaves 10 and 2
  // in place and inserts one row. Moving 9 to the end mismatches at the first place, so all three
  // rows are deleted and inserted again. A changed first record with no move is one update.
  const Case cases[] = {
      {"the first record changes", {9, 10, 2}, {9, 10, 2}, true},
      {"the front is dropped and one appended", {9, 10, 2}, {10, 2, 1}, false},
      {"the front moves to the end", {9, 10, 2}, {10, 2, 9}, false},
      {"reversed", {9, 10, 2}, {2, 10, 9}, false},
      {"one changed record moves to the middle", {9, 10, 2, 30}, {10, 9, 2, 30}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalState state = sample_state();
    state.pending = requests(c.first);
    save(state);
    ASSERT_EQ(load().pending, state.pending);

    state.pending = requests(c.second);
    if (c.send_first) state.pending.front().sent = true;
    // As text these ids sort a100, a20, a3, so a load in key order would fail the comparison
    // below.
    state.audits = {audit(20), audit(3), audit(100)};
    save(state);
    state.audits.front().status = "completed";
    // The second save mixes cases across tables: an audit updated in its row, two profiles swapped
    // and so written again, and pending requests left untouched.
    std::rotate(state.profiles.begin(), state.profiles.begin() + 1, state.profiles.end());
    save(state);

    const LocalState loaded = load();
    EXPECT_EQ(loaded.pending, state.pending);
    EXPECT_EQ(loaded.audits, state.audits);
    EXPECT_EQ(loaded.profiles, state.profiles);
    // The next case starts from empty tables.
    LocalState empty;
    empty.metadata = ai::ai_metadata_default();
    save(empty);
  }
}

TEST_F(AiStateTest, RowsLoadInTheOrderTheyWereWrittenNotInKeyOrder) {
  for (const char* id : {"c9", "c10", "c1"}) {
    ai::HostCandidate c = candidate(1);
    // The record's id is set to the row's id, since the list is checked by the ids inside the
    // records. Key order would be c1, c10, c9.
    c.id = id;
    insert("ai_candidates", id, ai::host_candidate_to_json(c));
  }
  std::vector<std::string> ids;
  // Binding the loop's range to a member of the returned temporary keeps the whole state alive
  // until the loop ends.
  for (const ai::HostCandidate& c : load().candidates) ids.push_back(c.id);
  EXPECT_THAT(ids, ElementsAre("c9", "c10", "c1"));
}

TEST_F(AiStateTest, ARowUnderAnotherIdLoadsAndMovesToItsKeyOnTheNextSave) {
  // The load selects just the record text, so the row id plays no part in reading. The save
  // derives the key "a7" from the record, finds "old-id" unwanted, deletes it and inserts the
  // record under its own key.
  insert("ai_audits", "old-id", ai::ai_json_audit_record_serialize(audit(7)));
  LocalState loaded = load();
  ASSERT_EQ(loaded.audits.size(), 1u);
  EXPECT_EQ(loaded.audits[0], audit(7));
  save(loaded);
  EXPECT_EQ(raw().names("SELECT id FROM ai_audits"), std::set<std::string>{"a7"});
}

TEST_F(AiStateTest, TwentyPendingRowsLoadAsSixteenAndCountOne) {
  // The query stops at 17 rows: p100 to p115 are kept, p116 is counted, and p117 to p119 stay
  // unread.
  for (size_t i = 0; i < 20; ++i) {
    insert("ai_pending", id_of("p", 100 + i),
           ai::ai_json_pending_request_serialize(pending(100 + i)));
  }
  const LocalState loaded = load();
  EXPECT_EQ(loaded.pending.size(), 16u);
  EXPECT_EQ(store().unreadable_records(), 1u) << "the seventeenth row; the last three are not read";
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_pending"), "20") << "left until the next save";
  // The save reads the table without a limit, so it also finds and deletes the rows the load never
  // reached: four go, sixteen stay in place.
  save(loaded);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_pending"), "16");
}

TEST_F(AiStateTest, CandidateRowsAreBoundedAndDamagedOnesSkipped) {
  // Of 205 rows 201 are read, 200 are kept and one is counted.
  for (size_t i = 0; i < 205; ++i)
    insert("ai_candidates", id_of("c", i), ai::host_candidate_to_json(candidate(i)));
  EXPECT_EQ(load().candidates.size(), 200u);
  EXPECT_EQ(store().unreadable_records(), 1u);

  raw().exec("DELETE FROM ai_candidates");
  for (size_t i = 0; i < 10; ++i) {
    // The fifth row is valid JSON but lacks the other members of a candidate, so it fails in
    // decoding, not in parsing.
    insert("ai_candidates", id_of("c", i),
           i == 4 ? std::string(R"({"id":"c4"})") : ai::host_candidate_to_json(candidate(i)));
  }
  const LocalState loaded = load();
  EXPECT_EQ(loaded.candidates.size(), 9u);
  // One from the first load plus one for the damaged row.
  EXPECT_EQ(store().unreadable_records(), 2u);
  for (const ai::HostCandidate& c : loaded.candidates) EXPECT_NE(c.id, "c4");
}

// A record whose text has exactly `bytes` bytes, padded in a text member.
std::string profile_text_of(size_t bytes) {
  ai::CachedProfile p = profile(0);
  const size_t base = ai::ai_json_cached_profile_serialize(p).size();
  // The padding letter needs no JSON escape, so each one adds exactly one byte. The requested size
  // must be at least the unpadded size, or the unsigned subtraction wraps.
  p.catalog_version += std::string(bytes - base, 'v');
  return ai::ai_json_cached_profile_serialize(p);
}

std::string audit_text_of(size_t bytes) {
  ai::AuditRecord a = audit(0);
  const size_t base = ai::ai_json_audit_record_serialize(a).size();
  a.recipient += std::string(bytes - base, 'r');
  return ai::ai_json_audit_record_serialize(a);
}

TEST_F(AiStateTest, TextBoundsPerTable) {
  ASSERT_EQ(profile_text_of(4096).size(), 4096u);
  insert("ai_profiles", "exact", profile_text_of(4096));
  insert("ai_profiles", "over", profile_text_of(4097));
  insert("ai_audits", "long", audit_text_of(4097));
  // Placed before the longest accepted text to show that a skipped row does not end the reading of
  // its table.
  insert("ai_audits", "too-long", audit_text_of(1'048'577));
  insert("ai_audits", "longest", audit_text_of(1'048'576));
  const LocalState loaded = load();
  EXPECT_EQ(loaded.profiles.size(), 1u) << "4,096 bytes read, 4,097 skipped";
  // Both accepted audits carry the id a0 under different row ids. A load does not merge equal
  // keys; that happens in the save.
  EXPECT_EQ(loaded.audits.size(), 2u) << "audits take up to 1 MiB";
  EXPECT_EQ(store().unreadable_records(), 2u);
}

TEST_F(AiStateTest, UnusableMetadataLoadsAsTheDefaultAndCountsOnce) {
  ai::Metadata too_many_pairs = ai::ai_metadata_default();
  for (int i = 0; i < 4097; ++i) too_many_pairs.seen_pairs[std::to_string(i)] = i;
  ai::Metadata limit_zero = ai::ai_metadata_default();
  limit_zero.configuration.daily_case_limit = 0;
  ai::Metadata negative_watermark = ai::ai_metadata_default();
  negative_watermark.network_observations_after = -1;
  ai::Metadata bad_novelty = ai::ai_metadata_default();
  bad_novelty.novelty.entries["short"] = 1;
  bad_novelty.novelty.salt.emplace();
  // Two faults in one row still add one: reading stops at the first failed check, and the result
  // is a flag, not a tally.
  ai::Metadata both_bad = limit_zero;
  both_bad.network_observations_after = -1;
  const std::string valid = ai::ai_json_metadata_serialize(ai::ai_metadata_default());
  // Two texts are edited by cutting the closing brace. One gains an unknown member; the other
  // gains 4,194,304 spaces, which JSON allows, so its length alone makes it unusable.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown key", valid.substr(0, valid.size() - 1) + R"(,"extra":1})"},
      {"not JSON", "{"},
      {"case limit 0", ai::ai_json_metadata_serialize(limit_zero)},
      {"4,097 seen pairs", ai::ai_json_metadata_serialize(too_many_pairs)},
      {"negative watermark", ai::ai_json_metadata_serialize(negative_watermark)},
      {"novelty out of bounds", ai::ai_json_metadata_serialize(bad_novelty)},
      {"two faults count once", ai::ai_json_metadata_serialize(both_bad)},
      {"over 4 MiB", valid.substr(0, valid.size() - 1) + std::string(4'194'304, ' ') + "}"},
  };
  uint64_t expected_count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The planted row uses a plain INSERT under id 1, which would conflict with the row of the
    // previous case.
    raw().exec("DELETE FROM ai_metadata");
    insert("ai_metadata", "", c.text);
    EXPECT_EQ(load().metadata, ai::ai_metadata_default());
    EXPECT_EQ(store().unreadable_records(), ++expected_count);
    // SQLite's length() counts characters, which matches the byte size as long as the texts are
    // ASCII.
    EXPECT_EQ(raw().scalar("SELECT length(record_json) FROM ai_metadata"),
              std::to_string(c.text.size()))
        << "the row is not rewritten by a load";
  }
}

TEST_F(AiStateTest, TheConfigurationLoadsInItsCheckedForm) {
  LocalState state = sample_state();
  state.metadata.configuration.always_mask = {"ACME"};
  save(state);
  // The lower-cased term exists just in the loaded value, and the row keeps the saved spelling.
  // Saving the loaded state would then write the metadata row, since its text differs.
  EXPECT_EQ(load().metadata.configuration.always_mask, std::vector<std::string>{"acme"});
  EXPECT_EQ(store().unreadable_records(), 0u);
  EXPECT_THAT(raw().scalar("SELECT record_json FROM ai_metadata"),
              ::testing::HasSubstr("\"ACME\""));
}

TEST_F(AiStateTest, OverBoundStatesAreRefusedAndLeaveTheDatabaseAsItWas) {
  save(sample_state());
  const auto before = all_rows();
  // Builds each case from the valid sample, so the change passed in is the sole reason for
  // refusal.
  auto with = [](auto change) {
    LocalState state = sample_state();
    state.metadata.used_cases = 9;  // a change that would be written if anything were
    change(state);
    return state;
  };
  // Several lists repeat one record. They are still refused, because bounds apply to the list's
  // length before equal keys are merged: 257 copies of one audit would otherwise end as a single
  // row.
  const struct {
    const char* name;
    LocalState state;
  } cases[] = {
      {"17 pending", with([](LocalState& s) {
         for (size_t i = 0; i < 17; ++i) s.pending.push_back(pending(10 + i));
         // The sample already holds two requests, so the list is cut from 19 to 17, one over the
         // bound.
         s.pending.resize(17);
       })},
      {"257 audits", with([](LocalState& s) { s.audits.assign(257, audit(1)); })},
      {"257 assessments", with([](LocalState& s) { s.assessments.assign(257, assessment(1)); })},
      {"201 candidates", with([](LocalState& s) { s.candidates.assign(201, candidate(1)); })},
      {"2,049 profiles", with([](LocalState& s) { s.profiles.assign(2049, profile(1)); })},
      {"4,097 seen pairs", with([](LocalState& s) {
         for (int i = 0; i < 4097; ++i) s.metadata.seen_pairs[std::to_string(i)] = i;
       })},
      {"negative watermark",
       with([](LocalState& s) { s.metadata.network_observations_after = -1; })},
      {"novelty without salt",
       with([](LocalState& s) { s.metadata.novelty.entries[std::string(64, 'a')] = 1; })},
      {"metadata over 4 MiB", with([](LocalState& s) {
         // Five terms of 1,000,000 bytes exceed 4,194,304. Unlike the other cases this passes the
         // checks made up front and is refused inside the transaction, once the text has been
         // produced.
         s.metadata.configuration.always_mask.assign(5, std::string(1'000'000, 'm'));
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status saved = save_ai_state(store(), c.state);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "store.ai_state: stored AI state exceeds its bounds");
    EXPECT_EQ(all_rows(), before);
  }
  // At the bounds exactly, the save goes through.
  LocalState full = sample_state();
  full.pending.clear();
  for (size_t i = 0; i < 16; ++i) full.pending.push_back(pending(i));
  // Cleared first because the sample's own pair would bring the total to 4,097.
  full.metadata.seen_pairs.clear();
  for (int i = 0; i < 4096; ++i) full.metadata.seen_pairs[std::to_string(i)] = i;
  save(full);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_pending"), "16");
}

TEST_F(AiStateTest, AFailedWriteRollsTheWholeSaveBack) {
  save(sample_state());
  const auto before = all_rows();
  // Profiles are written last, so the metadata and the new request have already been written when
  // the trigger fires. ABORT undoes just the failing statement and leaves the transaction open, so
  // the earlier writes disappear only if the save itself rolls back.
  raw().exec(
      "CREATE TRIGGER refuse_profiles BEFORE INSERT ON ai_profiles "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  LocalState changed = sample_state();
  changed.metadata.used_cases = 7;
  changed.pending.push_back(pending(3));
  // A new key forces an INSERT. Changing an existing profile would be an UPDATE, which this
  // trigger does not see.
  changed.profiles.push_back(profile(3));
  Status saved = save_ai_state(store(), changed);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, "store.sqlite");
  EXPECT_EQ(all_rows(), before);
  EXPECT_EQ(sqlite3_get_autocommit(store().connection()), 1) << "no transaction left open";
}

TEST_F(AiStateTest, AStoredValueThatIsNoTextFailsTheLoadAndCountsNothing) {
  insert("ai_pending", "bad", "{");  // counted if the load went through
  // Pending rows are read before candidates, so one skipped row has already been tallied when this
  // blob fails the load. The tally is local and reaches the store after the last table.
  raw().exec("INSERT INTO ai_candidates(id, record_json) VALUES ('blob', x'7b7d')");
  auto loaded = load_ai_state(store(), check_configuration);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, "store.sqlite");
  EXPECT_EQ(store().unreadable_records(), 0u);

  // Removed so that the second failure can come just from the metadata row, which is read before
  // any keyed table.
  raw().exec("DELETE FROM ai_candidates");
  raw().exec("INSERT INTO ai_metadata(id, record_json) VALUES (1, x'7b7d')");
  loaded = load_ai_state(store(), check_configuration);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, "store.sqlite");
}

TEST_F(AiStateTest, TheCountSaturates) {
  // Two unreadable rows on top of the maximum minus one would wrap to 0 in plain unsigned
  // arithmetic.
  store().count_unreadable_records(std::numeric_limits<uint64_t>::max() - 1);
  insert("ai_audits", "x", "not json");
  insert("ai_audits", "y", "not json");
  load();
  EXPECT_EQ(store().unreadable_records(), std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace velk::store

namespace velk::store {
namespace {

// The session's own configuration rule, which the load applies when given no other.
TEST(AiStoredConfigurationCheckTest, TheSessionRuleDecides) {
  // Calls the default check directly, because the fixture's load helper passes its own rule
  // instead.
  ai::Configuration limit_zero = ai::ai_configuration_default();
  limit_zero.daily_case_limit = 0;
  EXPECT_FALSE(ai_stored_configuration_check(limit_zero).has_value());
  ai::Configuration maker = ai::ai_configuration_default();
  maker.endpoint = "https://elsewhere.example";
  maker.model_id = "m";
  // An empty optional is unequal to any configuration, so this also proves that the check accepted
  // the input.
  EXPECT_EQ(ai_stored_configuration_check(maker), ai::ai_configuration_default())
      << "the maker's service keeps its own address and no model";
  ai::Configuration own = ai::ai_configuration_default();
  own.provider = core::AiProvider::kByos;
  own.endpoint = "http://127.0.0.1:11434";
  own.model_id = "llama3.1:8b";
  auto checked = ai_stored_configuration_check(own);
  ASSERT_TRUE(checked.has_value());
  // The check returns a new configuration with the full request path and leaves its argument as it
  // was.
  EXPECT_EQ(checked->endpoint, "http://127.0.0.1:11434/v1/chat/completions");
  // The endpoint is unchanged from the accepted case, so the model id alone causes the refusal.
  own.model_id = "no spaces allowed";
  EXPECT_FALSE(ai_stored_configuration_check(own).has_value());
}

}  // namespace
}  // namespace velk::store
