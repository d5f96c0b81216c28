/*
 * Cuts tool output into trimmed lines and reads labelled values and decimal numbers from it. Text
 * is handled as UTF-8 bytes: breaks and blanks are matched as whole byte sequences, without
 * decoding. Splitting finds the breaks first and trims each piece afterwards, and the prefix
 * search works on those finished lines. The number parser stands apart and does no trimming, so a
 * caller that wants blanks tolerated must trim first.
 */
#include "platform/parsers/text_lines.h"

#include <array>

namespace velk::platform {
namespace {

// UTF-8 forms of the space separators (Zs) besides the ASCII space, plus tab.
constexpr std::array<std::string_view, 18> kBlanks = {" ",
                                                      "\t",
                                                      "\xC2\xA0",
                                                      "\xE1\x9A\x80",
                                                      "\xE2\x80\x80",
                                                      "\xE2\x80\x81",
                                                      "\xE2\x80\x82",
                                                      "\xE2\x80\x83",
                                                      "\xE2\x80\x84",
                                                      "\xE2\x80\x85",
                                                      "\xE2\x80\x86",
                                                      "\xE2\x80\x87",
                                                      "\xE2\x80\x88",
                                                      "\xE2\x80\x89",
                                                      "\xE2\x80\x8A",
                                                      "\xE2\x80\xAF",
                                                      "\xE2\x81\x9F",
                                                      "\xE3\x80\x80"};

// Length of the blank that `text` starts with, or 0.
size_t leading_blank(std::string_view text) {
  // No entry is the beginning or the end of another, so the order of the table does not affect
  // which one matches, here or in trailing_blank.
  for (std::string_view blank : kBlanks) {
    if (text.starts_with(blank)) return blank.size();
  }
  return 0;
}

size_t trailing_blank(std::string_view text) {
  for (std::string_view blank : kBlanks) {
    if (text.ends_with(blank)) return blank.size();
  }
  return 0;
}

}  // namespace

size_t line_break_length(std::string_view text) {
  if (text.empty()) return 0;
  switch (text[0]) {
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\r':
      // CR LF must count as two bytes here, or the LF would be taken as a second break.
      return text.size() > 1 && text[1] == '\n' ? 2 : 1;
    default:
      break;
  }
  // All bytes have to match: U+202F is E2 80 AF and shares its first two bytes with U+2028, yet it
  // is a blank and not a break.
  if (text.starts_with("\xC2\x85") || text.starts_with("\xE2\x80\xA8") ||
      text.starts_with("\xE2\x80\xA9")) {
    return text[0] == '\xC2' ? 2 : 3;
  }
  return 0;
}

std::string_view trim_blanks(std::string_view text) {
  // Each pass removes one blank, so mixed runs such as a tab followed by a no-break space go too.
  // Text made only of blanks ends up empty here, and the second loop then finds nothing.
  for (size_t n = leading_blank(text); n != 0; n = leading_blank(text)) text.remove_prefix(n);
  for (size_t n = trailing_blank(text); n != 0; n = trailing_blank(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string> non_empty_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  // Takes the piece from `start` up to `end`, so it has to run before `start` moves past the
  // break. Accepted pieces are copied, and the result does not depend on `text` staying alive.
  auto flush = [&](size_t end) {
    std::string_view piece = trim_blanks(text.substr(start, end - start));
    if (!piece.empty()) lines.emplace_back(piece);
  };
  while (i < text.size()) {
    size_t n = line_break_length(text.substr(i));
    if (n == 0) {
      // Stepping by single bytes is enough in UTF-8, because the first byte of a break sequence
      // cannot occur inside another character.
      ++i;
      continue;
    }
    flush(i);
    i += n;
    start = i;
  }
  // The last piece has no break after it. When the text ends with a break this piece is empty and
  // is dropped.
  flush(text.size());
  return lines;
}

std::optional<std::string> value_after_prefix(std::string_view prefix, std::string_view text) {
  // Lines arrive trimmed, so indentation does not hide a match, but a `prefix` that itself starts
  // with a blank can never match.
  for (const std::string& line : non_empty_lines(text)) {
    if (std::string_view(line).starts_with(prefix)) {
      // Returns an owned copy, since the line dies with the temporary list. A line holding just
      // the prefix gives an empty string, which differs from no match.
      return std::string(trim_blanks(std::string_view(line).substr(prefix.size())));
    }
  }
  return std::nullopt;
}

std::optional<unsigned long long> parse_unsigned_decimal(std::string_view text,
                                                         unsigned long long max) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches empty text and a lone sign alike.
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying. With `max` 4294967295 and 429496729 read so far, a 5 passes
    // because (max - 5) / 10 is 429496729, while a 6 gives 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Decided after the loop because "-000" is accepted and "-1" is not, which only the complete
  // value tells.
  if (negative && value != 0) return std::nullopt;
  return value;
}

}  // namespace velk::platform
