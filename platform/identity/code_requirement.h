#pragma once

// Code requirements: the few texts of the code-signing requirement language that the
// programs use, compiled and checked against a code identity. Any other text is refused
// at compile time, so a typo can never turn into a requirement that admits everyone.
//
// Accepted forms:
//   anchor apple
//   anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists
//   anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and
//     certificate leaf[field.1.2.840.113635.100.6.1.13] exists            (one line)
//   anchor apple generic and identifier "<id>" and certificate leaf[subject.OU] = "<TEAM>"

#include <optional>
#include <string>
#include <string_view>

#include "platform/identity/code_identity.h"
#include "platform/identity/code_status.h"

namespace velk::platform::identity {

inline constexpr std::string_view kRequirementPlatform = "anchor apple";
inline constexpr std::string_view kRequirementAppStore =
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists";
inline constexpr std::string_view kRequirementDeveloperId =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";

class CodeRequirement {
 public:
  static std::optional<CodeRequirement> compile(std::string_view text);

  // kCodeStatusValid when the code satisfies the requirement; the code's own status when
  // the code itself is not valid; kCodeStatusRequirementFailed otherwise.
  CodeStatus check(const CodeIdentity& code) const;
  bool satisfied_by(const CodeIdentity& code) const { return check(code) == kCodeStatusValid; }

  const std::string& text() const { return text_; }

 private:
  enum class Form { kPlatform, kAppStore, kDeveloperId, kPeer };
  CodeRequirement(Form form, std::string text) : form_(form), text_(std::move(text)) {}

  Form form_;
  std::string text_;
  std::string identifier_;
  std::string team_;
};

}  // namespace velk::platform::identity
