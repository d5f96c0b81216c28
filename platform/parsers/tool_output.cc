/*
 * Turns the printed output of system tools into states, flags and counters, and checks address
 * texts. Output is first split into trimmed lines by the shared text helpers, then compared with
 * exact, case-sensitive wording. Whatever does not fit becomes unknown or nothing, so callers can
 * tell an unreadable answer from a negative one. The functions share no state and can be called in
 * any order.
 */
#include "platform/parsers/tool_output.h"

#include <arpa/inet.h>

#include <limits>

#include "platform/parsers/text_lines.h"

namespace velk::platform {
namespace {

// The fields are views into `line`, which must outlive them. Empty fields are kept:
// ",bytes_in,bytes_out," gives four, the first and last empty.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Index of the first field equal to `name`, or the field count.
size_t first_field(const std::vector<std::string_view>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return fields.size();
}

bool parses_as(int family, const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two families. The bytes themselves are
  // discarded.
  unsigned char buffer[16];
  return inet_pton(family, text.c_str(), buffer) == 1;
}

}  // namespace

HostControlState gatekeeper_state(std::string_view output, int32_t exit_status) {
  std::vector<std::string> lines = non_empty_lines(output);
  // Exactly one non-empty line is required, so a known phrase followed by a note is not trusted.
  // Blank lines around it do not count.
  if (lines.size() != 1) return HostControlState::kUnknown;
  if (lines[0] == "assessments enabled") {
    return exit_status == 0 ? HostControlState::kEnabled : HostControlState::kUnknown;
  }
  // spctl exits non-zero when assessments are off; the text alone decides.
  if (lines[0] == "assessments disabled") return HostControlState::kDisabled;
  return HostControlState::kUnknown;
}

HostControlState file_vault_state(std::string_view output, int32_t exit_status) {
  // Here a failing status overrules either answer, unlike in gatekeeper_state, where "disabled"
  // stands whatever the status.
  if (exit_status != 0) return HostControlState::kUnknown;
  std::vector<std::string> lines = non_empty_lines(output);
  if (lines.size() != 1) return HostControlState::kUnknown;
  if (lines[0] == "FileVault is On.") return HostControlState::kEnabled;
  if (lines[0] == "FileVault is Off.") return HostControlState::kDisabled;
  return HostControlState::kUnknown;
}

std::optional<bool> mdm_enrollment(std::string_view output, int32_t exit_status) {
  if (exit_status != 0) return std::nullopt;
  std::optional<std::string> value = value_after_prefix("MDM enrollment:", output);
  if (!value) return std::nullopt;
  if (*value == "No") return false;
  // The space after "Yes" admits a remark, as in "Yes (User Approved)", but not a longer word such
  // as "Yesterday".
  if (*value == "Yes" || value->starts_with("Yes ")) return true;
  return std::nullopt;
}

std::optional<std::vector<NettopProcessCounters>> nettop_counters(std::string_view output) {
  std::vector<std::string> lines = non_empty_lines(output);
  if (lines.empty()) return std::nullopt;

  // The line count serves as "no header found". Lines before the header are skipped, and the
  // header's fields are views into `lines`, which therefore must stay unchanged until the end.
  size_t header_line = lines.size();
  std::vector<std::string_view> header;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string_view> fields = split_commas(lines[i]);
    if (first_field(fields, "bytes_in") < fields.size() &&
        first_field(fields, "bytes_out") < fields.size()) {
      header_line = i;
      header = std::move(fields);
      break;
    }
  }
  if (header_line == lines.size()) return std::nullopt;

  const size_t h = header.size();
  // The name column is recognised by its empty heading. In "time,,bytes_in,bytes_out," it is index
  // 1; a trailing comma adds another empty field, but the first one is used.
  const size_t name_index = first_field(header, "");
  const size_t in_index = first_field(header, "bytes_in");
  const size_t out_index = first_field(header, "bytes_out");
  // Both byte columns must follow the name, because they are located from the end of the row, past
  // any commas in the name.
  if (name_index == h || name_index > in_index || name_index > out_index) return std::nullopt;

  std::vector<NettopProcessCounters> rows;
  for (size_t i = header_line + 1; i < lines.size(); ++i) {
    std::vector<std::string_view> fields = split_commas(lines[i]);
    const size_t f = fields.size();
    // A shorter row would make the index arithmetic below point at the wrong fields or wrap below
    // zero.
    if (f < h) continue;
    // Columns after the name are counted from the end: a name may hold commas.
    const size_t name_end = f - (h - 1 - name_index);
    // With the header ",bytes_in,bytes_out," h is 4. The row "Helper, Renderer, GPU.812,5,6," has
    // f = 6, so the name spans fields 0 to 2, bytes_in is field 6 - 3 = 3 and bytes_out is field 6
    // - 2 = 4.
    std::string name;
    for (size_t k = name_index; k < name_end; ++k) {
      if (k > name_index) name += ',';
      name.append(fields[k]);
    }
    std::string_view in_field = fields[f - (h - in_index)];
    std::string_view out_field = fields[f - (h - out_index)];

    // The process id follows the last dot, since names may contain dots themselves:
    // "com.apple.WebKit.66" gives 66.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    auto pid = parse_unsigned_decimal(std::string_view(name).substr(dot + 1),
                                      std::numeric_limits<uint32_t>::max());
    auto in = parse_unsigned_decimal(in_field, std::numeric_limits<uint64_t>::max());
    auto out = parse_unsigned_decimal(out_field, std::numeric_limits<uint64_t>::max());
    // One unreadable number drops its row and leaves the rest of the table usable. Fields are not
    // trimmed, so " 5" is unreadable too.
    if (!pid || !in || !out) continue;
    rows.push_back({static_cast<uint32_t>(*pid), *in, *out});
  }
  return rows;
}

std::optional<std::string> normalized_ip_address(std::string_view text) {
  std::string_view trimmed = trim_blanks(text);
  std::string piece;
  // The zone is cut after trimming, so a blank in front of the "%" stays in the piece and makes
  // the address invalid.
  size_t percent = trimmed.find('%');
  if (percent == std::string_view::npos) {
    piece = std::string(trimmed);
  } else if (percent > 0) {
    piece = std::string(trimmed.substr(0, percent));
  } else {
    // The first piece is empty and is dropped: what follows the "%" is taken instead.
    piece = std::string(trimmed.substr(1));
  }
  // inet_pton reads up to a NUL; an embedded one must not cut the text short.
  if (piece.find('\0') != std::string::npos) return std::nullopt;
  // Hands back the text itself and not a canonical form, so letter case and zero compression stay
  // as written.
  if (parses_as(AF_INET, piece) || parses_as(AF_INET6, piece)) return piece;
  return std::nullopt;
}

}  // namespace velk::platform
