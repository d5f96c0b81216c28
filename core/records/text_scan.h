#pragma once

// Word-at-a-time scans over stored JSON text. Record texts are almost entirely ASCII, so
// the reader and the store look at eight bytes per step and hand only the non-ASCII runs to
// the one strict UTF-8 validator of core/base.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::records {

namespace text_scan_detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// High bit set in each byte that is zero. Bytes above the lowest zero byte may be flagged
// falsely (a borrow), so only the lowest flag is exact, which is all the scans use.
inline uint64_t zero_bytes(uint64_t word) { return (word - kOnes) & ~word & kHighBits; }

// High bit set in each byte below 0x20 (lowest flag exact, as above).
inline uint64_t control_bytes(uint64_t word) { return (word - kOnes * 0x20) & ~word & kHighBits; }

}  // namespace text_scan_detail

// The offset of the first byte at or after `from` that ends a plain run inside a JSON string
// (a quote, a backslash or a control character), or text.size() when there is none.
// `non_ascii` is set when a byte of 0x80 or above was passed over.
inline size_t find_string_stop(std::string_view text, size_t from, bool& non_ascii) {
  using namespace text_scan_detail;
  const char* data = text.data();
  const size_t size = text.size();
  size_t i = from;
#if defined(__SSE2__)
  // Sixteen bytes a step: every x86-64 processor has SSE2. A byte is at most 0x1F exactly
  // when the unsigned maximum of it and 0x1F is 0x1F.
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1f);
    unsigned high_bits = 0;
    while (size - i >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_cmpeq_epi8(_mm_max_epu8(bytes, control_max), control_max));
      const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (stops != 0) {
        const unsigned offset = static_cast<unsigned>(std::countr_zero(stops));
        high_bits |= high & ((1u << offset) - 1);
        non_ascii = non_ascii || high_bits != 0;
        return i + offset;
      }
      high_bits |= high;
      i += 16;
    }
    non_ascii = non_ascii || high_bits != 0;
  }
#endif
  uint64_t high = 0;
  while (size - i >= 8) {
    const uint64_t word = load_word(data + i);
    const uint64_t stops =
        zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | control_bytes(word);
    // A byte of 0x80 or more never counts as a stop: it has its high bit set, so none of
    // the three tests above can flag it exactly; only bytes below the lowest stop are read
    // for the non-ASCII mark.
    if (stops != 0) {
      const size_t offset = static_cast<size_t>(std::countr_zero(stops)) / 8;
      const uint64_t below = offset == 0 ? 0 : (~uint64_t{0} >> (64 - 8 * offset));
      high |= word & below & kHighBits;
      non_ascii = non_ascii || high != 0;
      return i + offset;
    }
    high |= word & kHighBits;
    i += 8;
  }
  non_ascii = non_ascii || high != 0;
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c >= 0x80) non_ascii = true;
  }
  return size;
}

// True when `text` is strict UTF-8 throughout; the same answer as api::is_valid_utf8. ASCII
// bytes can neither start nor continue a multi-byte sequence, so each maximal run of bytes at
// or above 0x80 is a whole number of sequences exactly when the text is valid, and only those
// runs go to the validator.
inline bool is_valid_utf8_text(std::string_view text) {
  using namespace text_scan_detail;
  const char* data = text.data();
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Thirty-two bytes a step over the long ASCII stretches, then eight.
    while (size - i >= 32 && ((load_word(data + i) | load_word(data + i + 8) |
                               load_word(data + i + 16) | load_word(data + i + 24)) &
                              kHighBits) == 0) {
      i += 32;
    }
    while (size - i >= 8 && (load_word(data + i) & kHighBits) == 0) i += 8;
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    if (i == size) return true;
    const size_t run = i;
    while (i < size && static_cast<unsigned char>(data[i]) >= 0x80) ++i;
    if (!api::is_valid_utf8(text.substr(run, i - run))) return false;
  }
  return true;
}

}  // namespace velk::records
