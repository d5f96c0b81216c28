/*
 * Turns signing status, attribution quality and a program's identity into raw texts, interface
 * labels, identifiers and hashes. The raw texts are the common ground: parsing searches for the
 * value whose raw text matches, and hashing feeds the same text to the Hasher. Labels are looked
 * up at each call and not kept, so they follow the language in force.
 */
#include "app/model/application_identity.h"

#include <array>

#include "app/model/localization.h"

namespace velk::app {
namespace {

// Both the order handed out by allSigningStatuses() and the list the parser searches. A status
// left out here would still have a raw text but could not be read back from it.
constexpr std::array<SigningStatus, 4> kAllSigningStatuses = {
    SigningStatus::kTrusted, SigningStatus::kUnsigned, SigningStatus::kInvalid,
    SigningStatus::kUnknown};
constexpr std::array<AttributionQuality, 3> kAllAttributionQualities = {
    AttributionQuality::kExact, AttributionQuality::kPartial, AttributionQuality::kUnavailable};

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it.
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
  // Reached only by a number cast to the enum that matches no enumerator. With no default label in
  // the switch, compilers can warn when a new status lacks a case.
  return "unknown";
}

// Searches through rawValue() so that each text is spelled in one place only. The comparison is
// exact: "Trusted" finds nothing.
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

// Not a unique key: identities that differ only in attribution share it, and one with neither name
// nor process yields "-0".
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

// Equal identities must hash alike, so only fields that the defaulted equality compares may go in.
// It takes in all of them at present; a new field left out would cost collisions, not correctness.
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

// A process identifier of 0 counts as present and is shown. Where id() puts 0 for an absent one,
// this leaves the number out.
std::string applicationDisplayName(const ApplicationIdentity& identity) {
  if (!identity.name.empty()) return identity.name;
  if (identity.processID) return localizedFormat("未知进程（PID %@）", {*identity.processID});
  return localize("未知进程");
}

// The colon belongs to the prefix: "team_signed:ABCDE12345" names the team ABCDE12345,
// "team_signed:" names an empty one, and "team_signed" falls through to the unknown signature.
// Matching is case-sensitive.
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
