// The C boundary as the application calls it: entry conventions, the order of argument
// checks, error strings, output buffers, and the fault guard with its poisoned handle.

#include "core/api/boundary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/handle.h"
#include "core/api/test_seams.h"
#include "core/api/velk_core.h"
#include "core/store/test_temp_dir.h"

namespace velk::api {
namespace {

using ::testing::StartsWith;

constexpr WallTime kNoon{1'700'000'000, 250'000'000};  // 1,700,000,000,250 ms
constexpr char kNullHandle[] = "ffi.null_handle: Velk Core handle is null";
constexpr char kPoisoned[] =
    "ffi.poisoned: Velk Core panicked earlier; destroy this handle and create a new one";
// Expected wherever a test sets the clock to a time before 1970.
constexpr char kBeforeEpoch[] = "ffi.clock: second time provided was later than self";

// Stands for a string the caller still holds from an earlier call: the core must overwrite
// the variable with NULL on entry and must not free it.
char stale_text[] = "stale";

// The caller's `char*` error variable, released through the core's own free function.
class ErrorSlot {
 public:
  // Copying is deleted below because two slots holding one pointer would both free it.
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { release(); }

  // Arms the slot with a stale value before a call.
  char** out() {
    // Frees the text of an earlier call first, so one slot can serve several calls in a row.
    release();
    text_ = stale_text;
    return &text_;
  }
  bool empty() const { return text_ == nullptr; }
  // The two markers keep apart a variable set to NULL and one the core never wrote, which would
  // otherwise both look like a missing message.
  std::string text() const {
    if (text_ == nullptr) return "<no error>";
    // Compares addresses, not characters: only the untouched pointer counts as stale.
    if (text_ == stale_text) return "<untouched>";
    return text_;
  }

 private:
  void release() {
    // The stale array was never allocated, so it must not reach the free function; NULL may, as
    // that call ignores it.
    if (text_ != stale_text) velk_core_string_free(text_);
    text_ = nullptr;
  }
  char* text_ = nullptr;
};

// An output pair pre-filled with garbage, so the tests see what the core writes.
struct Output {
  // The target of the pre-filled pointer. If the core leaves `data` alone, it still equals this
  // address and the destructor passes NULL instead of freeing a member.
  uint8_t garbage = 0;
  uint8_t* data = &garbage;
  size_t len = 99;
  ~Output() { velk_core_bytes_free(data == &garbage ? nullptr : data, len); }
};

// The byte 0x0a reads in Protobuf as the tag of a length-delimited field 1, and as the length 10
// when it follows that tag. Tests can thus reach the decoder with input it refuses in a known way.
std::vector<uint8_t> bytes_of(size_t size) { return std::vector<uint8_t>(size, 0x0a); }

// Gives each test its own directory and a clock it controls. The clock calls back into the
// fixture, so assigning `now_` changes the time the core sees at its next reading.
class BoundaryTest : public ::testing::Test {
 protected:
  BoundaryTest() : clock_([this] { return now_; }) {}
  ~BoundaryTest() override {
    // Runs before the members are destroyed, so the stores close while their directory and the
    // clock still exist.
    for (CoreHandle handle : handles_) velk_core_destroy(handle);
  }

  // A new handle on its own database file; destroyed with the fixture.
  CoreHandle create() {
    ErrorSlot error;
    // Numbered by the handles now held: the first file is "core-0.sqlite". After destroy() the
    // count drops, so a later create() can open an earlier file again.
    const std::string path = dir_.file("core-" + std::to_string(handles_.size()) + ".sqlite");
    CoreHandle handle = velk_core_create(path.c_str(), error.out());
    EXPECT_NE(handle, nullptr) << error.text();
    EXPECT_TRUE(error.empty()) << error.text();
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }

  // Destroys a handle before the fixture ends.
  void destroy(CoreHandle handle) {
    // Taken off the list first; otherwise the fixture would destroy the same handle a second time.
    std::erase(handles_, handle);
    velk_core_destroy(handle);
  }

  velk::testing::TempDir dir_;
  WallTime now_ = kNoon;

 private:
  // Declared after `now_`, so the value exists before the clock is installed.
  testing::ScopedClock clock_;
  std::vector<CoreHandle> handles_;
};

// Looks straight into the handle's state after creation: the default intervals, the times recorded
// at start-up and the file on disk.
TEST_F(BoundaryTest, CreateBuildsAFreshEngineAroundTheDatabase) {
  CoreHandle handle = create();
  ASSERT_NE(handle, nullptr);
  const CoreState& state = handle->state;
  EXPECT_EQ(handle->poisoned, 0);
  ASSERT_TRUE(state.bookkeeping.throttle.has_value());
  EXPECT_EQ(state.bookkeeping.throttle->findings_interval_ms, 1'000);
  EXPECT_EQ(state.bookkeeping.throttle->refresh_interval_ms, 30'000);
  // 86,400,000 ms is 24 hours.
  EXPECT_EQ(state.bookkeeping.retention_ms, 86'400'000);
  // The start-up refresh ran at the clock's time.
  EXPECT_EQ(state.bookkeeping.last_refresh_unix_ms, 1'700'000'000'250);
  EXPECT_EQ(state.bookkeeping.clock_high_water_unix_ms, 1'700'000'000'250);
  // The start-up refresh records its time in the two fields above but leaves this one empty; a
  // later call fills it, as the database limit test shows.
  EXPECT_FALSE(state.bookkeeping.now_unix_ms.has_value());
  EXPECT_FALSE(state.bookkeeping.paused);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("core-0.sqlite")));
}

// Covers the failures of the path itself and of the store behind it. Each must give a null handle
// and its own text, since a caller has no handle left to ask.
TEST_F(BoundaryTest, CreateFailuresReturnNullWithTheirError) {
  const std::string foreign = dir_.file("foreign.sqlite");
  const std::string with_nul = dir_.file("nul.sqlite");
  // The second item is an SQL expression, not a plain value: char(0) lets SQLite build a version
  // text with a NUL byte inside.
  for (const auto& [path, version] : {std::pair{foreign, std::string("'2'")},
                                      std::pair{with_nul, std::string("'a' || char(0) || 'b'")}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE schema_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO schema_metadata VALUES ('schema_version', " +
        version + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the core opens the same file, so the version text is the only reason for the
    // failure.
    sqlite3_close(db);
  }
  // 0xC3 starts a two-byte sequence, but "(" cannot continue it, so the fault is 1 byte long and
  // sits where 0xC3 stands in the full path.
  const std::string bad_utf8 = dir_.file("bad\xC3(.sqlite");
  // SQLite creates a missing file but not missing directories, so this open fails.
  const std::string unopenable = dir_.file("missing/dir/core.sqlite");

  struct Case {
    const char* name;
    const char* path;
    std::string error;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  // The last expected text is split before "b" because that letter is also a hex digit and would
  // be read as part of the escape before it.
  const Case cases[] = {
      {"null path", nullptr, "ffi.null_pointer: database_path is null"},
      {"invalid UTF-8", bad_utf8.c_str(),
       "ffi.invalid_utf8: database_path: invalid utf-8 sequence of 1 bytes from index " +
           std::to_string(bad_utf8.find('\xC3'))},
      {"store cannot open", unopenable.c_str(), "store.sqlite: SQLite operation failed: ", true},
      {"foreign schema version", foreign.c_str(),
       "store.unsupported_version: unsupported database schema version: 2"},
      // A NUL byte inside the text arrives as U+FFFD, so the string ends at its real end.
      {"NUL inside the error", with_nul.c_str(),
       "store.unsupported_version: unsupported database schema version: a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot error;
    EXPECT_EQ(velk_core_create(c.path, error.out()), nullptr);
    // The tail of this message comes from SQLite, so only the core's own prefix is compared.
    if (c.prefix_only) {
      EXPECT_THAT(error.text(), StartsWith(c.error));
    } else {
      EXPECT_EQ(error.text(), c.error);
    }
  }
  // With no error variable the failure is still reported by the result.
  EXPECT_EQ(velk_core_create(nullptr, nullptr), nullptr);
}

// All rows use one path, and the clock fails each time after the store has been opened, so every
// round opens the file that the round before had to close.
TEST_F(BoundaryTest, CreateFailsOnABadClockAndReleasesTheStore) {
  const std::string path = dir_.file("clock.sqlite");
  struct Case {
    WallTime time;
    const char* error;
  };
  // The first time is -1 s plus 999,999,999 ns, one nanosecond before the epoch. The second is the
  // largest count of seconds, which no longer fits in 64 bits once turned into milliseconds.
  const Case cases[] = {
      {{-1, 999'999'999}, kBeforeEpoch},
      {{std::numeric_limits<int64_t>::max(), 0}, "ffi.clock: system time is out of range"},
  };
  for (const Case& c : cases) {
    now_ = c.time;
    ErrorSlot error;
    EXPECT_EQ(velk_core_create(path.c_str(), error.out()), nullptr);
    EXPECT_EQ(error.text(), c.error);
  }
  // The store opened before the clock was read is closed again; the sanitizer build would
  // report a connection left behind.
}

// Entry clearing is checked on success and on failure, because a caller may look at its variables
// after either.
TEST_F(BoundaryTest, EntryClearsTheErrorVariableAndTheOutputs) {
  CoreHandle handle = create();
  ErrorSlot error;
  ASSERT_TRUE(velk_core_set_paused(handle, true, error.out()));
  EXPECT_TRUE(error.empty()) << "success leaves the variable NULL, whatever it held before";

  Output out;
  // The null handle stops the call early, yet both garbage values must already be gone.
  EXPECT_FALSE(velk_core_snapshot_protobuf(nullptr, 0, 1, 1, &out.data, &out.len, error.out()));
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.len, 0u);

  Output located;
  // Here the handle is good and the address is refused, so the outputs are cleared on a later
  // failure path too.
  EXPECT_FALSE(velk_core_locate_protobuf(handle, "nonsense", "en", &located.data, &located.len,
                                         error.out()));
  EXPECT_EQ(located.data, nullptr);
  EXPECT_EQ(located.len, 0u);
}

// Every function that takes a handle, called with arguments that pass every check before
// the handle check and with the given handle.
struct HandleCall {
  // Shown by SCOPED_TRACE to tell the rows apart, as the AI rows share one activity text.
  const char* name;
  const char* activity;
  // Returns true on success; for the ingest, 1 counts as success.
  std::function<bool(CoreHandle, char**)> call;
};

// Lets the null, poisoned and fault tests run over the same list. A new function that takes a
// handle needs a row here, or those three rules go untested for it.
std::vector<HandleCall> handle_calls() {
  // Static so that the lambdas can use it without capturing it and it outlives this function.
  static const std::vector<uint8_t> payload = bytes_of(16);
  // The arguments are non-null and within the size limits, so the handle or the injected fault is
  // the first thing that can stop a call.
  return {
      {"ingest", "ingesting an observation",
       [](CoreHandle h, char** e) {
         // Turns the three-way result into a bool: a rejection (0) and a failed call (-1) both
         // become false.
         return velk_core_ingest_protobuf(h, payload.data(), payload.size(), e) == 1;
       }},
      {"snapshot", "creating a snapshot",
       [](CoreHandle h, char** e) {
         // Local to the call: its destructor releases whatever was handed out once the result is
         // known.
         Output out;
         return velk_core_snapshot_protobuf(h, 0, 10'000, 2'000, &out.data, &out.len, e);
       }},
      {"block update", "updating the block list",
       [](CoreHandle h, char** e) {
         return velk_core_update_block_protobuf(h, payload.data(), payload.size(), e);
       }},
      {"rule update", "updating a rule setting",
       [](CoreHandle h, char** e) {
         return velk_core_update_rule_protobuf(h, payload.data(), payload.size(), e);
       }},
      {"trust update", "updating the trust list",
       [](CoreHandle h, char** e) {
         return velk_core_update_trust_protobuf(h, payload.data(), payload.size(), e);
       }},
      {"pause", "changing pause state",
       [](CoreHandle h, char** e) { return velk_core_set_paused(h, true, e); }},
      {"database limit", "changing the database limit",
       [](CoreHandle h, char** e) { return velk_core_set_database_limit(h, 20'000'000, e); }},
      {"clear", "clearing local data",
       [](CoreHandle h, char** e) { return velk_core_clear(h, e); }},
      {"AI command", "handling AI state",
       [](CoreHandle h, char** e) {
         Output out;
         return velk_core_ai_command(h, payload.data(), payload.size(), &out.data, &out.len, e);
       }},
      {"AI prepare", "handling AI state",
       [](CoreHandle h, char** e) {
         Output out;
         return velk_core_ai_prepare_request(h, payload.data(), payload.size(), &out.data, &out.len,
                                             e);
       }},
      {"AI response", "handling AI state",
       [](CoreHandle h, char** e) {
         Output out;
         return velk_core_ai_ingest_response(h, payload.data(), payload.size(), &out.data, &out.len,
                                             e);
       }},
      {"open location databases", "opening the location databases",
       [](CoreHandle h, char** e) {
         return velk_core_open_geoip(h, "/city.mmdb", "/asn.mmdb", e);
       }},
      {"locate", "locating an address",
       [](CoreHandle h, char** e) {
         Output out;
         return velk_core_locate_protobuf(h, "192.0.2.1", "en", &out.data, &out.len, e);
       }},
  };
}

// One text for all functions, so a caller can recognise this error without knowing which call made
// it.
TEST_F(BoundaryTest, NullHandleIsRefusedByEveryHandleFunction) {
  for (const HandleCall& c : handle_calls()) {
    SCOPED_TRACE(c.name);
    ErrorSlot error;
    EXPECT_FALSE(c.call(nullptr, error.out()));
    EXPECT_EQ(error.text(), kNullHandle);
  }
  // The ingest reports a refused handle as a failed call, not as a rejection.
  EXPECT_EQ(velk_core_ingest_protobuf(nullptr, nullptr, 0, nullptr), -1);
}

// An exception must not cross into the C caller. It becomes an error text naming the activity, and
// the handle is closed to further work because its state may be half changed.
TEST_F(BoundaryTest, AFaultBecomesAPanicAndPoisonsTheHandle) {
  for (const HandleCall& c : handle_calls()) {
    SCOPED_TRACE(c.name);
    // Poisoning lasts for the handle's life, so each row needs a new one. It is made before the
    // hook is set, since creation is a hooked activity as well.
    CoreHandle handle = create();
    {
      // The hook lives only in this block. The calls after it run without one, so their refusal
      // can come only from the poisoned handle.
      testing::ScopedFaultHook hook([&](std::string_view activity) {
        EXPECT_EQ(activity, c.activity);
        throw std::runtime_error("injected");
      });
      ErrorSlot error;
      EXPECT_FALSE(c.call(handle, error.out()));
      // The exception's own text, "injected", does not appear; the caller learns only the
      // activity.
      EXPECT_EQ(error.text(), std::string("ffi.panic: Velk Core panicked while ") + c.activity);
    }
    EXPECT_EQ(handle->poisoned, 1);
    // From now on no call reaches the engine, whichever function it is.
    for (const HandleCall& later : handle_calls()) {
      SCOPED_TRACE(later.name);
      ErrorSlot error;
      EXPECT_FALSE(later.call(handle, error.out()));
      EXPECT_EQ(error.text(), kPoisoned);
    }
  }
  // The poisoned ingest is a failed call.
  CoreHandle handle = create();
  {
    // An int shows that the guard catches every type, not just classes derived from
    // std::exception.
    testing::ScopedFaultHook hook([](std::string_view) { throw 42; });  // not even a std::exception
    EXPECT_EQ(velk_core_ingest_protobuf(handle, bytes_of(1).data(), 1, nullptr), -1);
  }
  // The hook is gone by now, so this -1 comes from the handle check.
  EXPECT_EQ(velk_core_ingest_protobuf(handle, bytes_of(1).data(), 1, nullptr), -1);
  // The fixture destroys the poisoned handles, which still closes their stores.
}

// These functions have nothing to poison, so the error text alone carries the failure. Running out
// of memory is reported in the same way as other exceptions.
TEST_F(BoundaryTest, FaultsWithoutAHandleReportTheirActivity) {
  testing::ScopedFaultHook hook([](std::string_view) { throw std::bad_alloc(); });
  // A marker value: still 7 at the end means that no failed call wrote to the output.
  uint64_t epoch = 7;
  struct Case {
    const char* name;
    std::function<bool(char**)> call;
    const char* error;
  };
  const std::string path = dir_.file("faulty.sqlite");
  // The kinds 0 and 1 are both known, so the argument checks pass and the fault is what ends each
  // call.
  const Case cases[] = {
      {"create", [&](char** e) { return velk_core_create(path.c_str(), e) != nullptr; },
       "ffi.panic: Velk Core panicked while opening the database"},
      {"build epoch",
       [&](char** e) { return velk_core_geoip_build_epoch("/db.mmdb", 0, &epoch, e); },
       "ffi.panic: Velk Core panicked while reading a location database"},
      {"install",
       [&](char** e) { return velk_core_geoip_install_gzip("/a.gz", "/b.mmdb", 1, &epoch, e); },
       "ffi.panic: Velk Core panicked while installing a location database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot error;
    EXPECT_FALSE(c.call(error.out()));
    EXPECT_EQ(error.text(), c.error);
  }
  EXPECT_EQ(epoch, 7u);
}

// The rows of the check-order tables: a call and the exact error string it must produce.
struct CheckCase {
  const char* name;
  std::function<bool(char**)> call;
  std::string error;
};

// Runs the rows in order within one test, so a row that moves the clock affects those after it
// unless it sets the time back.
void expect_errors(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot error;
    // Each row must fail; a call that works has no place in these tables.
    EXPECT_FALSE(c.call(error.out()));
    EXPECT_EQ(error.text(), c.error);
  }
}

// Refused observations return 0 and are counted, while a failed call returns -1 and is not. The
// test follows the counters through both.
TEST_F(BoundaryTest, ObservationChecksAndTheirCounting) {
  CoreHandle handle = create();
  // 1 MiB is 1,048,576 bytes, so this is the first size over the limit and the next line is the
  // last size allowed.
  const auto big = bytes_of(1'048'577);
  const auto limit = bytes_of(1'048'576);
  // A reference into the live state, so each reading below sees the counts after the latest call.
  const auto& diagnostics = handle->state.bookkeeping.diagnostics;

  struct Case {
    const char* name;
    const uint8_t* bytes;
    size_t len;
    int32_t result;
    std::string error;
    // A running total over the rows, so moving or adding a row changes the numbers after it.
    uint64_t counted_total;  // rejected_observations afterwards
  };
  // A null pointer with a length and a real pointer without one are the same error: either way
  // there is nothing to read.
  const Case cases[] = {
      {"null pointer with a length", nullptr, 5, 0,
       "ffi.empty_input: observation protobuf must not be empty", 1},
      {"zero length", big.data(), 0, 0, "ffi.empty_input: observation protobuf must not be empty",
       2},
      {"one byte over 1 MiB", big.data(), big.size(), 0,
       "schema.too_large: observation exceeds the 1 MiB size limit", 3},
      // Exactly 1 MiB passes the boundary and reaches the decoder, which refuses these bytes.
      {"exactly 1 MiB", limit.data(), limit.size(), 0,
       "schema.decode_failed: protobuf decoding failed: failed to decode Protobuf message: "
       "ObservationEnvelope.schema_version: invalid wire type: LengthDelimited (expected Varint)",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot error;
    EXPECT_EQ(velk_core_ingest_protobuf(handle, c.bytes, c.len, error.out()), c.result);
    EXPECT_EQ(error.text(), c.error);
    EXPECT_EQ(diagnostics.rejected_observations, c.counted_total);
  }
  // The total of 4 splits by error code: the two empty inputs share one entry, the other two rows
  // have one each.
  EXPECT_EQ(diagnostics.rejections.at("ffi.empty_input"), 2u);
  EXPECT_EQ(diagnostics.rejections.at("schema.too_large"), 1u);
  EXPECT_EQ(diagnostics.rejections.at("schema.decode_failed"), 1u);
  EXPECT_EQ(diagnostics.last_rejected_unix_ms, 1'700'000'000'250);

  // The clock is read before the size checks: a clock failure is a failed call, not counted.
  now_ = {-5, 0};
  // The input is empty too, so an early size check would have given 0 and a fifth count.
  ErrorSlot error;
  EXPECT_EQ(velk_core_ingest_protobuf(handle, nullptr, 0, error.out()), -1);
  EXPECT_EQ(error.text(), kBeforeEpoch);
  EXPECT_EQ(diagnostics.rejected_observations, 4u);
}

// The three update functions share one order of checks: handle, then empty input, then size, then
// the decoder. Only the name in the text differs.
TEST_F(BoundaryTest, UpdateChecksInOrder) {
  CoreHandle handle = create();
  const auto over = bytes_of(4'097);
  // Exactly 4 KiB. Each record takes 12 bytes (tag, length, ten of text), so 341 records fill
  // 4,092; the last 4 bytes are a tag, the length 10 and only two bytes of text, hence the
  // underflow.
  const auto limit = bytes_of(4'096);
  using Update = bool (*)(CoreHandle, const uint8_t*, size_t, char**);
  struct Kind {
    // Also forms the expected boundary messages, so it must match the wording the core uses for
    // this kind.
    const char* what;
    Update update;
    const char* engine_error;
  };
  const Kind kinds[] = {
      // 4,096 bytes of 0x0a decode as repeated 10-byte texts in field 1, the last one cut short.
      {"block update", velk_core_update_block_protobuf,
       "api.invalid_request: invalid request: failed to decode Protobuf message: "
       "BlockUpdate.executable_path: "
       "buffer underflow"},
      {"rule setting", velk_core_update_rule_protobuf,
       "api.invalid_request: invalid request: failed to decode Protobuf message: "
       "RuleSettingUpdate.rule_id: "
       "buffer underflow"},
      {"trust update", velk_core_update_trust_protobuf,
       "api.invalid_request: invalid request: failed to decode Protobuf message: "
       "TrustUpdate.rule_id: "
       "buffer underflow"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    const std::string what = k.what;
    // The first row breaks two rules at once, a null handle and no input. The text it gets shows
    // which is checked first.
    expect_errors({
        {"null handle before an empty input",
         [&](char** e) { return k.update(nullptr, nullptr, 0, e); }, kNullHandle},
        {"null pointer", [&](char** e) { return k.update(handle, nullptr, 10, e); },
         "ffi.empty_input: " + what + " protobuf must not be empty"},
        {"zero length", [&](char** e) { return k.update(handle, limit.data(), 0, e); },
         "ffi.empty_input: " + what + " protobuf must not be empty"},
        {"one byte over 4 KiB",
         [&](char** e) { return k.update(handle, over.data(), over.size(), e); },
         "ffi.too_large: " + what + " exceeds the 4 KiB size limit"},
        {"exactly 4 KiB reaches the decoder",
         [&](char** e) { return k.update(handle, limit.data(), limit.size(), e); }, k.engine_error},
    });
  }
  // The boundary counts no update refusals.
  EXPECT_EQ(handle->state.bookkeeping.diagnostics.rejected_observations, 0u);
}

// The output pointers come first, because without them the call could not even clear its results;
// then the handle, then the clock.
TEST_F(BoundaryTest, SnapshotChecksInOrder) {
  CoreHandle handle = create();
  const std::string pointers = "ffi.null_pointer: snapshot output pointers must not be null";
  uint8_t* data = nullptr;
  size_t len = 0;
  // Rows that break two rules prove the order; the others prove that each check exists.
  expect_errors({
      {"null output before a null handle",
       [&](char** e) { return velk_core_snapshot_protobuf(nullptr, 0, 1, 1, nullptr, &len, e); },
       pointers},
      {"null length",
       [&](char** e) { return velk_core_snapshot_protobuf(handle, 0, 1, 1, &data, nullptr, e); },
       pointers},
      {"null handle",
       [&](char** e) { return velk_core_snapshot_protobuf(nullptr, 0, 1, 1, &data, &len, e); },
       kNullHandle},
      {"clock",
       [&](char** e) {
         // Left before the epoch on purpose: this is the last row and nothing after it reads the
         // time.
         now_ = {-1, 0};
         return velk_core_snapshot_protobuf(handle, 0, 1, 1, &data, &len, e);
       },
       kBeforeEpoch},
  });
}

// The order differs from the updates: here pointers and size are tested before the handle, and the
// clock is read after it.
TEST_F(BoundaryTest, AiExchangeChecksInOrder) {
  CoreHandle handle = create();
  const std::string pointers = "ffi.null_pointer: AI input and output pointers must not be null";
  const std::string bounds = "ai.invalid_request: AI input exceeds its bounds";
  // 512 KiB is 524,288 bytes, so this is one over.
  const auto over = bytes_of(524'289);
  const auto limit = bytes_of(524'288);
  using Exchange = bool (*)(CoreHandle, const uint8_t*, size_t, uint8_t**, size_t*, char**);
  for (Exchange exchange :
       {velk_core_ai_command, velk_core_ai_prepare_request, velk_core_ai_ingest_response}) {
    // Pre-filled like Output, but shared by all rows, so the checks after the table see what the
    // rows together left behind.
    uint8_t garbage = 0;
    uint8_t* data = &garbage;
    size_t len = 99;
    // A null input is a pointer error even with a length, while a real pointer with length 0 is a
    // bounds error; the updates give one text for both.
    expect_errors({
        {"null output",
         [&](char** e) { return exchange(handle, limit.data(), 1, nullptr, &len, e); }, pointers},
        {"null length",
         [&](char** e) { return exchange(handle, limit.data(), 1, &data, nullptr, e); }, pointers},
        {"null input whatever its length",
         [&](char** e) { return exchange(handle, nullptr, 8, &data, &len, e); }, pointers},
        {"empty input", [&](char** e) { return exchange(handle, limit.data(), 0, &data, &len, e); },
         bounds},
        {"one byte over 512 KiB",
         [&](char** e) { return exchange(handle, over.data(), over.size(), &data, &len, e); },
         bounds},
        {"size before the handle",
         [&](char** e) { return exchange(nullptr, over.data(), over.size(), &data, &len, e); },
         bounds},
        {"null handle",
         [&](char** e) { return exchange(nullptr, limit.data(), 1, &data, &len, e); }, kNullHandle},
        {"exactly 512 KiB reaches the decoder",
         [&](char** e) { return exchange(handle, limit.data(), limit.size(), &data, &len, e); },
         "ai.invalid_request: Invalid AI protobuf"},
        {"clock after the handle",
         [&](char** e) {
           // Set back two lines below because the loop goes on with the next function, whose rows
           // need a valid clock. The single byte would not decode, so the clock error also shows
           // that the time is read before decoding.
           now_ = {-1, 0};
           const bool ok = exchange(handle, limit.data(), 1, &data, &len, e);
           now_ = kNoon;
           return ok;
         },
         kBeforeEpoch},
    });
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    // A null output still clears the length it was given.
    len = 99;
    // One output can be null while the other is valid: the valid one is still cleared before the
    // refusal.
    EXPECT_FALSE(exchange(handle, limit.data(), 1, nullptr, &len, nullptr));
    EXPECT_EQ(len, 0u);
  }
}

// The order is outputs, handle, address, language. The address is fully parsed before the language
// is looked at.
TEST_F(BoundaryTest, LocateChecksInOrderAndFindsNothingWithoutDatabases) {
  CoreHandle handle = create();
  Output out;
  // Rows that test anything but the output pointers go through here, so they can differ only in
  // handle, address and language.
  auto locate = [&](CoreHandle h, const char* ip, const char* language, char** e) {
    return velk_core_locate_protobuf(h, ip, language, &out.data, &out.len, e);
  };
  // Many address rows pass a null language: getting the address error shows that the language has
  // not been checked yet. The byte positions count from 0, so seven good characters before the bad
  // byte give index 7. The cut language has two bytes of a three-byte sequence, which is
  // "incomplete" rather than "invalid".
  expect_errors({
      {"null output before a null handle",
       [&](char** e) {
         return velk_core_locate_protobuf(nullptr, "x", "en", &out.data, nullptr, e);
       },
       "ffi.null_pointer: location output pointers must not be null"},
      {"null handle", [&](char** e) { return locate(nullptr, nullptr, nullptr, e); }, kNullHandle},
      {"null address", [&](char** e) { return locate(handle, nullptr, nullptr, e); },
       "ffi.null_pointer: ip_address is null"},
      {"address not UTF-8", [&](char** e) { return locate(handle, "10.0.0.\xFF", "en", e); },
       "ffi.invalid_utf8: ip_address: invalid utf-8 sequence of 1 bytes from index 7"},
      {"blank around the address",
       [&](char** e) { return locate(handle, " 10.0.0.1", nullptr, e); },
       "schema.invalid_ip:  10.0.0.1: invalid IP address syntax"},
      {"zone suffix", [&](char** e) { return locate(handle, "fe80::1%en0", nullptr, e); },
       "schema.invalid_ip: fe80::1%en0: invalid IP address syntax"},
      {"leading zero", [&](char** e) { return locate(handle, "10.0.0.01", nullptr, e); },
       "schema.invalid_ip: 10.0.0.01: invalid IP address syntax"},
      {"part over 255", [&](char** e) { return locate(handle, "10.0.0.256", nullptr, e); },
       "schema.invalid_ip: 10.0.0.256: invalid IP address syntax"},
      {"null language after a valid address",
       [&](char** e) { return locate(handle, "2001:db8::1", nullptr, e); },
       "ffi.null_pointer: language is null"},
      {"language not UTF-8", [&](char** e) { return locate(handle, "10.0.0.1", "zh-\xE4\xB8", e); },
       "ffi.invalid_utf8: language: incomplete utf-8 byte sequence from index 3"},
  });
  // No open databases: success with nothing handed out, in either language.
  for (const char* language : {"zh-CN", "zh-cn", "en"}) {
    for (const char* address : {"192.0.2.1", "::ffff:10.0.0.1", "2001:db8::1"}) {
      ErrorSlot error;
      EXPECT_TRUE(
          velk_core_locate_protobuf(handle, address, language, &out.data, &out.len, error.out()))
          << error.text();
      // A null pointer means nothing was found. An empty encoding looks different: it has length 0
      // but a non-null pointer.
      EXPECT_EQ(out.data, nullptr);
      EXPECT_EQ(out.len, 0u);
    }
  }
}

// Covers the three functions that take database paths. Only opening needs a handle; the other two
// check their output pointer first, then the paths, then the kind.
TEST_F(BoundaryTest, LocationDatabaseChecksInOrder) {
  CoreHandle handle = create();
  uint64_t epoch = 7;
  // Kind 0 is the city database and kind 1 the ASN database, as the last two messages show; 2 and
  // -1 are the nearest values outside. The last rows of the table use files that do not exist, to
  // show that valid arguments get past the boundary. In the row with a bad ASN path, the three
  // bytes encode a surrogate, which UTF-8 forbids.
  expect_errors({
      {"open: null handle",
       [&](char** e) { return velk_core_open_geoip(nullptr, nullptr, nullptr, e); }, kNullHandle},
      {"open: city", [&](char** e) { return velk_core_open_geoip(handle, nullptr, nullptr, e); },
       "ffi.null_pointer: city_path is null"},
      {"open: ASN", [&](char** e) { return velk_core_open_geoip(handle, "/c", nullptr, e); },
       "ffi.null_pointer: asn_path is null"},
      {"open: ASN not UTF-8",
       [&](char** e) { return velk_core_open_geoip(handle, "/c", "/\xED\xA0\x80", e); },
       "ffi.invalid_utf8: asn_path: invalid utf-8 sequence of 1 bytes from index 1"},
      {"epoch: output first",
       [&](char** e) { return velk_core_geoip_build_epoch(nullptr, 9, nullptr, e); },
       "ffi.null_pointer: build_epoch_out must not be null"},
      {"epoch: path", [&](char** e) { return velk_core_geoip_build_epoch(nullptr, 9, &epoch, e); },
       "ffi.null_pointer: path is null"},
      {"epoch: kind 2", [&](char** e) { return velk_core_geoip_build_epoch("/db", 2, &epoch, e); },
       "ffi.invalid_argument: unknown database kind 2"},
      {"epoch: kind -1",
       [&](char** e) { return velk_core_geoip_build_epoch("/db", -1, &epoch, e); },
       "ffi.invalid_argument: unknown database kind -1"},
      {"install: output first",
       [&](char** e) { return velk_core_geoip_install_gzip(nullptr, nullptr, 9, nullptr, e); },
       "ffi.null_pointer: build_epoch_out must not be null"},
      {"install: source",
       [&](char** e) { return velk_core_geoip_install_gzip(nullptr, nullptr, 9, &epoch, e); },
       "ffi.null_pointer: source_path is null"},
      {"install: destination",
       [&](char** e) { return velk_core_geoip_install_gzip("/s", nullptr, 9, &epoch, e); },
       "ffi.null_pointer: destination_path is null"},
      {"install: kind",
       [&](char** e) { return velk_core_geoip_install_gzip("/s", "/d", 2, &epoch, e); },
       "ffi.invalid_argument: unknown database kind 2"},
      {"install: reaches the installer",
       [&](char** e) { return velk_core_geoip_install_gzip("/s", "/d", 1, &epoch, e); },
       "geoip.invalid_archive: failed to unpack the downloaded ASN database: No such file or "
       "directory"},
      {"epoch: reaches the reader",
       [&](char** e) { return velk_core_geoip_build_epoch("/db", 0, &epoch, e); },
       "geoip.open_failed: failed to open city database: Error opening the specified MaxMind DB "
       "file: No such file "
       "or directory"},
  });
  EXPECT_EQ(epoch, 7u) << "a failed call never writes the epoch";
}

// Checks that pausing changes only the handle's own state, by switching it both ways and then
// opening the same database again.
TEST_F(BoundaryTest, PauseLivesInMemoryOnly) {
  CoreHandle handle = create();
  ErrorSlot error;
  ASSERT_TRUE(velk_core_set_paused(handle, true, error.out())) << error.text();
  EXPECT_TRUE(handle->state.bookkeeping.paused);
  ASSERT_TRUE(velk_core_set_paused(handle, false, error.out())) << error.text();
  EXPECT_FALSE(handle->state.bookkeeping.paused);
  // Left paused on purpose, so that a stored flag would show up in the new handle further down.
  ASSERT_TRUE(velk_core_set_paused(handle, true, error.out()));

  // Pausing reads no clock.
  now_ = {-1, 0};
  EXPECT_TRUE(velk_core_set_paused(handle, true, error.out())) << error.text();
  // Must be valid again before the next velk_core_create, which reads the clock.
  now_ = kNoon;

  // A new handle on the same database starts unpaused.
  const std::string path = dir_.file("core-0.sqlite");
  // Closes the first handle's store before the same file is opened again, and keeps the fixture
  // from destroying it later.
  destroy(handle);
  // Made without the fixture's create(), so it is not on its list and has to be destroyed by hand
  // below.
  CoreHandle again = velk_core_create(path.c_str(), error.out());
  ASSERT_NE(again, nullptr) << error.text();
  EXPECT_FALSE(again->state.bookkeeping.paused);
  velk_core_destroy(again);
}

// Both ends of the range are allowed: 10,485,760 bytes is 10 MiB and 2,147,483,648 is 2 GiB. The
// rows try each end and the value one step outside it.
TEST_F(BoundaryTest, DatabaseLimitIsRangeCheckedAndStored) {
  CoreHandle handle = create();
  const std::string refused =
      "core.invalid_storage_limit: the database limit must be between 10485760 and 2147483648 "
      "bytes";
  struct Case {
    uint64_t limit;
    bool ok;
  };
  const Case cases[] = {{10'485'759, false},    {10'485'760, true}, {2'147'483'648, true},
                        {2'147'483'649, false}, {0, false},         {52'428'800, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Read anew for each row, because an accepted row changes the limit that a refused row must
    // then leave in place.
    const uint64_t before = handle->state.bookkeeping.limits.database_limit_bytes;
    ErrorSlot error;
    EXPECT_EQ(velk_core_set_database_limit(handle, c.limit, error.out()), c.ok);
    EXPECT_EQ(handle->state.bookkeeping.limits.database_limit_bytes, c.ok ? c.limit : before);
    if (!c.ok) {
      EXPECT_EQ(error.text(), refused);
    }
  }
  // The change records the call's time.
  EXPECT_EQ(handle->state.bookkeeping.now_unix_ms, 1'700'000'000'250);
  now_ = {-1, 0};
  // The clock is still before the epoch in the second row, and the limit of 1 is too small, yet
  // the null handle is what gets reported.
  expect_errors({
      {"clock", [&](char** e) { return velk_core_set_database_limit(handle, 20'000'000, e); },
       kBeforeEpoch},
      {"null handle", [&](char** e) { return velk_core_set_database_limit(nullptr, 1, e); },
       kNullHandle},
  });
}

// A successful clear leaves the handle usable: it is not poisoned and accepts another call.
TEST_F(BoundaryTest, ClearReachesTheEngine) {
  CoreHandle handle = create();
  ErrorSlot error;
  EXPECT_TRUE(velk_core_clear(handle, error.out()));
  EXPECT_EQ(error.text(), "<no error>");
  EXPECT_EQ(handle->poisoned, 0);
  // A null error variable is allowed on success as well.
  EXPECT_TRUE(velk_core_set_paused(handle, true, nullptr));
}

// Tests the buffer functions without an engine: the empty case, the calls that free nothing, and a
// real block.
TEST(BoundaryBuffers, EmptyEncodingIsNonNullWithLengthZero) {
  uint8_t* data = nullptr;
  size_t len = 99;
  ffi_buffer_from_vec({}, &data, &len);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(len, 0u);
  // The pointer is a shared placeholder that was never allocated; length 0 tells the free function
  // to leave it alone.
  velk_core_bytes_free(data, len);

  // Nothing else to release is ignored too.
  velk_core_bytes_free(nullptr, 16);
  velk_core_string_free(nullptr);
  velk_core_destroy(nullptr);

  const Bytes encoded = {0x08, 0x01, 0x12, 0x00};
  ffi_buffer_from_vec(encoded, &data, &len);
  ASSERT_EQ(len, encoded.size());
  // Copies out by the reported length, so a wrong size or a wrong byte both fail here.
  EXPECT_EQ(Bytes(data, data + len), encoded);
  velk_core_bytes_free(data, len);
}

// A C string ends at its first NUL, so a NUL inside the text would hide the rest from the caller.
// Replacing it keeps the whole message readable.
TEST(BoundaryErrors, ErrorTextIsAlwaysOneUtf8CString) {
  struct Case {
    const char* name;
    std::string text;
    std::string delivered;
  };
  // The rows with a NUL give the length by hand, 6 and 5, since a plain literal would stop at the
  // NUL. The cut sequence has two bytes but yields a single replacement character.
  const Case cases[] = {
      {"plain", "ffi.null_handle: Velk Core handle is null",
       "ffi.null_handle: Velk Core handle is null"},
      {"NUL", std::string("x: a\0b", 6),
       "x: a\xEF\xBF\xBD"
       "b"},
      {"trailing NUL", std::string("x: a\0", 5), "x: a\xEF\xBF\xBD"},
      {"invalid byte", "x: \xFF", "x: \xEF\xBF\xBD"},
      {"cut sequence", "x: \xE4\xB8", "x: \xEF\xBF\xBD"},
      {"multibyte kept", "x: \xE4\xB8\xAD", "x: \xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* error = nullptr;
    ffi_set_error(&error, c.text);
    ASSERT_NE(error, nullptr);
    // Read back as a C string, just as a caller would, so a missing terminator or an early NUL
    // would show.
    EXPECT_EQ(std::string(error), c.delivered);
    velk_core_string_free(error);
  }
  ffi_set_error(nullptr, "dropped");  // no variable: the text is only released
}

}  // namespace
}  // namespace velk::api
