#include "platform/identity/peer_requirement.h"

#include <algorithm>

#include "platform/identity/code_requirement.h"

namespace velk::platform::identity {

bool is_valid_team_identifier(std::string_view team) {
  return std::all_of(team.begin(), team.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

std::optional<std::string> peer_requirement_text(std::string_view identifier,
                                                 std::string_view team) {
  if (team.empty() || !is_valid_team_identifier(team)) return std::nullopt;
  if (identifier != kIdentifierApp && identifier != kIdentifierNetworkFilter &&
      identifier != kIdentifierInventoryHelper) {
    return std::nullopt;
  }
  std::string text = "anchor apple generic and identifier \"";
  text += identifier;
  text += "\" and certificate leaf[subject.OU] = \"";
  text += team;
  text += '"';
  return text;
}

std::optional<std::string> peer_code_signing_requirement(std::string_view identifier,
                                                         CodeIdentityResolver& resolver) {
  // Read anew on every call: the requirement follows the signature we run with now.
  CodeIdentity self = resolver.identity_of_self();
  if (!self.info || !self.info->team_identifier) return std::nullopt;
  return peer_requirement_text(identifier, *self.info->team_identifier);
}

std::optional<std::string> peer_code_signing_requirement(std::string_view identifier) {
  return peer_code_signing_requirement(identifier, *CodeIdentityResolver::shared());
}

::velk::v1::SignatureKind signature_kind(const CodeIdentity& code, CodeStatus validity,
                                         const SigningInformation* info) {
  if (validity != kCodeStatusValid || info == nullptr) {
    return ::velk::v1::SIGNATURE_KIND_UNSPECIFIED;
  }
  if (info->flags && (*info->flags & kCodeFlagAdHoc) != 0) {
    return ::velk::v1::SIGNATURE_KIND_AD_HOC;
  }
  static constexpr std::pair<std::string_view, ::velk::v1::SignatureKind> kSteps[] = {
      {kRequirementPlatform, ::velk::v1::SIGNATURE_KIND_APPLE_PLATFORM},
      {kRequirementAppStore, ::velk::v1::SIGNATURE_KIND_APP_STORE},
      {kRequirementDeveloperId, ::velk::v1::SIGNATURE_KIND_DEVELOPER_ID},
  };
  for (const auto& [text, kind] : kSteps) {
    auto requirement = CodeRequirement::compile(text);
    if (!requirement) continue;
    if (requirement->satisfied_by(code)) return kind;
  }
  return ::velk::v1::SIGNATURE_KIND_UNSPECIFIED;
}

}  // namespace velk::platform::identity
