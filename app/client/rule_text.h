#pragma once

// The texts the interface shows for each detection rule of the core: the core sends only
// rule identifiers, never prose.

#include <string>
#include <string_view>

namespace velk::app {

// A rule's title, what it noticed and what to check, already in the interface language.
struct RuleText {
  std::string title;
  std::string description;
  std::string recommendation;

  friend bool operator==(const RuleText&, const RuleText&) = default;
};

// The texts of the rule with exactly this identifier (no trimming, case-sensitive), or of the
// general row for any other identifier, the empty one included. Any thread.
RuleText ruleText(std::string_view rule_id);

// The same rule's texts as the texts table's Chinese rows, not yet put into the interface
// language: what a finding or a rule keeps, so that it is shown in the language in force.
RuleText ruleTextRows(std::string_view rule_id);

}  // namespace velk::app
