#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/model/hashing.h"

namespace velk::app {

// Outcome of a program's code-signature check.
enum class SigningStatus { kTrusted, kUnsigned, kInvalid, kUnknown };

// Every status, in the order trusted, unsigned, invalid, unknown.
std::span<const SigningStatus> allSigningStatuses();
// "trusted", "unsigned", "invalid", "unknown".
std::string_view rawValue(SigningStatus status);
// Exactly one of the four raw texts (case-sensitive, untrimmed), else nothing.
std::optional<SigningStatus> signingStatusFromRawValue(std::string_view raw);
// The label the interface shows, in the language in force.
std::string title(SigningStatus status);

// How surely a connection or event was attributed to its program.
enum class AttributionQuality { kExact, kPartial, kUnavailable };

// "exact", "partial", "unavailable".
std::string_view rawValue(AttributionQuality quality);
std::optional<AttributionQuality> attributionQualityFromRawValue(std::string_view raw);

// A program as the interface shows it. Lives in memory only.
struct ApplicationIdentity {
  std::optional<std::string> stableID;
  // The program's own name; empty when nothing names it (see applicationDisplayName).
  std::string name;
  std::optional<std::string> bundleIdentifier;
  std::optional<int64_t> processID;
  std::optional<std::string> processInstanceID;
  std::optional<std::string> executablePath;
  std::optional<std::string> version;
  SigningStatus signingStatus = SigningStatus::kUnknown;
  // The schema's signature kind number, kept as it came even when it is not a known kind.
  int signatureKind = 0;
  std::optional<std::string> signingIdentifier;
  std::optional<std::string> teamIdentifier;
  AttributionQuality attribution = AttributionQuality::kUnavailable;

  // The first present of stableID, bundleIdentifier, executablePath (presence decides, an
  // empty text counts); else name, "-" and processID in decimal (0 when absent).
  std::string id() const;

  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

size_t hashValue(SigningStatus status);
size_t hashValue(AttributionQuality quality);
size_t hashValue(const ApplicationIdentity& identity);

// The name shown for a program, made where it is shown: its own name when it has one; else
// "unknown process" with the process identifier when there is one; else "unknown process".
// In the language in force.
std::string applicationDisplayName(const ApplicationIdentity& identity);

// The words for the signer text of an approved behaviour's subject, in the language in
// force: "team_signed:<team>" names the team; "platform", "ad_hoc", "signed", "unsigned"
// have their own words; anything else (the empty text too) is an unknown signature.
std::string signerDescription(std::string_view signer);

}  // namespace velk::app

VELK_APP_DECLARE_HASH(velk::app::SigningStatus);
VELK_APP_DECLARE_HASH(velk::app::AttributionQuality);
VELK_APP_DECLARE_HASH(velk::app::ApplicationIdentity);
