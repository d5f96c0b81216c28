#include "core/ai/novelty_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/ai/canonical_uuid.h"
#include "core/base/ascii.h"
#include "core/base/saturating.h"

namespace velk::ai {
namespace {

using velk::saturating_add;
using velk::saturating_sub;

// Hashes the pieces through a context of its own. The costly part of a context's set-up is
// finding the algorithm, done once for the process. No thread-local context: this library is
// loaded with dlopen, where a thread-local lives in a block of its own that the sanitizers'
// runtime (clang 14's leak checker) can misread at exit and crash on.
std::string sha256_hex(const std::array<uint8_t, 32>& salt, std::string_view value) {
  struct FreeContext {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const std::unique_ptr<EVP_MD_CTX, FreeContext> owned(EVP_MD_CTX_new());
  EVP_MD_CTX* ctx = owned.get();
  static constexpr uint8_t kSeparator = 0x00;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (ctx == nullptr || kSha256 == nullptr || EVP_DigestInit_ex(ctx, kSha256, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, kNoveltyDigestTag.data(), kNoveltyDigestTag.size()) != 1 ||
      EVP_DigestUpdate(ctx, &kSeparator, 1) != 1 ||
      EVP_DigestUpdate(ctx, salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(ctx, value.data(), value.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, md, &md_len) != 1 || md_len != 32) {
    // SHA-256 from the system's crypto library cannot fail short of memory exhaustion; a
    // digest made any other way would silently mismatch every stored one.
    std::abort();
  }
  return lower_hex(std::string_view(reinterpret_cast<const char*>(md), 32));
}

}  // namespace

int64_t novelty_day_number(int64_t unix_ms) {
  int64_t day = unix_ms / kMillisPerDay;
  if (unix_ms % kMillisPerDay < 0) --day;
  return day;
}

std::optional<std::string> novelty_digest(const NoveltyBaseline& baseline, std::string_view value) {
  if (!baseline.salt) return std::nullopt;
  return sha256_hex(*baseline.salt, value);
}

std::array<uint8_t, 32> novelty_new_salt() {
  std::array<uint8_t, 32> salt{};
  const std::array<uint8_t, 16> first = new_uuid_v4_bytes();
  const std::array<uint8_t, 16> second = new_uuid_v4_bytes();
  std::copy(first.begin(), first.end(), salt.begin());
  std::copy(second.begin(), second.end(), salt.begin() + 16);
  return salt;
}

void novelty_baseline_observe(NoveltyBaseline& baseline, std::string_view value,
                              int64_t observed_at, int64_t now, const SaltSource& make_salt) {
  const int64_t t = std::min(observed_at, now);
  if (value.empty() || value.size() > kMaxNoveltyValueBytes || t < 0) return;
  if (saturating_add(t, kMillisPerDay) <= now) return;
  if (!baseline.salt) baseline.salt = make_salt();
  std::string digest = sha256_hex(*baseline.salt, value);
  const int64_t day = novelty_day_number(t);

  auto entry = baseline.entries.find(digest);
  if (entry != baseline.entries.end()) {
    entry->second = std::max(entry->second, day);
    auto candidate = baseline.candidates.find(digest);
    if (candidate != baseline.candidates.end()) {
      candidate->second = std::min(candidate->second, t);
    }
    return;
  }
  // A full map drops new values rather than evicting: the values already known stay known,
  // so a flood of new destinations cannot make old ones look new again.
  if (baseline.entries.size() >= kMaxNoveltyEntries) return;
  baseline.candidates.insert_or_assign(digest, t);
  baseline.entries.emplace(std::move(digest), day);
}

void novelty_baseline_expire(NoveltyBaseline& baseline, int64_t now) {
  const int64_t today = novelty_day_number(now);
  const int64_t oldest_kept = saturating_sub(today, kNoveltyRememberDays - 1);
  std::erase_if(baseline.entries, [&](const auto& entry) {
    return entry.second > today || entry.second < oldest_kept;
  });
  std::erase_if(baseline.candidates, [&](const auto& candidate) {
    return !baseline.entries.contains(candidate.first) || candidate.second > now ||
           saturating_add(candidate.second, kMillisPerDay) <= now;
  });
  if (baseline.entries.empty()) baseline.salt.reset();
}

void novelty_baseline_reset(NoveltyBaseline& baseline) {
  baseline.entries.clear();
  baseline.candidates.clear();
  baseline.salt.reset();
}

bool novelty_is_candidate(const NoveltyBaseline& baseline, std::string_view value) {
  if (!baseline.salt || baseline.candidates.empty()) return false;
  return baseline.candidates.contains(sha256_hex(*baseline.salt, value));
}

void novelty_forget_candidate(NoveltyBaseline& baseline, std::string_view value) {
  if (!baseline.salt || baseline.candidates.empty()) return;
  baseline.candidates.erase(sha256_hex(*baseline.salt, value));
}

bool novelty_baseline_within_bounds(const NoveltyBaseline& baseline) {
  // One bounds check for the whole core: the store runs the same one on load and save.
  return novelty_baseline_is_valid(baseline);
}

}  // namespace velk::ai
