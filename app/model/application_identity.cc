#include "app/model/application_identity.h"

#include <array>

#include "app/model/localization.h"
#include "velk/v1/observation.pb.h"

namespace velk::app {
namespace {

constexpr std::array<SigningStatus, 4> kAllSigningStatuses = {
    SigningStatus::kTrusted, SigningStatus::kUnsigned, SigningStatus::kInvalid,
    SigningStatus::kUnknown};
constexpr std::array<AttributionQuality, 3> kAllAttributionQualities = {
    AttributionQuality::kExact, AttributionQuality::kPartial, AttributionQuality::kUnavailable};

constexpr int kSchemaSigningTrusted = velk::v1::SIGNING_STATUS_TRUSTED;
constexpr int kSchemaSigningUnsigned = velk::v1::SIGNING_STATUS_UNSIGNED;
constexpr int kSchemaSigningInvalid = velk::v1::SIGNING_STATUS_INVALID;
constexpr int kEvidenceExact = velk::v1::EVIDENCE_QUALITY_EXACT;
constexpr int kEvidenceCorrelated = velk::v1::EVIDENCE_QUALITY_CORRELATED;
constexpr int kEvidenceInferred = velk::v1::EVIDENCE_QUALITY_INFERRED;

}  // namespace

std::span<const SigningStatus> allSigningStatuses() { return kAllSigningStatuses; }

std::string_view rawValue(SigningStatus status) {
  switch (status) {
    case SigningStatus::kTrusted:
      return "trusted";
    case SigningStatus::kUnsigned:
      return "unsigned";
    case SigningStatus::kInvalid:
      return "invalid";
    case SigningStatus::kUnknown:
      return "unknown";
  }
  return "unknown";
}

std::optional<SigningStatus> signingStatusFromRawValue(std::string_view raw) {
  for (SigningStatus status : kAllSigningStatuses) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

std::string title(SigningStatus status) {
  switch (status) {
    case SigningStatus::kTrusted:
      return localize("签名可信");
    case SigningStatus::kUnsigned:
      return localize("未签名");
    case SigningStatus::kInvalid:
      return localize("签名异常");
    case SigningStatus::kUnknown:
      return localize("签名未知");
  }
  return localize("签名未知");
}

SigningStatus signingStatusFromSchema(int value) {
  switch (value) {
    case kSchemaSigningTrusted:
      return SigningStatus::kTrusted;
    case kSchemaSigningUnsigned:
      return SigningStatus::kUnsigned;
    case kSchemaSigningInvalid:
      return SigningStatus::kInvalid;
    default:
      return SigningStatus::kUnknown;
  }
}

std::string_view rawValue(AttributionQuality quality) {
  switch (quality) {
    case AttributionQuality::kExact:
      return "exact";
    case AttributionQuality::kPartial:
      return "partial";
    case AttributionQuality::kUnavailable:
      return "unavailable";
  }
  return "unavailable";
}

std::optional<AttributionQuality> attributionQualityFromRawValue(std::string_view raw) {
  for (AttributionQuality quality : kAllAttributionQualities) {
    if (rawValue(quality) == raw) return quality;
  }
  return std::nullopt;
}

AttributionQuality attributionFromEvidenceQuality(std::optional<int> quality, bool has_process_id) {
  if (quality == kEvidenceExact) return AttributionQuality::kExact;
  if (quality == kEvidenceCorrelated || quality == kEvidenceInferred) {
    return AttributionQuality::kPartial;
  }
  return has_process_id ? AttributionQuality::kPartial : AttributionQuality::kUnavailable;
}

std::string ApplicationIdentity::id() const {
  if (stableID) return *stableID;
  if (bundleIdentifier) return *bundleIdentifier;
  if (executablePath) return *executablePath;
  return name + "-" + std::to_string(processID.value_or(0));
}

size_t hashValue(SigningStatus status) {
  Hasher h;
  h.add(rawValue(status));
  return h.value();
}

size_t hashValue(AttributionQuality quality) {
  Hasher h;
  h.add(rawValue(quality));
  return h.value();
}

size_t hashValue(const ApplicationIdentity& a) {
  Hasher h;
  h.addOptional(a.stableID);
  h.add(std::string_view(a.name));
  h.addOptional(a.bundleIdentifier);
  h.addOptional(a.processID);
  h.addOptional(a.processInstanceID);
  h.addOptional(a.executablePath);
  h.addOptional(a.version);
  h.add(rawValue(a.signingStatus));
  h.add(a.signatureKind);
  h.addOptional(a.signingIdentifier);
  h.addOptional(a.teamIdentifier);
  h.add(rawValue(a.attribution));
  return h.value();
}

std::string programDisplayName(const std::optional<std::string>& display_name,
                               const std::optional<std::string>& executable_path,
                               const std::optional<int64_t>& process_id) {
  if (display_name) return *display_name;
  if (executable_path) {
    std::string_view path = *executable_path;
    // Trailing slashes name no component of their own; a path of slashes only is "/".
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return std::string(path);
    return std::string(path.substr(slash + 1));
  }
  if (process_id) return localizedFormat("未知进程（PID %@）", {*process_id});
  return localize("未知进程");
}

std::string signerDescription(std::string_view signer) {
  constexpr std::string_view kTeamPrefix = "team_signed:";
  if (signer.starts_with(kTeamPrefix)) {
    return localizedFormat("开发者签名（Team ID %@）", {signer.substr(kTeamPrefix.size())});
  }
  if (signer == "platform") return localize("Apple 系统签名");
  if (signer == "ad_hoc") return localize("临时签名");
  if (signer == "signed") return localize("有效签名（未取得开发者团队）");
  if (signer == "unsigned") return localize("未签名");
  return localize("签名未知");
}

}  // namespace velk::app
