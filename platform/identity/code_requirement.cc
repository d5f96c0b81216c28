/*
 * Turns a requirement text into one of four forms and tests a code identity against it. compile()
 * takes three texts only by exact comparison and picks the identifier and team out of the fourth;
 * text that fits none gives no object, so check() only runs on a recognised form. check() then
 * reads the signing information of code already found valid.
 */
#include "platform/identity/code_requirement.h"

#include <algorithm>

#include "platform/identity/peer_requirement.h"

namespace velk::platform::identity {
namespace {

constexpr std::string_view kPeerHead = "anchor apple generic and identifier \"";
constexpr std::string_view kPeerMiddle = "\" and certificate leaf[subject.OU] = \"";

// The generic anchor: a platform file, or one of ours signed with a team certificate.
bool generic_anchor(const SigningInformation& info) {
  if (info.platform_anchor) return true;
  // Ad hoc records leave certificate_kind unset, so a team name alone is not enough.
  return info.certificate_kind.has_value() && info.team_identifier.has_value() &&
         !info.team_identifier->empty();
}

}  // namespace

std::optional<CodeRequirement> CodeRequirement::compile(std::string_view text) {
  if (text == kRequirementPlatform) return CodeRequirement(Form::kPlatform, std::string(text));
  if (text == kRequirementAppStore) return CodeRequirement(Form::kAppStore, std::string(text));
  if (text == kRequirementDeveloperId) {
    return CodeRequirement(Form::kDeveloperId, std::string(text));
  }
  if (!text.starts_with(kPeerHead) || !text.ends_with("\"")) return std::nullopt;
  std::string_view rest = text.substr(kPeerHead.size());
  // Everything before the first middle part counts as the identifier. In identifier "a" or
  // identifier "b" the candidate is therefore a" or identifier "b, which the validity check below
  // refuses.
  size_t middle = rest.find(kPeerMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  std::string_view identifier = rest.substr(0, middle);
  std::string_view team = rest.substr(middle + kPeerMiddle.size());
  team.remove_suffix(1);
  // is_valid_team_identifier accepts an empty text, so emptiness is tested here as well.
  if (!is_valid_signing_identifier(identifier) || team.empty() || !is_valid_team_identifier(team)) {
    return std::nullopt;
  }
  CodeRequirement requirement(Form::kPeer, std::string(text));
  requirement.identifier_ = identifier;
  requirement.team_ = team;
  return requirement;
}

CodeStatus CodeRequirement::check(const CodeIdentity& code) const {
  if (code.status != kCodeStatusValid) return code.status;
  if (!code.info) return kCodeStatusRequirementFailed;
  const SigningInformation& info = *code.info;
  bool satisfied = false;
  switch (form_) {
    case Form::kPlatform:
      satisfied = info.platform_anchor;
      break;
    case Form::kAppStore:
      // An unset optional does not equal a value, so a platform file without a certificate kind
      // passes generic_anchor() and still fails here.
      satisfied = generic_anchor(info) && info.certificate_kind == SigningKind::kAppStore;
      break;
    case Form::kDeveloperId:
      satisfied = generic_anchor(info) && info.certificate_kind == SigningKind::kDeveloperId;
      break;
    case Form::kPeer:
      satisfied =
          generic_anchor(info) && info.identifier == identifier_ && info.team_identifier == team_;
      break;
  }
  return satisfied ? kCodeStatusValid : kCodeStatusRequirementFailed;
}

}  // namespace velk::platform::identity
