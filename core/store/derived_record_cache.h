#pragma once

// A reader's memory of what it made from stored record texts last time. A snapshot reads
// the same rows again and again; when a row's text is byte for byte what it was, the
// bytes derived from it (for the snapshot: the encoded message) are the same too, so the
// reader takes them from here instead of decoding, converting and encoding again. The text
// itself is the check, so what is shown is still exactly what is stored.
//
// Kept by rounds: each round (one read of a list) keeps exactly the rows it touched, so the
// memory held is that of the last list read, never of the whole table. A list usually comes
// in the order it came last time, so each lookup first tries the row that followed the last
// one in that order and only then searches.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::store {

class DerivedRecordCache {
 public:
  using Bytes = std::vector<uint8_t>;

  // The bytes derived from the row `row_id` when its stored text was byte-equal to `text`,
  // or null. A hit is kept for the round that is under way.
  const Bytes* find(int64_t row_id, std::string_view text) {
    Entry* entry = nullptr;
    if (next_ < order_.size() && order_[next_]->row_id == row_id) {
      entry = order_[next_];
    } else {
      const auto kept = entries_.find(row_id);
      if (kept == entries_.end()) return nullptr;
      entry = &kept->second;
    }
    // A row of the last round's order: the next lookup expects the row after it there, so
    // a row added to or gone from the list costs one search, not one for every row after.
    if (entry->round + 1 == round_) next_ = entry->position + 1;
    if (entry->text != text) return nullptr;
    touch(*entry);
    return &entry->derived;
  }

  // Records what was derived from `text` for this round; returns the kept bytes.
  const Bytes& keep(int64_t row_id, std::string_view text, Bytes derived) {
    auto [kept, inserted] = entries_.try_emplace(row_id);
    Entry& entry = kept->second;
    if (!inserted && entry.round == round_) {
      // The row came twice in one round with another text: bytes handed out for the first
      // must stay valid, so the second's are held apart until the round ends.
      spare_.push_back(std::move(derived));
      return spare_.back();
    }
    // A new row, or one whose text changed since an earlier round: nothing handed out in
    // this round points into it.
    entry.row_id = row_id;
    entry.text.assign(text);
    entry.derived = std::move(derived);
    touch(entry);
    return entry.derived;
  }

  // Ends a round: what it touched is kept for the next, the rest is dropped. The bytes
  // returned during a round stay valid until it ends.
  void end_round() {
    // Every entry is in the order of the round that last touched it; those of the rounds
    // before that this one did not touch are dropped.
    for (Entry* entry : order_) {
      if (entry->round != round_) entries_.erase(entry->row_id);
    }
    order_ = std::move(touched_);
    touched_.clear();
    touched_.reserve(order_.size());
    next_ = 0;
    ++round_;
    spare_.clear();
  }

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int64_t row_id = 0;
    uint64_t round = 0;   // the last round that touched the row
    size_t position = 0;  // where that round touched it, counting from 0
    std::string text;
    Bytes derived;
  };

  void touch(Entry& entry) {
    if (entry.round == round_) return;  // already listed this round
    entry.round = round_;
    entry.position = touched_.size();
    touched_.push_back(&entry);
  }

  // Nodes of an unordered_map never move, so the order lists may point at them.
  std::unordered_map<int64_t, Entry> entries_;
  std::vector<Entry*> order_;    // rows in the order the last round touched them
  std::vector<Entry*> touched_;  // rows this round touched, in order
  size_t next_ = 0;              // where in `order_` the next row is expected
  uint64_t round_ = 1;
  std::deque<Bytes> spare_;  // a deque never moves what it holds
};

}  // namespace velk::store
