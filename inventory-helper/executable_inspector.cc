/*
 * Answers what is known about the executable at a path: its signature record, set-user-id bit and
 * download mark. Each lookup of an absolute path begins with a `stat`, and a remembered answer is
 * used only while that result equals the one stored beside it. The facts lookup is built on the
 * signature lookup, and each has its own cache, so a miss in the first can still be a hit in the
 * second. A path that `stat` cannot read is never cached.
 */
#include "inventory-helper/executable_inspector.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

#include "platform/identity/peer_requirement.h"

namespace velk::inventory {
namespace {

namespace id = platform::identity;

// Browsers record where a download came from; its presence is the Linux download mark.
constexpr char kOriginAttribute[] = "user.xdg.origin.url";

// Runs just before an insert, so a cache never holds more than the limit. Clearing invalidates
// iterators, so one obtained from an earlier find must not be used after this call.
template <class Cache>
void make_room(Cache& cache) {
  if (cache.size() >= ExecutableInspector::kCacheLimit) cache.clear();
}

}  // namespace

std::optional<FileIdentityAndMode> file_identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentityAndMode out;
  // The change time is kept beside the modification time because a program can set the latter
  // back. A chmod or a new extended attribute also moves the change time, which is what refreshes
  // cached mode bits and download marks.
  out.identity = {static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_size),
                  st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec,
                  st.st_ctim.tv_nsec};
  out.mode = st.st_mode;
  return out;
}

std::optional<velk::v1::CodeSignature> code_signature_of(const id::CodeIdentity& code) {
  velk::v1::CodeSignature signature;
  if (code.status == id::kCodeStatusNotSigned) {
    signature.set_status(velk::v1::SIGNING_STATUS_UNSIGNED);
    return signature;
  }
  if (code.status == id::kCodeStatusValid) {
    signature.set_status(velk::v1::SIGNING_STATUS_TRUSTED);
  } else if (code.status == id::kCodeStatusSignatureFailed) {
    signature.set_status(velk::v1::SIGNING_STATUS_INVALID);
  } else {
    // Any other status is no verdict, which must stay distinct from unsigned.
    return std::nullopt;
  }
  if (!code.info) return signature;
  const id::SigningInformation& info = *code.info;
  if (info.identifier) signature.set_signing_identifier(*info.identifier);
  if (info.team_identifier) signature.set_team_identifier(*info.team_identifier);
  signature.set_is_platform_binary(info.platform_identifier.value_or(0) != 0);
  // Sorted in a copy, so the same set of keys gives the same record whatever order they came in.
  std::vector<std::string> keys = info.entitlement_keys;
  std::sort(keys.begin(), keys.end());
  for (std::string& key : keys) signature.add_entitlement_keys(std::move(key));
  signature.set_signature_kind(code.status == id::kCodeStatusValid
                                   ? id::signature_kind(code, code.status, &info)
                                   : velk::v1::SIGNATURE_KIND_UNSPECIFIED);
  return signature;
}

ExecutableInspector::ExecutableInspector(std::shared_ptr<id::CodeIdentityResolver> resolver)
    : resolver_(resolver ? std::move(resolver) : id::CodeIdentityResolver::shared()) {}

std::optional<velk::v1::CodeSignature> ExecutableInspector::code_signature(
    const std::string& path) {
  std::optional<FileIdentityAndMode> current = file_identity(path);
  // With no identity to check an entry against later, the answer goes back uncached, but the read
  // still counts.
  if (!current) {
    ++signature_reads_;
    return code_signature_of(resolver_->identity_of_file(path));
  }
  auto it = signature_cache_.find(path);
  if (it != signature_cache_.end() && it->second.first == current->identity) {
    return it->second.second;
  }
  ++signature_reads_;
  std::optional<velk::v1::CodeSignature> result =
      code_signature_of(resolver_->identity_of_file(path));
  make_room(signature_cache_);
  // An empty result is stored too, so a file that could not be judged is not tried again until it
  // changes.
  signature_cache_[path] = {current->identity, result};
  return result;
}

velk::v1::ExecutableFacts ExecutableInspector::executable_facts(const std::string& path) {
  velk::v1::ExecutableFacts facts;
  facts.set_path(path);
  if (!path.starts_with("/")) return facts;
  std::optional<FileIdentityAndMode> current = file_identity(path);
  if (!current) return facts;
  auto it = facts_cache_.find(path);
  if (it != facts_cache_.end() && it->second.first == current->identity) return it->second.second;

  if (std::optional<velk::v1::CodeSignature> signature = code_signature(path)) {
    *facts.mutable_signature() = std::move(*signature);
  }
  facts.set_set_user_id((current->mode & S_ISUID) != 0);
  // A zero size asks only for the value's length, so an attribute with an empty value returns 0
  // and still counts as present.
  const ssize_t n = getxattr(path.c_str(), kOriginAttribute, nullptr, 0);
  if (n >= 0) {
    facts.set_quarantined(true);
  } else if (errno == ENODATA || errno == ENOTSUP) {
    // These two errors mean there is no mark. After any other error the field stays unset, so
    // unknown is not reported as no.
    facts.set_quarantined(false);
  }
  make_room(facts_cache_);
  // The identity was taken before the signature and attribute were read, so a file changed in
  // between fails the next comparison and is judged again.
  facts_cache_[path] = {current->identity, facts};
  return facts;
}

}  // namespace velk::inventory
