/*
 * Folds collector reports into one record per flow id and hands out views of those records.
 * Records sit in a dense vector with a hash map from id to position beside it; adding, replacing
 * and removing go through FlowTableAccess, which keeps the two in step. An upsert finds or appends
 * the record, widens its times, takes newer attributes, updates the counters and applies the event
 * last. Lists of pointers refer into the vector, so they must be used before the table next
 * changes.
 */
#include "core/risk/flow_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <utility>
#include <variant>

#include "core/base/saturating.h"
#include "core/risk/text_rules.h"
#include "core/schema/observation.h"

namespace velk::risk {

// Holds the table's invariant: `places_` has one entry per record and maps each id to that
// record's index. Code that gets the mutable records may change fields but not ids, nor add or
// drop elements, or lookups would reach the wrong record.
struct FlowTableAccess {
  static std::vector<core::NetworkFlow>& records(FlowTable& table) { return table.records_; }
  static const std::vector<core::NetworkFlow>& records(const FlowTable& table) {
    return table.records_;
  }

  // The record of `id`, appended default-made when the table has none; `inserted` says which.
  static core::NetworkFlow& find_or_append(FlowTable& table, const Uuid& id, bool& inserted) {
    // The size before appending is the index the new record will get; for a known id try_emplace
    // leaves the stored index alone.
    const auto [place, added] = table.places_.try_emplace(id, table.records_.size());
    inserted = added;
    if (added) {
      // If growing the vector fails, the entry just made would point past its end, so it is taken
      // out before the exception goes on.
      try {
        table.records_.emplace_back().id = id;
      } catch (...) {
        table.places_.erase(place);
        throw;
      }
    }
    return table.records_[place->second];
  }

  // Puts `flow` in, replacing the record with its id.
  static void put(FlowTable& table, core::NetworkFlow flow) {
    bool inserted = false;
    const Uuid id = flow.id;
    find_or_append(table, id, inserted) = std::move(flow);
  }

  // Removes the record at `index`; the last record takes its place.
  static void remove_at(FlowTable& table, size_t index) {
    std::vector<core::NetworkFlow>& records = table.records_;
    // The entry has to go while the slot still holds the removed id. For records A, B, C and index
    // 0: A is erased, C moves to slot 0 and is re-filed there, and the pop leaves C, B.
    table.places_.erase(records[index].id);
    // Without this test, removing the last record would move it onto itself and file its erased id
    // again.
    if (index + 1 != records.size()) {
      records[index] = std::move(records.back());
      table.places_[records[index].id] = index;
    }
    records.pop_back();
  }

  static bool remove(FlowTable& table, const Uuid& id) {
    const auto place = table.places_.find(id);
    if (place == table.places_.end()) return false;
    // The index is passed by value, because remove_at erases the entry it is read from.
    remove_at(table, place->second);
    return true;
  }

  static void clear(FlowTable& table) {
    table.records_.clear();
    table.places_.clear();
  }
};

namespace {

uint64_t mix(uint64_t x) {
  // The finalizer of SplitMix64: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint64_t process_seed() {
  // Computed once and then fixed: a seed that changed while a table holds records would make
  // stored ids unfindable.
  static const uint64_t seed = [] {
    uint64_t value = 0x9e3779b97f4a7c15ULL;
    try {
      std::random_device device;
      value ^= (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (...) {
      // Without a random source the table still works; it only loses its protection against
      // chosen ids. The address of a static differs between runs under ASLR.
      static const int anchor = 0;
      value ^= reinterpret_cast<uintptr_t>(&anchor);
    }
    return value;
  }();
  return seed;
}

bool is_ended(core::FlowState state) {
  return state == core::FlowState::kClosed || state == core::FlowState::kFailed;
}

core::NetworkFlow new_flow(const NormalizedObservation& observation,
                           const core::NetworkObservation& network) {
  core::NetworkFlow flow;
  flow.id = network.flow_id;
  flow.first_seen_unix_ms = observation.wall_time_unix_ms;
  flow.last_seen_unix_ms = observation.wall_time_unix_ms;
  flow.application = network.application;
  flow.destination = network.destination;
  flow.transport_protocol = network.transport_protocol;
  flow.direction = network.direction;
  flow.platform = observation.platform;
  flow.collector_version = observation.collector_version;
  flow.capabilities = observation.capabilities;
  flow.application_quality = network.application_quality;
  flow.hostname_quality = network.hostname_quality;
  // Only an attempt starts unconfirmed. Any other first event starts as established, and
  // apply_event then ends the flow at once if that event was a close or a failure. Counters keep
  // their defaults here, because the upsert adds them for new and known flows alike.
  if (network.event_kind == core::FlowEventKind::kAttempted) {
    flow.state = core::FlowState::kAttempted;
    flow.establishment_unconfirmed = true;
  } else {
    flow.state = core::FlowState::kEstablished;
    flow.establishment_unconfirmed = false;
  }
  return flow;
}

// The latest attributes of an observation that is not older than the flow's last sighting.
void take_attributes(core::NetworkFlow& flow, const NormalizedObservation& observation,
                     const core::NetworkObservation& network) {
  if (network.application) flow.application = network.application;

  core::Destination& destination = flow.destination;
  const core::Destination& seen = network.destination;
  if (same_address(destination.ip_address, seen.ip_address)) {
    // Location data of the same address stays until something replaces it.
    if (seen.country_code) destination.country_code = seen.country_code;
    if (seen.autonomous_system_number) {
      destination.autonomous_system_number = seen.autonomous_system_number;
    }
  } else {
    // Location data belongs to the old address; the flag that said it was enriched goes
    // with it, and only the observation's own claim can set it again below.
    destination.country_code = seen.country_code;
    destination.autonomous_system_number = seen.autonomous_system_number;
    flow.capabilities.destination_enrichment = false;
  }
  // Replaced only now, since the comparison above needs the old address.
  destination.ip_address = seen.ip_address;
  destination.port = seen.port;
  destination.hostname = seen.hostname;

  flow.capabilities.merge(observation.capabilities);
  flow.application_quality = network.application_quality;
  flow.hostname_quality = network.hostname_quality;
}

void apply_event(core::NetworkFlow& flow, core::FlowEventKind event) {
  const core::FlowState before = flow.state;
  // Leaving the attempted state by any way but an opened event keeps the mark, so a flow that goes
  // from attempted to closed stays unconfirmed.
  if (before == core::FlowState::kAttempted) flow.establishment_unconfirmed = true;
  switch (event) {
    case core::FlowEventKind::kOpened:
      // A late opened event does not reopen a closed or failed flow.
      if (before == core::FlowState::kAttempted) {
        flow.state = core::FlowState::kEstablished;
        flow.establishment_unconfirmed = false;
      }
      break;
    case core::FlowEventKind::kClosed:
      flow.state = core::FlowState::kClosed;
      break;
    case core::FlowEventKind::kFailed:
      flow.state = core::FlowState::kFailed;
      break;
    case core::FlowEventKind::kStatistics:
    case core::FlowEventKind::kAttempted:
      break;
  }
}

}  // namespace

bool flow_is_open(const core::NetworkFlow& flow) { return !is_ended(flow.state); }

size_t FlowIdHash::operator()(const Uuid& id) const {
  uint64_t high;
  uint64_t low;
  // The halves enter with different operations, xor and add; with the same one, an id of two equal
  // halves would always cancel to 0.
  std::memcpy(&high, id.bytes.data(), 8);
  std::memcpy(&low, id.bytes.data() + 8, 8);
  const uint64_t seed = process_seed();
  return static_cast<size_t>(mix(high ^ seed) ^ mix(low + seed));
}

const core::NetworkFlow* FlowTable::find(const Uuid& id) const {
  const auto place = places_.find(id);
  return place == places_.end() ? nullptr : &records_[place->second];
}

std::optional<FlowUpsert> flow_table_upsert(FlowTable& table,
                                            const NormalizedObservation& observation) {
  const auto* network = std::get_if<core::NetworkObservation>(&observation.payload);
  if (network == nullptr) return std::nullopt;

  const int64_t t = observation.wall_time_unix_ms;
  bool inserted = false;
  core::NetworkFlow& flow = FlowTableAccess::find_or_append(table, network->flow_id, inserted);
  const bool existed = !inserted;
  if (inserted) flow = new_flow(observation, *network);

  // Saved before the maximum below raises it. For a new flow it equals `t`.
  const int64_t last_seen_before = flow.last_seen_unix_ms;
  flow.first_seen_unix_ms = std::min(flow.first_seen_unix_ms, t);
  // A collector that merged the flow's opening into a later event says when it began.
  if (network->first_seen_unix_ms > 0 && network->first_seen_unix_ms < t) {
    flow.first_seen_unix_ms = std::min(flow.first_seen_unix_ms, network->first_seen_unix_ms);
  }
  flow.last_seen_unix_ms = std::max(flow.last_seen_unix_ms, t);

  // An equal time counts as current. With a last sighting of 1,000, a report at 900 can lower the
  // first sighting and change counters, but leaves the attributes.
  const bool current = t >= last_seen_before;
  if (current && existed) take_attributes(flow, observation, *network);

  const uint64_t sent_before = flow.bytes_sent;
  // A report of 300 sent bytes after 500 gives 800 as a delta and stays 500 as a cumulative count.
  if (network->counter_semantics == core::CounterSemantics::kDelta) {
    flow.bytes_sent = saturating_add(flow.bytes_sent, network->bytes_sent);
    flow.bytes_received = saturating_add(flow.bytes_received, network->bytes_received);
  } else {
    // A smaller cumulative count is an older report overtaken by a newer one.
    flow.bytes_sent = std::max(flow.bytes_sent, network->bytes_sent);
    flow.bytes_received = std::max(flow.bytes_received, network->bytes_received);
  }
  // Records when growth was noticed and, for a known flow, the sighting it came after. With
  // sightings at 1,000 and 5,000 and more bytes at the second, the change is stamped 5,000 and the
  // increase lies after 1,000. A new flow has no earlier sighting and an overtaken report is older
  // than the last one, so neither sets that lower bound.
  if (flow.bytes_sent > sent_before) {
    flow.bytes_sent_changed_unix_ms = std::max(flow.bytes_sent_changed_unix_ms.value_or(t), t);
    if (existed && current) {
      flow.bytes_sent_increased_after_unix_ms = std::max(
          flow.bytes_sent_increased_after_unix_ms.value_or(last_seen_before), last_seen_before);
    }
  }

  apply_event(flow, network->event_kind);
  return FlowUpsert{flow, is_ended(flow.state)};
}

bool flow_apply_destination_enrichment(core::NetworkFlow& flow,
                                       const core::DestinationEnrichment& enrichment) {
  core::Destination& destination = flow.destination;
  bool changed = false;
  if (enrichment.country_code && destination.country_code != enrichment.country_code) {
    destination.country_code = enrichment.country_code;
    changed = true;
  }
  if (enrichment.autonomous_system_number &&
      destination.autonomous_system_number != enrichment.autonomous_system_number) {
    destination.autonomous_system_number = enrichment.autonomous_system_number;
    changed = true;
  }
  if (!flow.capabilities.destination_enrichment) {
    flow.capabilities.destination_enrichment = true;
    changed = true;
  }
  return changed;
}

size_t flow_table_apply_destination_enrichment(FlowTable& table,
                                               const core::DestinationEnrichment& enrichment) {
  size_t changed = 0;
  for (core::NetworkFlow& flow : FlowTableAccess::records(table)) {
    if (!same_address(flow.destination.ip_address, enrichment.ip_address)) continue;
    if (flow_apply_destination_enrichment(flow, enrichment)) ++changed;
  }
  return changed;
}

void flow_clear_destination_enrichment(core::NetworkFlow& flow) {
  flow.destination.country_code.reset();
  flow.destination.autonomous_system_number.reset();
  flow.capabilities.destination_enrichment = false;
}

uint64_t flow_table_prune_before(FlowTable& table, int64_t cutoff_unix_ms) {
  const std::vector<core::NetworkFlow>& records = FlowTableAccess::records(table);
  uint64_t removed = 0;
  // Walking down, the record moved into a gap has been looked at already.
  for (size_t i = records.size(); i-- > 0;) {
    if (records[i].last_seen_unix_ms < cutoff_unix_ms) {
      FlowTableAccess::remove_at(table, i);
      ++removed;
    }
  }
  return removed;
}

uint64_t flow_table_remove(FlowTable& table, const std::vector<Uuid>& ids) {
  uint64_t removed = 0;
  for (const Uuid& id : ids) removed += FlowTableAccess::remove(table, id) ? 1 : 0;
  return removed;
}

void flow_table_insert_restored(FlowTable& table, core::NetworkFlow flow) {
  FlowTableAccess::put(table, std::move(flow));
}

std::vector<const core::NetworkFlow*> flow_table_sorted_refs(const FlowTable& table) {
  const std::vector<core::NetworkFlow>& flows = FlowTableAccess::records(table);
  // Newest first with equal times in table order: a stable least-significant-digit radix
  // sort on the time, 16 bits a pass, with passes skipped where every time shares the
  // digit (a day of times differs only in its low bytes). The key maps newest first to the
  // smallest unsigned value: flip the sign bit for order, then invert for descent.
  struct Entry {
    uint64_t key;
    const core::NetworkFlow* flow;
  };
  std::vector<Entry> order;
  order.reserve(flows.size());
  uint64_t all_or = 0;
  uint64_t all_and = ~uint64_t{0};
  for (const core::NetworkFlow& flow : flows) {
    // Time 1 gives 0x7ffffffffffffffe, time 0 gives 0x7fffffffffffffff and time -1 gives
    // 0x8000000000000000, so later times have smaller keys.
    const uint64_t key = ~(static_cast<uint64_t>(flow.last_seen_unix_ms) ^ (uint64_t{1} << 63));
    all_or |= key;
    all_and &= key;
    order.push_back(Entry{key, &flow});
  }
  // A set bit marks a place where the keys differ. With no flows all bits are set, so the passes
  // run over empty lists and change nothing.
  const uint64_t varying = all_or ^ all_and;
  std::vector<Entry> scratch(order.size());
  std::vector<uint32_t> counts(size_t{1} << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    if (((varying >> shift) & 0xffff) == 0) continue;
    std::fill(counts.begin(), counts.end(), 0);
    for (const Entry& e : order) ++counts[(e.key >> shift) & 0xffff];
    uint32_t position = 0;
    // Turns counts into starting positions: 2, 0, 3 becomes 0, 2, 2.
    for (uint32_t& count : counts) {
      const uint32_t n = count;
      count = position;
      position += n;
    }
    // Reading in the present order and writing each digit's entries one after another keeps ties
    // in place, which the passes on higher digits rely on.
    for (const Entry& e : order) scratch[counts[(e.key >> shift) & 0xffff]++] = e;
    order.swap(scratch);
  }
  std::vector<const core::NetworkFlow*> sorted;
  sorted.reserve(order.size());
  for (const Entry& entry : order) sorted.push_back(entry.flow);
  return sorted;
}

std::vector<core::NetworkFlow> flow_table_sorted(const FlowTable& table) {
  std::vector<core::NetworkFlow> sorted;
  sorted.reserve(table.size());
  for (const core::NetworkFlow* flow : flow_table_sorted_refs(table)) sorted.push_back(*flow);
  return sorted;
}

void keep_newest_refs(std::vector<const core::NetworkFlow*>& flows, uint64_t limit) {
  const auto newer = [](const core::NetworkFlow* a, const core::NetworkFlow* b) {
    if (a->last_seen_unix_ms != b->last_seen_unix_ms)
      return a->last_seen_unix_ms > b->last_seen_unix_ms;
    return a->id < b->id;  // byte order of the ids is the order of their texts
  };
  // Only the front is sorted when the list is cut; a limit of 0 empties it. Since ids are unique
  // in a table, the result for its flows does not depend on the order the pointers arrive in.
  if (limit < flows.size()) {
    const auto end = flows.begin() + static_cast<std::ptrdiff_t>(limit);
    std::partial_sort(flows.begin(), end, flows.end(), newer);
    flows.erase(end, flows.end());
  } else {
    std::sort(flows.begin(), flows.end(), newer);
  }
}

FlowRefsByState flow_table_refs_since(const FlowTable& table, int64_t since_unix_ms) {
  FlowRefsByState refs;
  for (const core::NetworkFlow& flow : FlowTableAccess::records(table)) {
    if (flow.last_seen_unix_ms < since_unix_ms) continue;
    (flow_is_open(flow) ? refs.open : refs.ended).push_back(&flow);
  }
  return refs;
}

std::vector<const core::NetworkFlow*> flow_table_open_refs(const FlowTable& table,
                                                           int64_t since_unix_ms, uint64_t limit) {
  std::vector<const core::NetworkFlow*> open;
  // Filtering comes before the cut, so ended or old flows never take up one of the `limit` places.
  for (const core::NetworkFlow& flow : FlowTableAccess::records(table)) {
    if (flow_is_open(flow) && flow.last_seen_unix_ms >= since_unix_ms) open.push_back(&flow);
  }
  keep_newest_refs(open, limit);
  return open;
}

std::vector<const core::NetworkFlow*> flow_table_open_refs_unordered(const FlowTable& table) {
  std::vector<const core::NetworkFlow*> open;
  for (const core::NetworkFlow& flow : FlowTableAccess::records(table)) {
    if (flow_is_open(flow)) open.push_back(&flow);
  }
  return open;
}

void flow_table_clear(FlowTable& table) { FlowTableAccess::clear(table); }

}  // namespace velk::risk
