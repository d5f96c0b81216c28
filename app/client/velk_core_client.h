#pragma once

// The application's one road into the analysis core. The client owns the core handle from
// creation to its own end, runs every call on that handle on one serial queue ("org.velk.core")
// so the core, which has no locks, is never entered twice at once, copies and returns what the
// core hands out, turns core failures into client errors and delivers every result on the main
// executor. Bursts of ingests are answered by one snapshot read about a second later.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/ai_core_client.h"
#include "app/client/core_calls.h"
#include "app/client/core_error.h"
#include "app/client/ip_geolocating.h"
#include "app/client/location_database_kind.h"
#include "app/client/result.h"
#include "app/client/snapshot_projection.h"
#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "platform/exec/executor.h"
#include "velk/v1/ai.pb.h"

namespace velk::platform {
class SerialQueue;
}

namespace velk::app {

// Only named here; the core's C header stays out of every file that uses the client.
struct CoreFunctions;

// Which AI entry point of the core an exchange calls.
enum class AiCoreOperation { kCommand = 0, kPrepareRequest = 1, kIngestResponse = 2 };

// The snapshot window and limits every snapshot read asks for.
inline constexpr int64_t kSnapshotWindowMs = 86'400'000;
inline constexpr size_t kSnapshotFlowLimit = 10'000;
inline constexpr size_t kSnapshotFindingLimit = 2'000;
// The pause between an accepted ingest and the snapshot read that answers it.
inline constexpr std::chrono::seconds kSnapshotReloadDelay{1};
// Under sustained ingest the pause is at least this many times what the last snapshot cost
// (its read on the core's queue, then its handling on the main thread), so that re-reading
// and re-drawing the window take at most a twentieth of the time however long its lists are:
// at a thousand connections a second a full list refreshes about every two seconds, where a
// re-read every second was half of what the window spent. A small list, or a single ingest,
// keeps the one-second pause. Never longer than kSnapshotReloadLongestDelay, so the window is
// never far behind what is stored.
inline constexpr int kSnapshotReloadCostFactor = 19;
inline constexpr std::chrono::seconds kSnapshotReloadLongestDelay{4};
// A rejection code is logged at most once in this long.
inline constexpr std::chrono::seconds kRejectionLogInterval{60};

// The client's own code for a text argument the core could not receive whole.
inline constexpr std::string_view kInvalidTextArgumentCode = "app.invalid_text_argument";

class VelkCoreClient final : public AiCoreClient, public DashboardCore {
 public:
  using AiCoreClient::AiCompletion;
  using DashboardCore::DoneCompletion;
  using DashboardCore::SnapshotCompletion;
  using IPGeolocating::LookupCompletion;

  struct Options {
    // Where results are delivered: the main thread's executor. Unset: the Qt event loop.
    platform::Executor* mainExecutor = nullptr;
    // The queue every call on the handle runs on. When null the client makes and owns its
    // own "org.velk.core" thread on the system clock. Its clock is the one the client reads.
    platform::Executor* coreQueue = nullptr;
    // The core's functions; by default those of the core library loaded from `coreLibrary`.
    const CoreFunctions* functions = nullptr;
    // The core library to load when `functions` is null; unset: the one beside the program.
    std::optional<std::filesystem::path> coreLibrary;
    // The folder the application's data folder lives in (the XDG data home); nothing when it
    // cannot be found. Unset: the platform's answer.
    std::function<std::optional<std::filesystem::path>()> dataHome;
  };

  // Loads the core library (unless given its functions), creates the data folder "velk" and
  // opens the core database "velk-core.sqlite3" in it. Fails with an initialization error (the
  // core library missing or broken, with the loader's reason; no data home; the core refused
  // to open), or with the file system's error when the folder cannot be made.
  static Result<std::unique_ptr<VelkCoreClient>> create(Options options);

  // The same work off the calling thread: opening the store reads everything the core kept,
  // which takes long with much stored data, so it runs first on the client's core queue (its
  // own worker unless `coreQueue` is given) and the client, or the error, is delivered on the
  // main executor, exactly once.
  using OpenCompletion = std::function<void(Result<std::unique_ptr<VelkCoreClient>>)>;
  static void open(Options options, OpenCompletion completion);

  // Returns promptly whatever is queued: on its own queue only the work in hand finishes (a
  // batch stops between two flows) and the rest is dropped; on a queue it was given, that work
  // still runs later. No completion is called after this; the handle is destroyed once, after
  // the last work that uses it.
  ~VelkCoreClient() override;
  VelkCoreClient(const VelkCoreClient&) = delete;
  VelkCoreClient& operator=(const VelkCoreClient&) = delete;

  // Every operation below may be called from any thread; completions run on the main
  // executor, exactly once unless said otherwise.

  // A snapshot read of its own, now; the ingest gate is left alone.
  void loadSnapshot(SnapshotCompletion completion) override;
  // Ingests one connection. Once accepted (or rejected by the core, which only counts it) the
  // completion waits for the next gated snapshot, and is dropped uncalled when a later accepted
  // ingest replaces it first. A failed call gets its error at once.
  void ingest(const NetworkFlow& flow, SnapshotCompletion completion) override;
  // Ingests a batch of connections with one task on the core queue: the core takes each in
  // turn, and the batch then counts as one ingest for the gate above (one completion, one
  // snapshot read). A failed call ends the batch and its error reaches the completion at once.
  // `taken` runs on the main executor once the core queue is done with the batch, whatever
  // came of it: the caller hands over the next batch only then, so flows wait in its bounded
  // queue, never here. Neither callback runs once the client is gone.
  void ingestFlows(std::vector<NetworkFlow> flows, SnapshotCompletion completion,
                   std::function<void()> taken = nullptr) override;
  // The same for the bytes of one encoded observation envelope.
  void ingestObservation(std::string bytes, SnapshotCompletion completion) override;

  // Changes; each reads a fresh snapshot when the core accepted it.
  void updateRuleSetting(std::string rule_id, bool enabled,
                         std::optional<RiskLevel> severity_override, bool auto_block,
                         SnapshotCompletion completion) override;
  void updateBlockList(std::string executable_path, bool blocked,
                       std::optional<std::string> rule_id, SnapshotCompletion completion) override;
  void updateTrustList(std::string rule_id, TrustSubject subject, bool trusted,
                       SnapshotCompletion completion) override;
  void setPaused(bool paused, SnapshotCompletion completion) override;
  // The limit in bytes, passed on unchanged: the core alone checks its range.
  void setDatabaseLimit(uint64_t limit_bytes, SnapshotCompletion completion) override;
  void clearLocalData(SnapshotCompletion completion) override;

  // Opens the two location databases in the core; reads no snapshot.
  void openLocationDatabases(const std::filesystem::path& city, const std::filesystem::path& asn,
                             DoneCompletion completion) override;

  // The AI exchange. The request is encoded on the calling thread (an encoding failure reaches
  // the completion at once, there, and the core is never called); the reply is delivered
  // through `resume_on`, exactly once.
  void aiExchange(const google::protobuf::Message& request, AiCoreOperation operation,
                  platform::Executor& resume_on, AiCompletion completion);
  void aiCommand(const velk::v1::AiCommand& request, platform::Executor& resume_on,
                 AiCompletion completion) override;
  void aiPrepare(const velk::v1::AiPrepareRequest& request, platform::Executor& resume_on,
                 AiCompletion completion) override;
  void aiIngestResponse(const velk::v1::AiIngestResponse& request, platform::Executor& resume_on,
                        AiCompletion completion) override;

  // Where an address is, in the interface language in force when the lookup runs; nothing
  // when the core knows nothing of it. Delivered through `resume_on`, exactly once.
  void lookup(std::string ip_address, platform::Executor& resume_on,
              LookupCompletion completion) override;

  // The build epoch of a location database file, and the installation of a downloaded one;
  // no handle, no queue: they run on the caller's thread. Null functions: those of the core
  // library beside the program (the core-unavailable error when it cannot be loaded).
  static Result<uint64_t> readLocationDatabaseBuildEpoch(const std::filesystem::path& path,
                                                         LocationDatabaseKind kind,
                                                         const CoreFunctions* functions = nullptr);
  static Result<uint64_t> installLocationDatabase(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  LocationDatabaseKind kind,
                                                  const CoreFunctions* functions = nullptr);

  struct Core;

 private:
  VelkCoreClient(std::unique_ptr<platform::SerialQueue> owned_queue, std::shared_ptr<Core> core);

  std::unique_ptr<platform::SerialQueue> owned_queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace velk::app
