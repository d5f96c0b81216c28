#pragma once

// The in-memory picture of every connection the core still keeps: one record per flow id.
// A collector reports one connection several times (opened, statistics, closed, failed,
// attempted); the table folds those reports into one record with first and last sighting,
// byte counters, state and the latest attributes. Single-threaded, like the engine that
// owns it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/records/flow_record.h"
#include "core/risk/normalize.h"

namespace velk::risk {

// Hash of a flow id. Seeded once per process so that ids chosen by a misbehaving collector
// cannot be lined up into one bucket chain.
struct FlowIdHash {
  size_t operator()(const Uuid& id) const;
};

class FlowTable {
 public:
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // The record of a flow id, or null. The pointer is invalidated by the next change.
  const core::NetworkFlow* find(const Uuid& id) const;
  // Room for `count` flows without moving or rehashing.
  void reserve(size_t count) {
    records_.reserve(count);
    places_.reserve(count);
  }

 private:
  friend struct FlowTableAccess;
  // The records side by side, so that a pass over every flow (the findings pass reads all of
  // them several times) walks memory in order instead of chasing one node per flow; `places_`
  // finds a record by id. A removal moves the last record into the gap.
  std::vector<core::NetworkFlow> records_;
  std::unordered_map<Uuid, size_t, FlowIdHash> places_;
};

// Whether a flow is still open: it has neither closed nor failed (an attempt counts as open
// until it ends). The one test of "open" for every list and pass that treats open flows apart.
bool flow_is_open(const core::NetworkFlow& flow);

// What an upsert hands back: a copy of the flow as the table now holds it, and whether its
// state is now closed or failed.
struct FlowUpsert {
  core::NetworkFlow flow;
  bool ended = false;
};

// Folds one observation into the table. Any kind but network changes nothing and returns
// nothing. An observation older than the flow's last sighting still moves the first
// sighting, the counters and the state, but changes no attribute.
std::optional<FlowUpsert> flow_table_upsert(FlowTable& table,
                                            const NormalizedObservation& observation);

// Applies an enrichment to every flow whose destination is the enrichment's address (same
// family, same bytes); returns how many flows changed. The enrichment's `source` is not used.
size_t flow_table_apply_destination_enrichment(FlowTable& table,
                                               const core::DestinationEnrichment& enrichment);

// A present country code or AS number replaces the flow's (an absent one leaves it), and the
// flow's destination_enrichment capability is set. Returns whether country code or AS number
// changed (presence or value), or, when both are as before, whether the flag was clear.
bool flow_apply_destination_enrichment(core::NetworkFlow& flow,
                                       const core::DestinationEnrichment& enrichment);

// Location data is never stored: removes country code, AS number and the
// destination_enrichment capability from a flow; nothing else changes.
void flow_clear_destination_enrichment(core::NetworkFlow& flow);

// Removes every flow last seen before `cutoff` (one seen exactly at it stays); returns how
// many went.
uint64_t flow_table_prune_before(FlowTable& table, int64_t cutoff_unix_ms);

// Removes the given flows; ids not in the table are skipped. Returns how many went.
uint64_t flow_table_remove(FlowTable& table, const std::vector<Uuid>& ids);

// Puts a stored flow into the table unchanged, replacing a record with the same id.
void flow_table_insert_restored(FlowTable& table, core::NetworkFlow flow);

// Copies of all flows, most recent last sighting first. Flows seen at the same time keep the
// table's own order, which is not defined.
std::vector<core::NetworkFlow> flow_table_sorted(const FlowTable& table);

// The same order without copying: pointers to the table's own records, valid until the table
// next changes. For passes that only read the flows (a full copy of 250,000 flows costs far
// more than the pass that reads it).
std::vector<const core::NetworkFlow*> flow_table_sorted_refs(const FlowTable& table);

// The open flows last seen at or after `since_unix_ms`, newest last sighting first, equal
// times by id ascending (the store's order), at most `limit` of them. Pointers to the table's
// own records, valid until the table next changes.
std::vector<const core::NetworkFlow*> flow_table_open_refs(const FlowTable& table,
                                                           int64_t since_unix_ms, uint64_t limit);

// Every open flow in the table's own order (not defined), for callers that want a set rather
// than a list. Pointers to the table's own records, valid until the table next changes.
std::vector<const core::NetworkFlow*> flow_table_open_refs_unordered(const FlowTable& table);

// The flows last seen at or after `since_unix_ms`, the open ones and the ended ones apart, each
// in the table's own order. Pointers to the table's own records, valid until the table next
// changes. One pass over the table.
struct FlowRefsByState {
  std::vector<const core::NetworkFlow*> open;
  std::vector<const core::NetworkFlow*> ended;
};
FlowRefsByState flow_table_refs_since(const FlowTable& table, int64_t since_unix_ms);

// Keeps the newest `limit` of `flows`, newest last sighting first, equal times by id ascending
// (the store's order).
void keep_newest_refs(std::vector<const core::NetworkFlow*>& flows, uint64_t limit);

void flow_table_clear(FlowTable& table);

}  // namespace velk::risk
