/*
 * Recognises placeholders such as <NAME_12> in text, puts the originals back in their place, and
 * gathers those a payload uses. Restoring and collecting both cut candidates from "<" to the next
 * ">" and leave the verdict to the one parser, so a change to the accepted form reaches both.
 */
#include "core/ai/placeholder.h"

namespace velk::ai {

namespace {

// Scans one text the way the collection does: from each "<" to the first ">" after it,
// then on after that ">", whether or not the candidate was a placeholder.
void collect_from(std::string_view text, std::set<std::string>& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('<', pos);
    if (open == std::string_view::npos) return;
    const size_t close = text.find('>', open + 1);
    // With no ">" after this "<", no later "<" can be closed either.
    if (close == std::string_view::npos) return;
    const std::string_view candidate = text.substr(open, close - open + 1);
    if (pseudonym_parse_placeholder(candidate)) out.emplace(candidate);
    pos = close + 1;
  }
}

}  // namespace

std::optional<Placeholder> pseudonym_parse_placeholder(std::string_view text) {
  // The size check comes first: it guards front() and back() on empty text and keeps size() - 2
  // from wrapping around.
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  // Splits at the last underscore, so a kind may hold some itself: <FULL_NAME_12> gives FULL_NAME
  // and 12.
  const size_t underscore = inner.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::string_view kind = inner.substr(0, underscore);
  const std::string_view digits = inner.substr(underscore + 1);
  if (kind.empty()) return std::nullopt;
  for (char c : kind) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return std::nullopt;
  }
  // Leaves 1 to 9999, each with a single spelling, and keeps the sum below far from overflowing.
  if (digits.empty() || digits.size() > 4 || digits.front() == '0') return std::nullopt;
  uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return Placeholder{kind, number};
}

// Works in one pass: replacements are appended and not scanned again, so a placeholder inside an
// original stays as it is.
AiResult<std::string> pseudonym_restore_placeholders(const Originals& originals,
                                                     std::string_view text) {
  std::string out;
  size_t cursor = 0;
  while (true) {
    const size_t open = text.find('<', cursor);
    if (open == std::string_view::npos) {
      if (out.size() + (text.size() - cursor) > kMaxRestoredBytes) {
        return AiErrorCode::kInvalidResponse;
      }
      // When the text ends in a placeholder the cursor equals its size, and substr yields an empty
      // piece.
      out.append(text.substr(cursor));
      return out;
    }
    // The whole input, not only the piece about to be copied, bounds the output here; a
    // text that could grow past the limit is refused early.
    if (out.size() + text.size() > kMaxRestoredBytes) return AiErrorCode::kInvalidResponse;
    out.append(text.substr(cursor, open - cursor));
    const size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) {
      if (out.size() + (text.size() - open) > kMaxRestoredBytes) {
        return AiErrorCode::kInvalidResponse;
      }
      out.append(text.substr(open));
      return out;
    }
    const std::string_view candidate = text.substr(open, close - open + 1);
    if (!pseudonym_parse_placeholder(candidate)) {
      // Only the "<" is passed over, so a placeholder starting inside the failed candidate is
      // still found: "<<A_1>" keeps its first "<" and restores <A_1>.
      out.push_back('<');
      cursor = open + 1;
      continue;
    }
    auto it = originals.find(candidate);
    // Keys include the angle brackets. A well-formed placeholder without an original is copied
    // unchanged.
    const std::string_view replacement =
        it != originals.end() ? std::string_view(it->second) : candidate;
    if (out.size() + replacement.size() > kMaxRestoredBytes) return AiErrorCode::kInvalidResponse;
    out.append(replacement);
    cursor = close + 1;
  }
}

std::set<std::string> ai_wire_collect_placeholders(const Payload& payload) {
  std::set<std::string> out;
  for (const Entity& entity : payload.entities) {
    collect_from(entity.label, out);
    for (const auto& [name, value] : entity.attrs) {
      // Attribute names and values that are not text are not scanned.
      if (value.is_text()) collect_from(value.text, out);
    }
  }
  return out;
}

}  // namespace velk::ai
