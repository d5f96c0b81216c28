#include "app/client/velk_core_client.h"

#include <google/protobuf/arena.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include "app/client/core_functions.h"
#include "app/client/ingest_snapshot_gate.h"
#include "app/client/observation_envelope.h"
#include "app/model/localization.h"
#include "core/base/stage_timer.h"
#include "platform/exec/continuation.h"
#include "platform/exec/qt_main_executor.h"
#include "platform/exec/serial_queue.h"
#include "platform/log/logger.h"
#include "platform/settings/folders.h"
#include "schema/message_util.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app {
namespace {

using platform::Nanos;

// The address of the lookup that settles the core's open group of writes: one no location
// database holds ("this host" on this network).
constexpr const char* kWriteSettleAddress = "0.0.0.0";
// How long after the first ingest since the last settling the client has the core commit that
// group when nothing else has: the core's own longest group age.
constexpr std::chrono::milliseconds kIngestWriteSettleDelay{VELK_CORE_WRITE_GROUP_MAX_AGE_MS};

// The error text of a call: freed once, only after it has been split, and on every path.
class ErrorSlot {
 public:
  explicit ErrorSlot(const CoreFunctions& functions) : functions_(functions) {}
  ~ErrorSlot() { release(); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  char** slot() { return &text_; }
  CoreFailure take(CoreOperation operation) {
    CoreFailure failure = splitCoreError(text_, operation);
    release();
    return failure;
  }

 private:
  void release() {
    if (text_ != nullptr) functions_.freeError(text_);
    text_ = nullptr;
  }

  const CoreFunctions& functions_;
  char* text_ = nullptr;
};

// An output buffer of the core, returned to it when the call's work is over.
class OutputBuffer {
 public:
  explicit OutputBuffer(const CoreFunctions& functions) : functions_(functions) {}
  ~OutputBuffer() {
    if (data_ != nullptr) functions_.freeBuffer(data_, size_);
  }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  uint8_t** data() { return &data_; }
  size_t* size() { return &size_; }
  bool present() const { return data_ != nullptr; }
  // The bytes in place, valid while this buffer lives.
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const CoreFunctions& functions_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Blocks of 1 MiB after a first of 64 KiB: a 10,000-flow snapshot takes a few dozen.
google::protobuf::ArenaOptions arenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = 64 * 1024;
  options.max_block_size = 1024 * 1024;
  return options;
}

PlatformError encodeError(const google::protobuf::Message& message) {
  return {std::string(kMessageCodecErrorDomain), kMessageEncodeFailed,
          "Protocol Buffers could not encode " + message.GetTypeName()};
}

PlatformError decodeError(std::string_view type_name) {
  return {std::string(kMessageCodecErrorDomain), kMessageDecodeFailed,
          "Protocol Buffers could not decode " + std::string(type_name)};
}

// A text argument goes to the core as a NUL-terminated text: one with a NUL inside would
// reach it cut short and name something else.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

VelkCoreClientError invalidTextArgument() {
  return VelkCoreClientError::operation(
      {std::string(kInvalidTextArgumentCode), "text argument contains a NUL character"});
}

velk::v1::Severity severityOf(RiskLevel level) {
  switch (level) {
    case RiskLevel::kLow:
      return velk::v1::SEVERITY_LOW;
    case RiskLevel::kMedium:
      return velk::v1::SEVERITY_MEDIUM;
    case RiskLevel::kHigh:
      return velk::v1::SEVERITY_HIGH;
    case RiskLevel::kCritical:
      return velk::v1::SEVERITY_CRITICAL;
  }
  return velk::v1::SEVERITY_LOW;
}

}  // namespace

struct VelkCoreClient::Core : std::enable_shared_from_this<Core> {
  Core(const CoreFunctions& f, CoreHandle h, platform::Executor& main_executor,
       platform::Executor& core_queue)
      : functions(f),
        handle(h),
        main(main_executor),
        clock(core_queue.clock()),
        queue(&core_queue) {}
  ~Core() { functions.destroy(handle); }

  // Work on the core queue; dropped once the client has closed its own queue.
  void submit(std::function<void()> work) {
    std::lock_guard guard(queue_mutex);
    if (queue != nullptr) queue->post(std::move(work));
  }
  void submitAfter(Nanos delay, std::function<void()> work) {
    std::lock_guard guard(queue_mutex);
    if (queue != nullptr) queue->post_after(delay, std::move(work));
  }
  void close() {
    std::lock_guard guard(queue_mutex);
    queue = nullptr;
  }

  // Never called once the client is gone: a completion left on the main executor at quit is
  // released there uncalled.
  template <class T>
  void deliver(std::function<void(Result<T>)> completion, Result<T> result) {
    main.post(
        [alive = alive, completion = std::move(completion), result = std::move(result)]() mutable {
          if (completion && alive->load()) completion(std::move(result));
        });
  }
  // Runs `work` on the main executor while the client exists.
  void onMainWhileAlive(std::function<void()> work) {
    main.post([alive = alive, work = std::move(work)] {
      if (work && alive->load()) work();
    });
  }

  // --- Everything below runs on the core queue. ---

  Result<CoreSnapshotProjection> readSnapshot() {
    const int64_t now = clock.wall_unix_ms();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t since = now < kMin + kSnapshotWindowMs ? kMin : now - kSnapshotWindowMs;
    OutputBuffer output(functions);
    ErrorSlot error(functions);
    const bool ok = functions.snapshot(handle, since, kSnapshotFlowLimit, kSnapshotFindingLimit,
                                       output.data(), output.size(), error.slot());
    // Ended while the core was reading (or, below, decoding): nobody takes the answer, and
    // decoding and projecting thousands of flows would only hold quit back (it waits for the
    // work in hand).
    if (!alive->load(std::memory_order_relaxed)) {
      return VelkCoreClientError::operation(error.take(CoreOperation::kSnapshot));
    }
    if (!ok || !output.present()) {
      return VelkCoreClientError::operation(error.take(CoreOperation::kSnapshot));
    }
    const stage::StageScope scope(stage::Stage::kProjection);
    // Decoded into an arena: a snapshot is tens of thousands of small messages, all freed
    // together when the projection is made, so they are carved from a few blocks and freed
    // as blocks instead of one by one.
    google::protobuf::Arena arena(arenaOptions());
    velk::v1::SnapshotResponse& response =
        *google::protobuf::Arena::CreateMessage<velk::v1::SnapshotResponse>(&arena);
    if (!schema::decode(output.view(), response)) {
      return VelkCoreClientError::invalidSnapshot(decodeError(response.GetTypeName()).description);
    }
    if (!alive->load(std::memory_order_relaxed)) {
      return VelkCoreClientError::operation(error.take(CoreOperation::kSnapshot));
    }
    Result<CoreSnapshotProjection> projection = projectSnapshot(response);
    if (projection.ok()) noteEvictions(projection.value());
    return projection;
  }

  // The storage limit is the one way a flow leaves the store unasked: say so when it does, so
  // that flows that are gone can be told from flows that were never taken in.
  void noteEvictions(const CoreSnapshotProjection& projection) {
    if (!projection.storage) return;
    const StorageStatus& storage = *projection.storage;
    // The core counts from its own start; a smaller count is a new count.
    const uint64_t seen = storage.evictedFlows < evictedFlowsSeen ? 0 : evictedFlowsSeen;
    evictedFlowsSeen = storage.evictedFlows;
    if (storage.evictedFlows == seen) return;
    const auto clamp = [](uint64_t n) {
      return static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX));
    };
    const uint64_t removed = storage.evictedFlows - seen;
    logger.info(removed == 1 ? "The storage limit removed %{public}ld older flow (%{public}ld "
                               "stored, %{public}ld removed since start)"
                             : "The storage limit removed %{public}ld older flows (%{public}ld "
                               "stored, %{public}ld removed since start)",
                clamp(removed), clamp(storage.flowCount), clamp(storage.evictedFlows));
  }

  // Hands one encoded observation to the core: nothing when the core took it (accepted, or
  // rejected and counted, which is not a failure for the caller: the snapshot shows it in the
  // ingest diagnostics), the error when the call failed.
  std::optional<VelkCoreClientError> submitObservation(const std::string& bytes) {
    ErrorSlot error(functions);
    const int32_t outcome = functions.ingestObservation(
        handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error.slot());
    if (outcome == 0) {
      const CoreFailure failure = error.take(CoreOperation::kRejectedObservation);
      logMalformedObservation(failure.code, failure.detail);
    } else if (outcome != 1) {
      return VelkCoreClientError::operation(error.take(CoreOperation::kIngest));
    }
    return std::nullopt;
  }

  // Something was taken in: `completion` waits for the gated snapshot. A completion still
  // pending is released uncalled: this newer one gets the snapshot.
  void ingestAccepted(SnapshotCompletion completion) {
    pendingIngestCompletion = std::move(completion);
    if (gate.ingestAccepted()) scheduleSnapshotReload();
  }

  // The core keeps what ingest stores in an open group until a later ingest finds the group
  // old enough, or until any other call on the handle. After a burst the next such call may be
  // seconds away (the gated snapshot), so once the first ingest since the last settling is
  // the group's age old, the client makes one itself, on this queue like every call: an
  // address lookup, which commits the group and changes nothing.
  void scheduleWriteSettle() {
    if (writeSettleScheduled) return;
    writeSettleScheduled = true;
    submitAfter(kIngestWriteSettleDelay, [self = shared_from_this()] { self->settleWrites(); });
  }

  void settleWrites() {
    writeSettleScheduled = false;
    if (!alive->load(std::memory_order_relaxed)) return;
    OutputBuffer output(functions);
    ErrorSlot error(functions);
    // Its answer does not matter: a failure here is met again by the next call.
    (void)functions.locateAddress(handle, kWriteSettleAddress, "en", output.data(), output.size(),
                                  error.slot());
  }

  void ingestBytes(const std::string& bytes, SnapshotCompletion completion) {
    scheduleWriteSettle();
    if (std::optional<VelkCoreClientError> failure = submitObservation(bytes)) {
      deliver(std::move(completion), Result<CoreSnapshotProjection>(std::move(*failure)));
      return;
    }
    ingestAccepted(std::move(completion));
  }

  // A batch of connections in one go: each is handed to the core in turn and the batch counts
  // as one ingest for the gate, so it costs one completion and one snapshot read. A failed
  // call ends the batch: the completion gets the error at once, and what was taken before it
  // is answered by the gate's next snapshot (through the completion already pending, if any).
  // At quit the rest of the batch is left: the filter lists the flows still open next time.
  void ingestFlows(const std::vector<NetworkFlow>& flows, SnapshotCompletion completion) {
    if (!flows.empty()) scheduleWriteSettle();
    bool taken = false;
    for (const NetworkFlow& flow : flows) {
      if (!alive->load(std::memory_order_relaxed)) return;
      const velk::v1::ObservationEnvelope envelope = [&] {
        const stage::StageScope scope(stage::Stage::kEnvelope);
        return observationEnvelope(flow);
      }();
      std::optional<std::string> bytes = [&] {
        const stage::StageScope scope(stage::Stage::kEncode);
        return schema::encode(envelope);
      }();
      std::optional<ClientError> failure;
      if (!bytes) {
        failure = encodeError(envelope);
      } else if (std::optional<VelkCoreClientError> refused = submitObservation(*bytes)) {
        failure = std::move(*refused);
      }
      if (failure) {
        if (taken && gate.ingestAccepted()) scheduleSnapshotReload();
        deliver(std::move(completion), Result<CoreSnapshotProjection>(std::move(*failure)));
        return;
      }
      taken = true;
    }
    if (taken) ingestAccepted(std::move(completion));
  }

  void logMalformedObservation(const std::string& code, const std::string& detail) {
    // Measured on monotonic time, so a wall clock set back cannot silence a code for long.
    const Nanos now = clock.monotonic();
    auto last = rejectionLoggedAt.find(code);
    if (last != rejectionLoggedAt.end() && now - last->second < kRejectionLogInterval) return;
    rejectionLoggedAt.insert_or_assign(code, now);
    logger.error("Core dropped a malformed observation: %{public}s %{private}s", code, detail);
  }

  void scheduleSnapshotReload(Nanos pause = kSnapshotReloadDelay) {
    submitAfter(pause, [self = shared_from_this()] { self->deliverPendingSnapshot(); });
  }

  void deliverPendingSnapshot() {
    SnapshotCompletion completion = std::move(pendingIngestCompletion);
    pendingIngestCompletion = nullptr;
    gate.reloadFired();
    const Nanos started = clock.monotonic();
    Result<CoreSnapshotProjection> result = readSnapshot();
    lastReloadCost = clock.monotonic() - started;
    // The settling step is submitted only after the completion has returned, so a completion
    // always sees its snapshot before the next reload of the cycle starts.
    std::weak_ptr<Core> weak = weak_from_this();
    main.post([alive = alive, completion = std::move(completion), result = std::move(result), weak,
               clock = &clock]() mutable {
      if (!alive->load()) return;
      // What the window does with the snapshot counts towards its cost too.
      const Nanos handlingStarted = clock->monotonic();
      if (completion) completion(std::move(result));
      const Nanos handled = clock->monotonic() - handlingStarted;
      if (std::shared_ptr<Core> self = weak.lock()) {
        self->submit([self, handled] { self->settleIngestSnapshotGate(handled); });
      }
    });
  }

  void settleIngestSnapshotGate(Nanos handled) {
    const Nanos cost = lastReloadCost + handled;
    if (gate.settle()) {
      scheduleSnapshotReload(std::clamp<Nanos>(cost * kSnapshotReloadCostFactor,
                                               kSnapshotReloadDelay, kSnapshotReloadLongestDelay));
    }
  }

  // A change of the core's state: on success the snapshot that shows it.
  template <class Call>
  void change(CoreOperation operation, Call call, SnapshotCompletion completion) {
    ErrorSlot error(functions);
    if (!call(error.slot())) {
      deliver(std::move(completion), Result<CoreSnapshotProjection>(
                                         VelkCoreClientError::operation(error.take(operation))));
      return;
    }
    deliver(std::move(completion), readSnapshot());
  }

  // A change carried by a message, encoded here on the core queue.
  void changeWithMessage(CoreOperation operation, const google::protobuf::Message& message,
                         bool (*CoreFunctions::*function)(CoreHandle, const uint8_t*, size_t,
                                                          char**),
                         SnapshotCompletion completion) {
    std::optional<std::string> bytes = schema::encode(message);
    if (!bytes) {
      deliver(std::move(completion), Result<CoreSnapshotProjection>(encodeError(message)));
      return;
    }
    change(
        operation,
        [&](char** error) {
          return (functions.*function)(handle, reinterpret_cast<const uint8_t*>(bytes->data()),
                                       bytes->size(), error);
        },
        std::move(completion));
  }

  Result<velk::v1::AiReply> aiCall(AiCoreOperation operation, const std::string& bytes) {
    const auto index = static_cast<size_t>(operation);
    OutputBuffer output(functions);
    ErrorSlot error(functions);
    if (index >= 3) {
      return VelkCoreClientError::operation(error.take(CoreOperation::kAiExchange));
    }
    const bool ok = functions.ai[index](handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), output.data(), output.size(), error.slot());
    if (!ok || !output.present()) {
      return VelkCoreClientError::operation(error.take(CoreOperation::kAiExchange));
    }
    velk::v1::AiReply reply;
    if (!schema::decode(output.view(), reply)) return decodeError(reply.GetTypeName());
    return reply;
  }

  Result<std::optional<IPGeolocation>> locate(const std::string& ip_address) {
    // The language in force when the lookup runs, not when it was asked for.
    const char* language = currentLanguage() == UILanguage::kEnglish ? "en" : "zh-CN";
    OutputBuffer output(functions);
    ErrorSlot error(functions);
    const bool ok = functions.locateAddress(handle, ip_address.c_str(), language, output.data(),
                                            output.size(), error.slot());
    if (!ok) return VelkCoreClientError::operation(error.take(CoreOperation::kOther));
    if (!output.present()) return std::optional<IPGeolocation>();
    velk::v1::IpLocation location;
    if (!schema::decode(output.view(), location)) return decodeError(location.GetTypeName());
    return std::optional<IPGeolocation>(ipGeolocationFromLocation(ip_address, location));
  }

  const CoreFunctions& functions;
  const CoreHandle handle;
  platform::Executor& main;
  const platform::Clock& clock;
  const platform::Logger logger{"org.velk", "Core"};

  std::mutex queue_mutex;
  platform::Executor* queue;
  // Cleared when the client ends: no completion runs after that, and a batch in hand stops.
  const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  // Core queue only.
  std::unordered_map<std::string, Nanos> rejectionLoggedAt;
  uint64_t evictedFlowsSeen = 0;
  SnapshotCompletion pendingIngestCompletion;
  IngestSnapshotGate gate;
  Nanos lastReloadCost{0};  // how long the last gated snapshot read took
  bool writeSettleScheduled = false;
};

namespace {

// The functions given, or those of the core library (the given file, else the one beside the
// program); the initialization error "core unavailable" with the loader's reason when it cannot
// be loaded.
Result<const CoreFunctions*> resolveCoreFunctions(
    const CoreFunctions* given, const std::optional<std::filesystem::path>& library) {
  if (given != nullptr) return given;
  const std::optional<std::filesystem::path> file = library ? library : defaultCoreLibraryPath();
  if (!file) {
    return VelkCoreClientError::initialization(
        CoreFailure{std::string(kCoreUnavailableCode), "the program's own path is unknown"});
  }
  std::variant<const CoreFunctions*, std::string> loaded = loadCoreFunctions(*file);
  if (auto* reason = std::get_if<std::string>(&loaded)) {
    return VelkCoreClientError::initialization(
        CoreFailure{std::string(kCoreUnavailableCode), std::move(*reason)});
  }
  return std::get<const CoreFunctions*>(loaded);
}

}  // namespace

namespace {

// The slow part of making a client: loading the core library, making the data folder and
// opening the store, which reads everything the core kept from earlier runs.
struct OpenedStore {
  const CoreFunctions* functions = nullptr;
  CoreHandle handle = nullptr;
};

Result<OpenedStore> openStore(const VelkCoreClient::Options& options) {
  Result<const CoreFunctions*> resolved =
      resolveCoreFunctions(options.functions, options.coreLibrary);
  if (!resolved.ok()) return resolved.error();
  const CoreFunctions& functions = *resolved.value();
  const std::optional<std::filesystem::path> data_home =
      options.dataHome ? options.dataHome() : platform::data_home();
  if (!data_home) {
    return VelkCoreClientError::initialization(
        {std::string(kNoApplicationSupportCode), localize("找不到 Application Support 目录。")});
  }
  const std::filesystem::path folder = *data_home / "velk";
  std::error_code ec;
  const bool existed = std::filesystem::is_directory(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec) return PlatformError{ec.category().name(), ec.value(), ec.message()};
  if (!existed) {
    // The store records which program talked to whom: keep a folder we make to its owner.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }

  const std::string database = (folder / "velk-core.sqlite3").string();
  ErrorSlot error(functions);
  CoreHandle handle = functions.create(database.c_str(), error.slot());
  if (handle == nullptr) {
    return VelkCoreClientError::initialization(error.take(CoreOperation::kCreate));
  }
  return OpenedStore{&functions, handle};
}

platform::Executor& mainExecutorOf(const VelkCoreClient::Options& options) {
  static platform::QtMainExecutor qt_main;
  return options.mainExecutor != nullptr ? *options.mainExecutor : qt_main;
}

}  // namespace

Result<std::unique_ptr<VelkCoreClient>> VelkCoreClient::create(Options options) {
  Result<OpenedStore> opened = openStore(options);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<platform::SerialQueue> owned_queue;
  platform::Executor* queue = options.coreQueue;
  if (queue == nullptr) {
    owned_queue = std::make_unique<platform::SerialQueue>("org.velk.core");
    queue = owned_queue.get();
  }
  auto core = std::make_shared<Core>(*opened.value().functions, opened.value().handle,
                                     mainExecutorOf(options), *queue);
  return std::unique_ptr<VelkCoreClient>(new VelkCoreClient(std::move(owned_queue), core));
}

void VelkCoreClient::open(Options options, OpenCompletion completion) {
  // What travels from the caller to the core queue and on to the main executor. The queue is
  // handed on by moving this object, never by a copy left behind on the queue's own thread:
  // that thread must not end up destroying (joining) itself.
  struct Pending {
    Options options;
    OpenCompletion completion;
    std::unique_ptr<platform::SerialQueue> owned_queue;
    std::shared_ptr<Core> core;
    std::optional<ClientError> failure;
    ~Pending() {
      // Only when the main loop was gone before the answer could run (shutdown): a queue
      // cannot join its own thread, so it is left to the process's end.
      if (owned_queue && owned_queue->is_current()) static_cast<void>(owned_queue.release());
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->options = std::move(options);
  pending->completion = std::move(completion);
  platform::Executor* queue = pending->options.coreQueue;
  if (queue == nullptr) {
    pending->owned_queue = std::make_unique<platform::SerialQueue>("org.velk.core");
    queue = pending->owned_queue.get();
  }
  platform::Executor& main = mainExecutorOf(pending->options);
  queue->post([pending = std::move(pending), queue, &main]() mutable {
    Result<OpenedStore> opened = openStore(pending->options);
    if (opened.ok()) {
      pending->core =
          std::make_shared<Core>(*opened.value().functions, opened.value().handle, main, *queue);
    } else {
      pending->failure = opened.error();
    }
    main.post([pending = std::move(pending)] {
      // Everything is taken out here, on the main thread: the event loop may drop its last
      // reference to this closure on the posting thread, the queue's own.
      std::unique_ptr<platform::SerialQueue> owned_queue = std::move(pending->owned_queue);
      OpenCompletion completion = std::move(pending->completion);
      std::shared_ptr<Core> core = std::move(pending->core);
      if (!completion) return;
      if (pending->failure) return completion(std::move(*pending->failure));
      completion(std::unique_ptr<VelkCoreClient>(
          new VelkCoreClient(std::move(owned_queue), std::move(core))));
    });
  });
}

VelkCoreClient::VelkCoreClient(std::unique_ptr<platform::SerialQueue> owned_queue,
                               std::shared_ptr<Core> core)
    : owned_queue_(std::move(owned_queue)), core_(std::move(core)) {}

VelkCoreClient::~VelkCoreClient() {
  // Quit must not wait for a backlog: no completion is called from here on, a batch in hand
  // stops between two flows, and no new work is taken.
  core_->alive->store(false);
  core_->close();
  if (owned_queue_) {
    // Our queue ends after the work in hand; what still waits there is dropped unrun (and with
    // it the completions it holds), so the handle is destroyed below, once, after that work.
    owned_queue_->stop();
    owned_queue_.reset();
  }
  // With a queue that is not ours, work still queued keeps the core alive until it has run.
  core_.reset();
}

void VelkCoreClient::loadSnapshot(SnapshotCompletion completion) {
  core_->submit([core = core_, completion = std::move(completion)]() mutable {
    core->deliver(std::move(completion), core->readSnapshot());
  });
}

void VelkCoreClient::ingest(const NetworkFlow& flow, SnapshotCompletion completion) {
  core_->submit([core = core_, flow, completion = std::move(completion)]() mutable {
    const velk::v1::ObservationEnvelope envelope = observationEnvelope(flow);
    std::optional<std::string> bytes = schema::encode(envelope);
    if (!bytes) {
      core->deliver(std::move(completion), Result<CoreSnapshotProjection>(encodeError(envelope)));
      return;
    }
    core->ingestBytes(*bytes, std::move(completion));
  });
}

void VelkCoreClient::ingestFlows(std::vector<NetworkFlow> flows, SnapshotCompletion completion,
                                 std::function<void()> taken) {
  core_->submit([core = core_, flows = std::move(flows), completion = std::move(completion),
                 taken = std::move(taken)]() mutable {
    core->ingestFlows(flows, std::move(completion));
    // The flows are released here, on the core queue, before the caller hears it may send more.
    std::vector<NetworkFlow>().swap(flows);
    if (taken) core->onMainWhileAlive(std::move(taken));
  });
}

void VelkCoreClient::ingestObservation(std::string bytes, SnapshotCompletion completion) {
  core_->submit(
      [core = core_, bytes = std::move(bytes), completion = std::move(completion)]() mutable {
        core->ingestBytes(bytes, std::move(completion));
      });
}

void VelkCoreClient::updateRuleSetting(std::string rule_id, bool enabled,
                                       std::optional<RiskLevel> severity_override, bool auto_block,
                                       SnapshotCompletion completion) {
  core_->submit([core = core_, rule_id = std::move(rule_id), enabled, severity_override, auto_block,
                 completion = std::move(completion)]() mutable {
    velk::v1::RuleSettingUpdate update;
    update.set_rule_id(rule_id);
    update.set_enabled(enabled);
    update.set_auto_block(auto_block);
    if (severity_override) update.set_severity_override(severityOf(*severity_override));
    core->changeWithMessage(CoreOperation::kRuleSetting, update, &CoreFunctions::updateRuleSetting,
                            std::move(completion));
  });
}

void VelkCoreClient::updateBlockList(std::string executable_path, bool blocked,
                                     std::optional<std::string> rule_id,
                                     SnapshotCompletion completion) {
  core_->submit([core = core_, executable_path = std::move(executable_path), blocked,
                 rule_id = std::move(rule_id), completion = std::move(completion)]() mutable {
    velk::v1::BlockUpdate update;
    update.set_executable_path(executable_path);
    update.set_blocked(blocked);
    if (rule_id) update.set_rule_id(*rule_id);
    core->changeWithMessage(CoreOperation::kBlockList, update, &CoreFunctions::updateBlockList,
                            std::move(completion));
  });
}

void VelkCoreClient::updateTrustList(std::string rule_id, TrustSubject subject, bool trusted,
                                     SnapshotCompletion completion) {
  core_->submit([core = core_, rule_id = std::move(rule_id), subject = std::move(subject), trusted,
                 completion = std::move(completion)]() mutable {
    velk::v1::TrustUpdate update;
    update.set_rule_id(rule_id);
    update.set_trusted(trusted);
    // Always present, even with an empty signer.
    velk::v1::TrustSubject* message_subject = update.mutable_subject();
    message_subject->set_executable_path(subject.executablePath);
    message_subject->set_signer(subject.signer);
    core->changeWithMessage(CoreOperation::kTrustList, update, &CoreFunctions::updateTrustList,
                            std::move(completion));
  });
}

void VelkCoreClient::setPaused(bool paused, SnapshotCompletion completion) {
  core_->submit([core = core_, paused, completion = std::move(completion)]() mutable {
    core->change(
        CoreOperation::kOther,
        [&](char** error) { return core->functions.setPaused(core->handle, paused, error); },
        std::move(completion));
  });
}

void VelkCoreClient::setDatabaseLimit(uint64_t limit_bytes, SnapshotCompletion completion) {
  core_->submit([core = core_, limit_bytes, completion = std::move(completion)]() mutable {
    core->change(
        CoreOperation::kOther,
        [&](char** error) {
          return core->functions.setDatabaseLimit(core->handle, limit_bytes, error);
        },
        std::move(completion));
  });
}

void VelkCoreClient::clearLocalData(SnapshotCompletion completion) {
  core_->submit([core = core_, completion = std::move(completion)]() mutable {
    core->change(
        CoreOperation::kOther,
        [&](char** error) { return core->functions.clearLocalData(core->handle, error); },
        std::move(completion));
  });
}

void VelkCoreClient::openLocationDatabases(const std::filesystem::path& city,
                                           const std::filesystem::path& asn,
                                           DoneCompletion completion) {
  core_->submit([core = core_, city = city.string(), asn = asn.string(),
                 completion = std::move(completion)]() mutable {
    if (holdsNul(city) || holdsNul(asn)) {
      core->deliver(std::move(completion), Result<Nothing>(invalidTextArgument()));
      return;
    }
    ErrorSlot error(core->functions);
    if (!core->functions.openLocationDatabases(core->handle, city.c_str(), asn.c_str(),
                                               error.slot())) {
      core->deliver(
          std::move(completion),
          Result<Nothing>(VelkCoreClientError::operation(error.take(CoreOperation::kOther))));
      return;
    }
    core->deliver(std::move(completion), Result<Nothing>(Nothing{}));
  });
}

void VelkCoreClient::aiExchange(const google::protobuf::Message& request, AiCoreOperation operation,
                                platform::Executor& resume_on, AiCompletion completion) {
  std::optional<std::string> bytes = schema::encode(request);
  if (!bytes) {
    if (completion) completion(encodeError(request));
    return;
  }
  platform::Continuation<Result<velk::v1::AiReply>> continuation(
      [&resume_on, completion = std::move(completion)](Result<velk::v1::AiReply> result) {
        resume_on.post([completion, result = std::move(result)]() mutable {
          if (completion) completion(std::move(result));
        });
      });
  core_->submit([core = core_, operation, bytes = std::move(*bytes), continuation] {
    continuation.resume(core->aiCall(operation, bytes));
  });
}

void VelkCoreClient::aiCommand(const velk::v1::AiCommand& request, platform::Executor& resume_on,
                               AiCompletion completion) {
  aiExchange(request, AiCoreOperation::kCommand, resume_on, std::move(completion));
}

void VelkCoreClient::aiPrepare(const velk::v1::AiPrepareRequest& request,
                               platform::Executor& resume_on, AiCompletion completion) {
  aiExchange(request, AiCoreOperation::kPrepareRequest, resume_on, std::move(completion));
}

void VelkCoreClient::aiIngestResponse(const velk::v1::AiIngestResponse& request,
                                      platform::Executor& resume_on, AiCompletion completion) {
  aiExchange(request, AiCoreOperation::kIngestResponse, resume_on, std::move(completion));
}

void VelkCoreClient::lookup(std::string ip_address, platform::Executor& resume_on,
                            LookupCompletion completion) {
  platform::Continuation<Result<std::optional<IPGeolocation>>> continuation(
      [&resume_on,
       completion = std::move(completion)](Result<std::optional<IPGeolocation>> result) {
        resume_on.post([completion, result = std::move(result)]() mutable {
          if (completion) completion(std::move(result));
        });
      });
  core_->submit([core = core_, ip_address = std::move(ip_address), continuation] {
    if (holdsNul(ip_address)) {
      continuation.resume(invalidTextArgument());
      return;
    }
    continuation.resume(core->locate(ip_address));
  });
}

Result<uint64_t> VelkCoreClient::readLocationDatabaseBuildEpoch(const std::filesystem::path& path,
                                                                LocationDatabaseKind kind,
                                                                const CoreFunctions* given) {
  Result<const CoreFunctions*> resolved = resolveCoreFunctions(given, std::nullopt);
  if (!resolved.ok()) return resolved.error();
  const CoreFunctions& functions = *resolved.value();
  const std::string text = path.string();
  if (holdsNul(text)) return invalidTextArgument();
  uint64_t epoch = 0;
  ErrorSlot error(functions);
  if (!functions.readLocationDatabase(text.c_str(), static_cast<int>(kind), &epoch, error.slot())) {
    return VelkCoreClientError::operation(error.take(CoreOperation::kOther));
  }
  return epoch;
}

Result<uint64_t> VelkCoreClient::installLocationDatabase(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         LocationDatabaseKind kind,
                                                         const CoreFunctions* given) {
  Result<const CoreFunctions*> resolved = resolveCoreFunctions(given, std::nullopt);
  if (!resolved.ok()) return resolved.error();
  const CoreFunctions& functions = *resolved.value();
  const std::string from = source.string();
  const std::string to = destination.string();
  if (holdsNul(from) || holdsNul(to)) return invalidTextArgument();
  uint64_t epoch = 0;
  ErrorSlot error(functions);
  if (!functions.installLocationDatabase(from.c_str(), to.c_str(), static_cast<int>(kind), &epoch,
                                         error.slot())) {
    return VelkCoreClientError::operation(error.take(CoreOperation::kOther));
  }
  return epoch;
}

}  // namespace velk::app
