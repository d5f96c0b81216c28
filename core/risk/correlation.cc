#include "core/risk/correlation.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/saturating.h"
#include "core/records/flow_record.h"
#include "core/schema/observation.h"

namespace velk::risk {

struct FileActivityLogAccess {
  static std::deque<core::FileActivityRecord>& records(FileActivityLog& log) {
    return log.records_;
  }
};

namespace {

bool is_eligible(const core::NetworkFlow& flow) {
  return flow.state != core::FlowState::kAttempted && !flow.establishment_unconfirmed;
}

// What a flow is matched on. A process instance id, when the flow's application has one,
// is the only key tried: a process id may have been reused by another process since.
struct MatchKey {
  const std::string* instance_id = nullptr;
  std::optional<uint32_t> process_id;
};

std::optional<MatchKey> match_key(const core::NetworkFlow& flow) {
  if (!flow.application) return std::nullopt;
  const core::ApplicationIdentity& app = *flow.application;
  if (app.process_instance_id) return MatchKey{&*app.process_instance_id, std::nullopt};
  if (app.process_id) return MatchKey{nullptr, app.process_id};
  return std::nullopt;
}

// The window [lowest, last_seen] of a flow. A window that does not fit the clock's range
// is cut at its bounds, so saturating arithmetic decides the edges, never wrap-around.
struct Window {
  int64_t lowest;
  int64_t highest;
  bool contains(int64_t t) const { return t >= lowest && t <= highest; }
};

Window window_of(const FileActivityLog& log, const core::NetworkFlow& flow) {
  return Window{saturating_sub(flow.last_seen_unix_ms, log.window_ms()), flow.last_seen_unix_ms};
}

// What a correlation takes from one matched record. The index copies it out of the log
// while walking the log in order, so building correlations does not jump around the log.
struct Candidate {
  int64_t timestamp_unix_ms;
  Uuid id;
  std::string_view path;  // the record's own text; the log outlives the pass
  core::FileEventKind event_kind;
};

Candidate candidate_of(const core::FileActivityRecord& record) {
  return Candidate{record.timestamp_unix_ms, record.id, record.path, record.event_kind};
}

// The correlation of a flow from its candidates, given in log order.
template <class CandidateRange, class Get>
core::FileFlowCorrelation build_correlation(const Uuid& flow_id, const MatchKey& key,
                                            const CandidateRange& candidates, Get get) {
  core::FileFlowCorrelation correlation;
  correlation.flow_id = flow_id;
  correlation.file_event_ids.reserve(candidates.size());
  correlation.file_event_kinds.reserve(candidates.size());
  correlation.paths.reserve(candidates.size());
  for (const auto& item : candidates) {
    const Candidate& c = get(item);
    correlation.file_event_ids.push_back(c.id);
    correlation.file_event_kinds.push_back(c.event_kind);
    correlation.paths.emplace_back(c.path);
    if (c.event_kind == core::FileEventKind::kOpenedForRead) {
      correlation.earliest_read_unix_ms = std::min(
          correlation.earliest_read_unix_ms.value_or(c.timestamp_unix_ms), c.timestamp_unix_ms);
    }
  }
  if (key.instance_id != nullptr) {
    correlation.process_instance_id = *key.instance_id;
    correlation.quality = core::EvidenceQuality::kCorrelated;
    correlation.confidence = kInstanceMatchConfidence;
  } else {
    correlation.quality = core::EvidenceQuality::kInferred;
    correlation.confidence = kProcessIdMatchConfidence;
  }
  correlation.explanation_key = std::string(kFileActivityExplanationKey);
  return correlation;
}

bool record_matches(const core::FileActivityRecord& record, const MatchKey& key) {
  if (key.instance_id != nullptr) return record.process_instance_id == *key.instance_id;
  return record.process_id == key.process_id;
}

// One record of a key: its log position and what a correlation takes from it.
struct Posting {
  size_t position;
  Candidate candidate;
};

bool posting_before(const Posting& a, const Posting& b) {
  if (a.candidate.timestamp_unix_ms != b.candidate.timestamp_unix_ms) {
    return a.candidate.timestamp_unix_ms < b.candidate.timestamp_unix_ms;
  }
  return a.position < b.position;
}

// The records of one key ordered by time, then log position, so that the records in a
// flow's window are one contiguous run. The times are kept apart as well: the binary
// search then reads a dense array instead of whole postings.
struct PostingList {
  std::vector<Posting> postings;
  std::vector<int64_t> times;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One flow that has something to match on, with all that matching and building its
// correlation need, so that those passes never go back to the (large) flow records.
struct Probe {
  Uuid flow_id;
  MatchKey key;
  uint32_t list;
  Window window;
};

// A probe's records inside its window: postings [first, last) of its list.
struct Run {
  const Probe* probe;
  uint32_t first;
  uint32_t last;
};

// The log's records grouped by the keys the flows ask for. Each distinct key gets a dense
// list number once, so matching a flow needs no hashing, and the key table holds its own
// copies of the keys: small enough to stay in cache while the whole log is walked.
class LogIndex {
 public:
  static constexpr uint32_t kNoList = std::numeric_limits<uint32_t>::max();

  // `flow_at(i)` gives flow i of `count`.
  template <class FlowAt>
  LogIndex(const FileActivityLog& log, size_t count, FlowAt flow_at) {
    for (size_t i = 0; i < count; ++i) {
      const core::NetworkFlow& flow = flow_at(i);
      if (!is_eligible(flow)) continue;
      const std::optional<MatchKey> key = match_key(flow);
      if (!key) continue;
      const uint32_t next = static_cast<uint32_t>(lists_.size());
      uint32_t list;
      if (key->instance_id != nullptr) {
        auto it = by_instance_.find(std::string_view(*key->instance_id));
        if (it == by_instance_.end()) it = by_instance_.emplace(*key->instance_id, next).first;
        list = it->second;
      } else {
        list = by_process_id_.try_emplace(*key->process_id, next).first->second;
      }
      if (list == next) lists_.emplace_back();
      probes_.push_back(Probe{flow.id, *key, list, window_of(log, flow)});
    }

    // Two passes over the log: the first finds each record's lists and counts them, so the
    // second writes every posting straight into a list of its final size.
    const auto& records = log.records();
    std::vector<std::pair<uint32_t, uint32_t>> record_lists(records.size(), {kNoList, kNoList});
    std::vector<size_t> counts(lists_.size(), 0);
    for (size_t position = 0; position < records.size(); ++position) {
      const core::FileActivityRecord& record = records[position];
      auto& [by_instance, by_process_id] = record_lists[position];
      if (!by_instance_.empty()) {
        const auto it = by_instance_.find(std::string_view(record.process_instance_id));
        if (it != by_instance_.end()) ++counts[by_instance = it->second];
      }
      if (record.process_id && !by_process_id_.empty()) {
        const auto it = by_process_id_.find(*record.process_id);
        if (it != by_process_id_.end()) ++counts[by_process_id = it->second];
      }
    }
    for (size_t list = 0; list < lists_.size(); ++list) lists_[list].postings.reserve(counts[list]);
    for (size_t position = 0; position < records.size(); ++position) {
      const auto [by_instance, by_process_id] = record_lists[position];
      if (by_instance == kNoList && by_process_id == kNoList) continue;
      const Posting posting{position, candidate_of(records[position])};
      if (by_instance != kNoList) lists_[by_instance].postings.push_back(posting);
      if (by_process_id != kNoList) lists_[by_process_id].postings.push_back(posting);
    }
    for (PostingList& list : lists_) {
      // Arrival order is nearly time order, so this sort does little work.
      std::sort(list.postings.begin(), list.postings.end(), posting_before);
      list.times.reserve(list.postings.size());
      for (const Posting& p : list.postings) list.times.push_back(p.candidate.timestamp_unix_ms);
    }
  }

  // The flows that have a key, in flow order.
  const std::vector<Probe>& probes() const { return probes_; }

  Run run(const Probe& probe) const {
    const std::vector<int64_t>& times = lists_[probe.list].times;
    if (probe.window.lowest > probe.window.highest) return Run{&probe, 0, 0};
    const auto first = std::lower_bound(times.begin(), times.end(), probe.window.lowest);
    const auto last = std::upper_bound(first, times.end(), probe.window.highest);
    return Run{&probe, static_cast<uint32_t>(first - times.begin()),
               static_cast<uint32_t>(last - times.begin())};
  }

  const Posting& posting(uint32_t list, uint32_t index) const {
    return lists_[list].postings[index];
  }

 private:
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> by_instance_;
  std::unordered_map<uint32_t, uint32_t> by_process_id_;
  std::vector<PostingList> lists_;
  std::vector<Probe> probes_;
};

}  // namespace

core::FileActivityRecord file_activity_record(const core::FileObservation& file,
                                              int64_t wall_time_unix_ms) {
  core::FileActivityRecord record;
  record.id = file.event_id;
  record.timestamp_unix_ms = wall_time_unix_ms;
  record.process_instance_id = file.process_instance_id;
  record.process_id = file.process_id;
  record.event_kind = file.event_kind;
  record.path = file.path;
  record.destination_path = file.destination_path;
  record.file_size = file.file_size;
  record.process_quality = file.process_quality;
  record.executable_path = file.executable_path;
  record.signing_identifier = file.signing_identifier;
  record.team_identifier = file.team_identifier;
  record.is_platform_binary = file.is_platform_binary;
  record.path_was_truncated = file.path_was_truncated;
  return record;
}

std::optional<core::FileActivityRecord> file_activity_record_from_observation(
    FileActivityLog& log, const NormalizedObservation& observation) {
  const auto* file = std::get_if<core::FileObservation>(&observation.payload);
  if (file == nullptr) return std::nullopt;
  core::FileActivityRecord record = file_activity_record(*file, observation.wall_time_unix_ms);
  FileActivityLogAccess::records(log).push_back(record);
  return record;
}

void file_activity_log_push(FileActivityLog& log, core::FileActivityRecord record) {
  FileActivityLogAccess::records(log).push_back(std::move(record));
}

uint64_t file_activity_log_prune_before(FileActivityLog& log, int64_t cutoff_unix_ms) {
  return static_cast<uint64_t>(std::erase_if(
      FileActivityLogAccess::records(log),
      [&](const core::FileActivityRecord& r) { return r.timestamp_unix_ms < cutoff_unix_ms; }));
}

uint64_t file_activity_log_remove(FileActivityLog& log, const std::vector<Uuid>& ids) {
  if (ids.empty()) return 0;
  std::vector<Uuid> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  return static_cast<uint64_t>(
      std::erase_if(FileActivityLogAccess::records(log), [&](const core::FileActivityRecord& r) {
        return std::binary_search(sorted.begin(), sorted.end(), r.id);
      }));
}

void file_activity_log_clear(FileActivityLog& log) { FileActivityLogAccess::records(log).clear(); }

std::optional<core::FileFlowCorrelation> correlation_match_flow(const FileActivityLog& log,
                                                                const core::NetworkFlow& flow) {
  const std::optional<MatchKey> key = match_key(flow);
  if (!key) return std::nullopt;
  const Window window = window_of(log, flow);
  std::vector<Candidate> candidates;
  for (const core::FileActivityRecord& record : log.records()) {
    if (window.contains(record.timestamp_unix_ms) && record_matches(record, *key)) {
      candidates.push_back(candidate_of(record));
    }
  }
  if (candidates.empty()) return std::nullopt;
  return build_correlation(flow.id, *key, candidates,
                           [](const Candidate& c) -> const Candidate& { return c; });
}

namespace {

template <class FlowAt>
std::vector<core::FileFlowCorrelation> evaluate_flows(const FileActivityLog& log, size_t count,
                                                      FlowAt flow_at) {
  // Every correlation needs a file activity: without one, indexing the flows is wasted work.
  if (log.empty()) return {};
  const LogIndex index(log, count, flow_at);

  // Every flow's run first, so the result is allocated once at its final size.
  std::vector<Run> runs;
  runs.reserve(index.probes().size());
  for (const Probe& probe : index.probes()) {
    const Run run = index.run(probe);
    if (run.first != run.last) runs.push_back(run);
  }

  std::vector<core::FileFlowCorrelation> correlations;
  correlations.reserve(runs.size());
  std::vector<const Posting*> candidates;
  for (const Run& run : runs) {
    candidates.clear();
    for (uint32_t i = run.first; i != run.last; ++i) {
      candidates.push_back(&index.posting(run.probe->list, i));
    }
    // Back from time order to log order.
    std::sort(candidates.begin(), candidates.end(),
              [](const Posting* a, const Posting* b) { return a->position < b->position; });
    correlations.push_back(
        build_correlation(run.probe->flow_id, run.probe->key, candidates,
                          [](const Posting* p) -> const Candidate& { return p->candidate; }));
  }
  return correlations;
}

}  // namespace

std::vector<core::FileFlowCorrelation> correlation_evaluate_flows(
    const FileActivityLog& log, const std::vector<core::NetworkFlow>& flows) {
  return evaluate_flows(log, flows.size(),
                        [&](size_t i) -> const core::NetworkFlow& { return flows[i]; });
}

std::vector<core::FileFlowCorrelation> correlation_evaluate_flows(
    const FileActivityLog& log, const std::vector<const core::NetworkFlow*>& flows) {
  return evaluate_flows(log, flows.size(),
                        [&](size_t i) -> const core::NetworkFlow& { return *flows[i]; });
}

}  // namespace velk::risk
