#pragma once

// Encoded messages as the engine's boundary operations take and return them.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace velk::api {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Bytes in one block from malloc, as the boundary hands them to its C callers, who free them
// with velk_core_bytes_free: a result built here is released to the caller without a copy.
// Owned, and freed, until released.
class MallocBytes {
 public:
  MallocBytes() = default;
  // An uninitialised block of `size` bytes (none for 0); throws std::bad_alloc when there is
  // no memory.
  static MallocBytes allocate(size_t size) {
    MallocBytes bytes;
    if (size == 0) return bytes;
    bytes.data_ = static_cast<uint8_t*>(std::malloc(size));
    if (bytes.data_ == nullptr) throw std::bad_alloc();
    bytes.size_ = size;
    return bytes;
  }
  MallocBytes(MallocBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MallocBytes& operator=(MallocBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  MallocBytes(const MallocBytes&) = delete;
  MallocBytes& operator=(const MallocBytes&) = delete;
  ~MallocBytes() { std::free(data_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  ByteView view() const { return {data_, size_}; }
  // Hands the block over; this is empty afterwards.
  uint8_t* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace velk::api
