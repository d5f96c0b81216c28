#include "app/model/uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace velk::app {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> parseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hexValue(text[i]);
    if (v < 0) return std::nullopt;
    if (digit % 2 == 0) {
      uuid.bytes[digit / 2] = static_cast<uint8_t>(v << 4);
    } else {
      uuid.bytes[digit / 2] |= static_cast<uint8_t>(v);
    }
    ++digit;
  }
  return uuid;
}

std::string uuidString(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[uuid.bytes[i] >> 4]);
    out.push_back(kDigits[uuid.bytes[i] & 0xF]);
  }
  return out;
}

namespace {

// Ids are made for every flow event, so the kernel's random source is read in bulk: one
// getrandom() call fills a thread's buffer with the bytes of many ids, where reading it per id
// (or std::random_device, which on this processor asks its random instruction per word) costs
// far more than the rest of the envelope.
constexpr size_t kBufferIds = 64;

// A child made by fork() inherits the forking thread's buffer; the bytes left in it must not
// become the child's ids too, since the parent goes on handing them out. Every fork advances
// this count, and a buffer filled under another count is thrown away.
std::atomic<uint64_t> forkGeneration{0};

void countFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

void fill(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without getrandom() (an old kernel or a sandbox refusing it) the standard library's
      // device reads the kernel's random source another way; it throws when there is none.
      std::random_device device;
      for (; done < size; ++done) out[done] = static_cast<uint8_t>(device());
    }
  }
}

struct RandomBuffer {
  std::array<uint8_t, kBufferIds * 16> bytes;
  size_t next = sizeof(bytes);  // nothing in it yet
  uint64_t generation = 0;

  void take(std::array<uint8_t, 16>& out) {
    static const bool forkWatched = [] {
      pthread_atfork(nullptr, nullptr, countFork);
      return true;
    }();
    (void)forkWatched;
    const uint64_t now = forkGeneration.load(std::memory_order_relaxed);
    if (next == bytes.size() || generation != now) {
      fill(bytes.data(), bytes.size());
      next = 0;
      generation = now;
    }
    std::memcpy(out.data(), bytes.data() + next, out.size());
    // Bytes handed out are not kept where a later fork or a core dump would find them.
    std::memset(bytes.data() + next, 0, out.size());
    next += out.size();
  }
};

}  // namespace

Uuid randomUuid() {
  // One buffer per thread keeps the call free of locks and shared state.
  thread_local RandomBuffer buffer;
  Uuid uuid;
  buffer.take(uuid.bytes);
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

}  // namespace velk::app
