#pragma once

// A reader's memory of what it made from stored record texts last time. A snapshot reads
// the same rows again and again; when a row's text is byte for byte what it was, the
// bytes derived from it (for the snapshot: the encoded message) are the same too, so the
// reader takes them from here instead of decoding, converting and encoding again. The text
// itself is the check, so what is shown is still exactly what is stored.
//
// Kept by rounds: each round (one read of a list) keeps exactly the rows it touched, so the
// memory held is that of the last list read, never of the whole table.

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
    if (const auto kept = current_.find(row_id); kept != current_.end()) {
      return kept->second.text == text ? &kept->second.derived : nullptr;
    }
    auto previous = previous_.find(row_id);
    if (previous == previous_.end() || previous->second.text != text) return nullptr;
    // Moving the node keeps the entry where it is, so no text or bytes are copied.
    auto node = previous_.extract(previous);
    return &current_.insert(std::move(node)).position->second.derived;
  }

  // Records what was derived from `text` for this round; returns the kept bytes.
  const Bytes& keep(int64_t row_id, std::string_view text, Bytes derived) {
    auto [kept, inserted] = current_.try_emplace(row_id);
    if (!inserted) {
      // The row came twice in one round with another text: bytes handed out for the first
      // must stay valid, so the second's are held apart until the round ends.
      spare_.push_back(std::move(derived));
      return spare_.back();
    }
    kept->second.text.assign(text);
    kept->second.derived = std::move(derived);
    return kept->second.derived;
  }

  // Ends a round: what it touched is kept for the next, the rest is dropped. The bytes
  // returned during the round stay valid until the next round ends.
  void end_round() {
    previous_ = std::move(current_);
    current_.clear();
    // The next round usually touches the same rows: sized for them up front, it never
    // rehashes while it fills.
    current_.reserve(previous_.size());
    spare_.clear();
  }

  size_t size() const { return previous_.size() + current_.size(); }

 private:
  struct Entry {
    std::string text;
    Bytes derived;
  };
  std::unordered_map<int64_t, Entry> previous_;
  std::unordered_map<int64_t, Entry> current_;
  std::deque<Bytes> spare_;  // a deque never moves what it holds
};

}  // namespace velk::store
