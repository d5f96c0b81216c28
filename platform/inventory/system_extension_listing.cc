/*
 * Reads the rows of a tab-separated extension listing and accepts them only as a complete set.
 * parse() first finds the announced total, then collects the rows and finally compares the two
 * counts, so a row dropped for its form shows up as a mismatch. The state text is sorted by
 * system_extension_activation(), which falls back to kOther for wording it does not know.
 */
#include "platform/inventory/system_extension_listing.h"

#include <charconv>

#include "platform/inventory/listing_lines.h"
#include "platform/parsers/text_lines.h"

namespace velk::inventory {
namespace {

// The announced total: a decimal integer with an optional sign and nothing around it.
bool is_signed_decimal(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares the row count with the announced total without overflowing on long numbers.
bool count_matches(std::string_view total, size_t rows) {
  // parse() has put the total through is_signed_decimal() first, so total[0] exists and a digit
  // follows any sign.
  bool negative = false;
  if (total[0] == '+' || total[0] == '-') {
    negative = total[0] == '-';
    total.remove_prefix(1);
  }
  while (total.size() > 1 && total[0] == '0') total.remove_prefix(1);
  // "-0" equals zero rows; other negative totals match nothing.
  if (negative) return total == "0" && rows == 0;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(total.data(), total.data() + total.size(), value);
  // A total too large for 64 bits is refused here instead of wrapping to a number that might
  // match.
  if (error != std::errc() || end != total.data() + total.size()) return false;
  return value == rows;
}

}  // namespace

std::optional<std::string> trimmed_non_empty(std::string_view text) {
  std::string_view trimmed = trim_ascii_space(platform::trim_blanks(text));
  // The second trim_blanks() removes blanks that the ASCII trim has uncovered.
  trimmed = platform::trim_blanks(trim_ascii_space(trimmed));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

SystemExtensionActivation system_extension_activation(std::string_view state_text) {
  const std::string text = trimmed_non_empty(state_text).value_or("");
  // Tested first, because "[activated waiting for user disabled]" also ends in " disabled]" and
  // must count as waiting.
  if (text.find("waiting for user") != std::string::npos) {
    return SystemExtensionActivation::kWaitingForUser;
  }
  if (text == "[activated enabled]") return SystemExtensionActivation::kEnabled;
  if (std::string_view(text).ends_with(" disabled]")) return SystemExtensionActivation::kDisabled;
  return SystemExtensionActivation::kOther;
}

std::optional<std::vector<SystemExtensionRow>> SystemExtensionRow::parse(std::string_view output,
                                                                         int32_t exit_status) {
  if (exit_status != 0) return std::nullopt;
  const std::vector<std::string_view> lines = listing_lines(output);
  constexpr std::string_view kEnding = " extension(s)";
  std::optional<std::string_view> total;
  for (std::string_view line : lines) {
    if (line.ends_with(kEnding)) {
      total = line.substr(0, line.size() - kEnding.size());
      break;
    }
  }
  if (!total || !is_signed_decimal(*total)) return std::nullopt;

  std::vector<SystemExtensionRow> rows;
  for (std::string_view line : lines) {
    if (line.starts_with("---")) continue;
    if (line.find('\t') == std::string_view::npos) continue;
    // Empty fields are kept so that the indexes hold: a row with nothing in its first two columns
    // still has the team at 2 and the identifier at 3.
    const std::vector<std::string_view> fields = split_fields(line, '\t', true);
    if (fields.size() < 6) continue;
    // The column header has enough fields to pass for a row and would upset the count.
    if (fields[0] == "enabled") continue;
    std::string_view id_field = fields[3];
    // Cuts off the version: "org.velk.network-filter (1.0/1)" becomes "org.velk.network-filter".
    const size_t paren = id_field.find(" (");
    if (paren != std::string_view::npos) id_field = id_field.substr(0, paren);
    std::optional<std::string> identifier = trimmed_non_empty(id_field);
    if (!identifier) return std::nullopt;
    SystemExtensionRow row;
    row.identifier = std::move(*identifier);
    std::optional<std::string> team = trimmed_non_empty(fields[2]);
    if (team && *team != "-") row.team_identifier = std::move(team);
    row.activation = system_extension_activation(fields.back());
    rows.push_back(std::move(row));
  }
  if (!count_matches(*total, rows.size())) return std::nullopt;
  return rows;
}

}  // namespace velk::inventory
