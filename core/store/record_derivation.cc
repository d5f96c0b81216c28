#include "core/store/record_derivation.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velk::store {

RecordDerivation::RecordDerivation(size_t most_threads) : most_threads_(most_threads) {}

RecordDerivation::~RecordDerivation() { finish(); }

size_t RecordDerivation::threads_for_this_machine() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min<size_t>(cores - 1, 3);
}

RecordDerivation::Row* RecordDerivation::add(int64_t row_id, std::string_view text, Derive derive) {
  if (filling_ == nullptr) {
    batches_.push_back(std::make_unique<Batch>());
    filling_ = batches_.back().get();
    filling_->reserve(kBatchRows);  // never grows past this, so its rows never move
  }
  Row& row = filling_->emplace_back();
  row.row_id = row_id;
  row.text.assign(text);
  row.derive = derive;
  Row* const added = &row;
  if (filling_->size() == kBatchRows) publish();
  return added;
}

void RecordDerivation::publish() {
  Batch* const batch = filling_;
  filling_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(batch);
  }
  queued_.notify_one();
  // One more thread per full batch, up to the most: a short list starts few.
  if (threads_.size() < most_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the queued batches wait for finish() on the caller's thread.
    }
  }
}

RecordDerivation::Batch* RecordDerivation::take() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  Batch* const batch = queue_.front();
  queue_.pop_front();
  return batch;
}

void RecordDerivation::work() {
  while (true) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;  // done and nothing left
      batch = queue_.front();
      queue_.pop_front();
    }
    derive_all(*batch);
  }
}

void RecordDerivation::derive_all(Batch& batch) {
  for (Row& row : batch) row.ok = row.derive(row.text, row.derived);
}

void RecordDerivation::finish() {
  if (filling_ != nullptr) {
    Batch* const last = filling_;
    filling_ = nullptr;
    derive_all(*last);
  }
  while (Batch* batch = take()) derive_all(*batch);
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Handing over again starts afresh.
  std::lock_guard lock(mutex_);
  done_ = false;
}

}  // namespace velk::store
