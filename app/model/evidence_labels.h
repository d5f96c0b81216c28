#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::app {

// The label of an evidence key in the language in force; an unknown key comes back as it is.
std::string evidenceLabel(std::string_view key);

// The readable form of an evidence value: signer keys give the signer word (and the team
// when the value names one), coded-value keys their word, every other key the value itself.
std::string evidenceValueText(std::string_view value, std::string_view key);

struct FindingEvidence;

// One evidence line in the language in force: its label, its readable value and how sure the
// core is, with the source's word when it named one.
std::string evidenceLine(const FindingEvidence& entry);

// The word of an evidence source ("collector", "risk_engine", ...); an unknown source comes
// back as it is.
std::string evidenceSourceText(std::string_view source);

// One (key, value) pair of a finding's evidence.
using EvidencePair = std::pair<std::string, std::string>;

// What a finding is about: the readable value of the first pair with a non-empty value for
// the highest-ranked primary key; nothing when there is none.
std::optional<std::string> primaryEvidenceText(const std::vector<EvidencePair>& evidence);

}  // namespace velk::app
