#pragma once

// Looks up where the public destinations of the dashboard's connections are, one address at a
// time through the core, and writes the answers into the published connections once per batch
// of up to 256 addresses. Each address is looked up at most once between resets. A generation
// number guards against a worker that outlives a reset: it finishes its lookup but publishes
// nothing.
//
// Everything runs on the main executor; lookups answer there.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/client/ip_geolocating.h"
#include "app/model/network_flow.h"
#include "platform/exec/executor.h"
#include "platform/log/logger.h"

namespace velk::app::services {

inline constexpr size_t kGeolocationBatchSize = 256;
inline constexpr size_t kGeolocationCacheLimit = 20'000;

// The published connections the worker reads and rewrites.
class GeolocationHost {
 public:
  virtual ~GeolocationHost() = default;
  virtual const std::vector<NetworkFlow>& flows() const = 0;
  virtual void publishFlows(std::vector<NetworkFlow> flows) = 0;
};

// The flow with `location` as its destination's location, country and network.
NetworkFlow withGeolocation(NetworkFlow flow, const IPGeolocation& location);

// The locations learned so far, by address. The worker replaces the whole map when it learns
// or forgets one, so a snapshot of it can be read on any thread while the worker goes on.
using KnownLocations = std::unordered_map<std::string, IPGeolocation>;
// `flows` with the locations in `known` filled in. Safe on any thread.
std::vector<NetworkFlow> withKnownLocations(std::vector<NetworkFlow> flows,
                                            const KnownLocations& known);
// Whether the flow's destination is one to look up: no location yet and a public address, by
// the address and by the core's context. Safe on any thread.
bool wantsGeolocation(const NetworkFlow& flow);
// The addresses of `flows` to look up, each once, in the order of their first flow.
std::vector<std::string> addressesToLocate(const std::vector<NetworkFlow>& flows);

class GeolocationWorker {
 public:
  // `service` may be null (no core): nothing is ever looked up. Host and executor must
  // outlive this object; so must the service.
  GeolocationWorker(IPGeolocating* service, platform::Executor& main, GeolocationHost& host);
  ~GeolocationWorker();
  GeolocationWorker(const GeolocationWorker&) = delete;
  GeolocationWorker& operator=(const GeolocationWorker&) = delete;

  // Lookups are requested only while the databases are open.
  void setDatabasesAvailable(bool available) { available_ = available; }
  bool databasesAvailable() const { return available_; }

  // Queues the flow's destination when the databases are open, it has no location yet, its
  // address is public (by the address and by the core's context) and it was not requested.
  void requestGeolocations(const NetworkFlow& flow);
  // Queues addresses already found to want a location (see addressesToLocate), under the same
  // conditions as above save the per-flow ones.
  void requestAddresses(const std::vector<std::string>& addresses);
  // New generation, running worker abandoned, queued addresses forgotten (and requestable
  // again); the cache and the addresses already taken into a batch stay.
  void cancel();
  // Also forgets the cache and every requested address (clearing, a new database pair).
  void forgetAll();

  // A snapshot's flows with the known locations filled in.
  std::vector<NetworkFlow> withKnownLocations(std::vector<NetworkFlow> flows) const;
  // The known locations as they are now; unchanged by later lookups.
  std::shared_ptr<const KnownLocations> knownLocations() const { return cache_; }
  // Above the cache bound, keeps only what belongs to the destinations of `published`.
  void thinCache(const std::vector<NetworkFlow>& published);

  bool running() const { return running_; }
  size_t pendingCount() const { return pending_.size(); }
  size_t cacheSize() const { return cache_->size(); }
  bool requested(const std::string& address) const { return requested_.contains(address); }

 private:
  struct Batch;
  void start();
  void nextBatch(uint64_t generation);
  void lookupNext(std::shared_ptr<Batch> batch);
  void finishBatch(std::shared_ptr<Batch> batch);
  void end(uint64_t generation);
  void requestAddress(const std::string& address);

  IPGeolocating* service_;
  platform::Executor& main_;
  GeolocationHost& host_;
  platform::Logger logger_{"org.velk", "Dashboard"};
  bool available_ = false;
  std::deque<std::string> pending_;
  std::unordered_set<std::string> requested_;
  std::shared_ptr<const KnownLocations> cache_ = std::make_shared<const KnownLocations>();
  uint64_t generation_ = 0;
  bool running_ = false;
  std::shared_ptr<GeolocationWorker*> self_;
};

}  // namespace velk::app::services
