/*
 * Moves addresses from a request into pending_, cuts them into batches, looks them up one after
 * another, and puts the answers into cache_ and the host's flows. start, nextBatch, lookupNext and
 * finishBatch form a loop of callbacks on the main executor that carries a shared Batch and stops
 * through end. requested_ prevents repeated lookups, running_ keeps a second loop of the same
 * generation from starting, and generation_ tells a loop that it was cancelled. Callbacks reach
 * the worker through a weak reference to self_, so they do nothing once it is destroyed.
 */
#include "app/services/geolocation_worker.h"

#include "platform/parsers/public_address.h"

namespace velk::app::services {

// Shared by the callbacks of one pass. next moves on before its lookup is sent, so a failed
// address is passed over, not tried again.
struct GeolocationWorker::Batch {
  uint64_t generation;
  std::vector<std::string> addresses;
  size_t next = 0;
  std::unordered_map<std::string, IPGeolocation> answers;
};

NetworkFlow withGeolocation(NetworkFlow flow, const IPGeolocation& location) {
  flow.destination.countryCode = location.countryCode;
  flow.destination.autonomousSystemNumber = location.autonomousSystemNumber;
  flow.destination.geolocation = location;
  return flow;
}

GeolocationWorker::GeolocationWorker(IPGeolocating* service, platform::Executor& main,
                                     GeolocationHost& host)
    : service_(service),
      main_(main),
      host_(host),
      self_(std::make_shared<GeolocationWorker*>(this)) {}

// Callbacks test the pointer inside self_ as well as the lock, so one that still holds the shared
// pointer sees null.
GeolocationWorker::~GeolocationWorker() { *self_ = nullptr; }

bool wantsGeolocation(const NetworkFlow& flow) {
  const Destination& d = flow.destination;
  if (d.geolocation) return false;
  if (!platform::is_public_ip_address(d.ipAddress)) return false;
  // A flow without a context is judged by its address alone.
  return !flow.destinationContext ||
         flow.destinationContext->addressScope == DestinationContext::AddressScope::kPublicAddress;
}

std::vector<std::string> addressesToLocate(const std::vector<NetworkFlow>& flows) {
  std::vector<std::string> addresses;
  std::unordered_set<std::string> seen;
  for (const NetworkFlow& flow : flows) {
    // insert reports true only for a new address, so flows to A, B, A give A, B.
    if (wantsGeolocation(flow) && seen.insert(flow.destination.ipAddress).second) {
      addresses.push_back(flow.destination.ipAddress);
    }
  }
  return addresses;
}

std::vector<NetworkFlow> withKnownLocations(std::vector<NetworkFlow> flows,
                                            const KnownLocations& known) {
  if (known.empty()) return flows;
  for (NetworkFlow& flow : flows) {
    auto it = known.find(flow.destination.ipAddress);
    if (it != known.end()) flow = withGeolocation(std::move(flow), it->second);
  }
  return flows;
}

void GeolocationWorker::requestGeolocations(const NetworkFlow& flow) {
  if (!available_ || !wantsGeolocation(flow)) return;
  requestAddress(flow.destination.ipAddress);
}

void GeolocationWorker::requestAddresses(const std::vector<std::string>& addresses) {
  if (!available_) return;
  for (const std::string& address : addresses) requestAddress(address);
}

void GeolocationWorker::requestAddress(const std::string& address) {
  // The mark outlives a failed or empty lookup, which is why such an address is not asked for
  // again on the next snapshot.
  if (!requested_.insert(address).second) return;
  pending_.push_back(address);
  start();
}

void GeolocationWorker::start() {
  if (running_) return;
  // Set before posting, so further requests in the same turn only queue. 300 requests made
  // together thus become batches of 256 and 44.
  running_ = true;
  const uint64_t generation = generation_;
  std::weak_ptr<GeolocationWorker*> weak = self_;
  main_.post([weak, generation] {
    auto self = weak.lock();
    if (self && *self) (*self)->nextBatch(generation);
  });
}

void GeolocationWorker::nextBatch(uint64_t generation) {
  if (!service_ || generation != generation_ || pending_.empty()) return end(generation);
  auto batch = std::make_shared<Batch>();
  batch->generation = generation;
  const size_t count = std::min(kGeolocationBatchSize, pending_.size());
  batch->addresses.assign(pending_.begin(), pending_.begin() + count);
  pending_.erase(pending_.begin(), pending_.begin() + count);
  lookupNext(std::move(batch));
}

void GeolocationWorker::lookupNext(std::shared_ptr<Batch> batch) {
  if (batch->next >= batch->addresses.size()) return finishBatch(std::move(batch));
  const std::string address = batch->addresses[batch->next++];
  std::weak_ptr<GeolocationWorker*> weak = self_;
  service_->lookup(
      address, main_, [weak, batch, address](Result<std::optional<IPGeolocation>> result) {
        auto self = weak.lock();
        if (!self || !*self) return;
        GeolocationWorker& worker = **self;
        if (result.ok()) {
          // A lookup can succeed without a location; the address then gets no answer but stays in
          // requested_.
          if (result.value()) batch->answers[address] = *result.value();
        } else {
          // A failure after a reset ends the abandoned worker quietly.
          if (batch->generation != worker.generation_) {
            return worker.end(batch->generation);
          }
          worker.logger_.error("Offline IP location lookup failed: %{public}s %{private}s",
                               coreErrorCode(result.error()), coreErrorDetail(result.error()));
        }
        // Reached after a failure too, so one bad address does not stop the batch. A stale batch
        // also goes on from a success, and finishBatch drops it.
        worker.lookupNext(batch);
      });
}

void GeolocationWorker::finishBatch(std::shared_ptr<Batch> batch) {
  if (batch->generation != generation_) return end(batch->generation);
  if (!batch->answers.empty()) {
    // A new map, not an edit: a pass on another thread may still read the old one.
    auto known = std::make_shared<KnownLocations>(*cache_);
    for (const auto& [address, location] : batch->answers) (*known)[address] = location;
    cache_ = std::move(known);
    // Read now, not when the batch began, because the flows may have changed during the lookups.
    // Matching by address fills in every flow that shares one.
    std::vector<NetworkFlow> flows = host_.flows();
    for (NetworkFlow& flow : flows) {
      auto it = batch->answers.find(flow.destination.ipAddress);
      if (it != batch->answers.end()) flow = withGeolocation(std::move(flow), it->second);
    }
    host_.publishFlows(std::move(flows));
  }
  // Takes up addresses queued during this batch; running_ stays true until none are left.
  nextBatch(batch->generation);
}

void GeolocationWorker::end(uint64_t generation) {
  // An abandoned worker leaves the flag to the one that replaced it.
  if (generation == generation_) running_ = false;
}

void GeolocationWorker::cancel() {
  // The new number makes the running loop stale, and clearing running_ lets the next request start
  // another beside it.
  ++generation_;
  running_ = false;
  for (const std::string& address : pending_) requested_.erase(address);
  pending_.clear();
}

void GeolocationWorker::forgetAll() {
  cancel();
  requested_.clear();
  cache_ = std::make_shared<const KnownLocations>();
}

std::vector<NetworkFlow> GeolocationWorker::withKnownLocations(
    std::vector<NetworkFlow> flows) const {
  return services::withKnownLocations(std::move(flows), *cache_);
}

// A cache of exactly 20,000 entries is left alone. Marks in requested_ go together with the
// dropped locations; otherwise an address that came back could not be looked up again.
void GeolocationWorker::thinCache(const std::vector<NetworkFlow>& published) {
  if (cache_->size() <= kGeolocationCacheLimit) return;
  std::unordered_set<std::string> current;
  for (const NetworkFlow& flow : published) current.insert(flow.destination.ipAddress);
  auto kept = std::make_shared<KnownLocations>(*cache_);
  std::erase_if(*kept, [&](const auto& entry) { return !current.contains(entry.first); });
  cache_ = std::move(kept);
  std::erase_if(requested_, [&](const std::string& a) { return !current.contains(a); });
}

}  // namespace velk::app::services
