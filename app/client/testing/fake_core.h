#pragma once

// A fake analysis core behind the same C contract as the real one, for the client's tests and
// benchmark: it answers each function as told, records every call, and accounts for every
// buffer and error text it hands out so a test can see that each is returned exactly once.
// One fake is current at a time (the C functions have no context of their own).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/client/core_functions.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app::testing {

class FakeCore {
 public:
  // What one call answers.
  struct Reply {
    bool ok = true;
    // An error text handed out (with a failure, or wrongly with a success).
    std::optional<std::string> error;
    // Bytes handed out; nothing means a NULL output pointer.
    std::optional<std::string> output;
  };
  struct IngestReply {
    int32_t outcome = 1;
    std::optional<std::string> error;
  };
  // One call as the core saw it.
  struct Call {
    std::string function;
    // Bytes, or the first text argument.
    std::string input;
    // The second text argument (language, ASN path, destination path).
    std::string input2;
    // since_unix_ms, the flag, the limit or the kind.
    int64_t number = 0;
  };

  FakeCore();
  ~FakeCore();
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

  const CoreFunctions& functions() const;

  // --- Behaviour; set before the calls it governs. ---
  // velk_core_create: a handle, or NULL with this error text (nothing: no text).
  bool createFails = false;
  std::optional<std::string> createError;
  // velk_core_ingest_protobuf: accepted unless told otherwise.
  std::function<IngestReply(const std::string& bytes)> onIngest;
  // velk_core_snapshot_protobuf: unless told otherwise, success with `snapshot` encoded.
  std::function<Reply()> onSnapshot;
  velk::v1::SnapshotResponse snapshot;
  // Every other function, by name ("rule", "block", "trust", "paused", "limit", "clear",
  // "ai0", "ai1", "ai2", "open_geoip", "locate", "build_epoch", "install"): success with no
  // output unless told otherwise. build_epoch and install report `epoch`.
  std::function<Reply(const Call& call)> onCall;
  uint64_t epoch = 0;

  // --- What happened. ---
  std::vector<Call> calls() const;
  int count(const std::string& function) const;
  std::vector<std::string> createdPaths() const;
  // The thread each velk_core_create ran on.
  std::vector<std::thread::id> createdOnThreads() const;
  int destroyed() const;
  // Buffers and error texts handed out and not yet returned.
  int outstanding() const;
  // Returns of something not handed out, or returned twice.
  int badFrees() const;

 private:
  friend struct Trampolines;
  CoreHandle handOutHandle();
  void record(Call call);
  Reply answer(const Call& call);
  void handOut(const Reply& reply, uint8_t** output, size_t* output_len, char** err_out);
  char* handOutError(const std::optional<std::string>& text);
  void freeBuffer(uint8_t* ptr, size_t len);
  void freeError(char* text);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> created_paths_;
  std::vector<std::thread::id> created_on_threads_;
  int destroyed_ = 0;
  std::map<const void*, bool> live_;  // pointer -> is an error text
  int bad_frees_ = 0;
  int handle_token_ = 0;
};

}  // namespace velk::app::testing
