/*
 * Turns the text of a web address into a ParsedUrl, or nothing, and writes a ParsedUrl back as
 * text. parse_web_url cleans the input, then cuts it from left to right into scheme, authority and
 * rest, with one index marking how far it has got. The authority loses its user part and then its
 * port, and what remains goes to parse_host, which picks IPv6, IPv4 or domain and stores the host
 * already serialised. The rest is cut at the first "?" or "#" and handed to parse_path. The first
 * failing step ends the parse, so a partly filled ParsedUrl never reaches the caller.
 */
#include "core/ai/endpoint_url.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/idna.h"

namespace velk::ai {
namespace {

// The limit also keeps sizes and indexes within the int32_t that valid_utf8 counts in.
constexpr size_t kMaxInputBytes = 65'536;

// Takes at most kMaxInputBytes: parse_web_url checks the size first, and percent-decoding a host
// can only shorten it.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence itself and sets c negative when the sequence is ill-formed
    // or cut short.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ---- IPv4 ---------------------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values beyond 32 bits are held at 2^32, which every caller refuses.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  uint64_t radix = 10;
  // The prefix alone is a number: "0x" leaves no digits and gives 0. A lone "0" stays decimal,
  // while "08" is refused because 8 is no octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    uint64_t digit = 0;
    if (radix == 16) {
      if (!is_hex_digit(c)) return std::nullopt;
      digit = static_cast<uint64_t>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<uint64_t>(c - '0');
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping at each digit keeps the next multiplication far from overflow, however long the
    // part is. Once clamped, the value stays at 2^32, since a further digit can only raise it.
    if (value > (uint64_t{1} << 32)) value = uint64_t{1} << 32;
  }
  return value;
}

// Gives one part more than there are dots, empty ones included, so the result is never empty and
// callers may use back() unchecked. The parts are views into text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether parse_host must treat the name as IPv4. From then on a failed IPv4 parse refuses
// the host instead of falling back to a domain. One trailing dot is ignored, so "1.2.3.4." counts
// as well.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// The last part fills all the bytes the earlier parts leave over. "1.2.3" has three parts, so its
// last may go up to 65535, and the result is 1.2.0.3.
std::optional<uint32_t> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With one part the limit is 2^32, with four it is 256. The 64-bit type is needed for the first
  // case, and the checks above keep the count between 1 and 4.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// ---- IPv6 ---------------------------------------------------------------------------------

using Ipv6 = std::array<uint16_t, 8>;

// Takes the text between the brackets. Pieces are stored from the left as they are read, and
// compress remembers the index just after a "::", so that the pieces behind it can be moved to the
// right end afterwards.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  // Reading past the end gives -1, which matches no character, so the lookahead below needs no
  // bounds checks.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is refused, as it would be unclear how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of an embedded IPv4
      // address, so go back and read them again. It fills two pieces, hence the check that at
      // least two are left.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<uint32_t> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const uint32_t digit = static_cast<uint32_t>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A digit after a leading zero is refused, so "01" fails here although parse_ipv4
            // would read it as octal.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. In "1::" the second colon is still ahead, and the
      // next round takes it as the compression.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "::1", piece is 2 and
    // compress 1, so one swap takes the 1 from index 1 to index 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> compress;
  // Starting at 1 and requiring a longer run leaves a lone zero piece written out and lets the
  // first of two equal runs win.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // Past index 0 the piece before has already written its own colon, so one more completes the
      // "::". 1:0:0:2:0:0:0:3 comes out as "1:0:0:2::3".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(address[i]));
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains ------------------------------------------------------------------------------

// UTS #46 as browsers apply it; an empty result is no host.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::optional<std::string> out = uts46_to_ascii(domain);
  if (!out || out->empty()) return std::nullopt;
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
      return true;
    default:
      return false;
  }
}

// Decodes once only: "%2541" gives "%41". A "%" without two hexadecimal digits after it is kept as
// it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool parse_host(std::string_view input, ParsedUrl& url) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    const std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    url.host_kind = UrlHostKind::kIpv6;
    url.host = serialize_ipv6(*address);
    return true;
  }
  const std::string decoded = percent_decode(input);
  // Checked again because escapes can produce bytes the raw text did not have, such as a lone 0xFF
  // from "%FF".
  if (!valid_utf8(decoded)) return false;
  std::optional<std::string> ascii = domain_to_ascii(decoded);
  if (!ascii) return false;
  // Must come after decoding and conversion, since both can bring in delimiters: "a%2Fb" holds a
  // "/" only once decoded.
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_a_number(*ascii)) {
    const std::optional<uint32_t> address = parse_ipv4(*ascii);
    if (!address) return false;
    url.host_kind = UrlHostKind::kIpv4;
    url.ipv4 = *address;
    url.host = serialize_ipv4(*address);
    return true;
  }
  url.host_kind = UrlHostKind::kDomain;
  url.host = std::move(*ascii);
  return true;
}

// ---- Path ---------------------------------------------------------------------------------

bool in_path_encode_set(unsigned char c) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_equal_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_equal_ignoring_case(s, ".%2e") ||
         ascii_equal_ignoring_case(s, "%2e.") || ascii_equal_ignoring_case(s, "%2e%2e");
}

// Builds the path segment by segment, treating a backslash as a slash. Empty segments are kept, so
// "//a" stays "//a" and a trailing slash survives.
std::string parse_path(std::string_view input) {
  if (!input.empty() && (input.front() == '/' || input.front() == '\\')) input.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  for (size_t i = 0;; ++i) {
    const bool end = i == input.size();
    const bool slash = !end && (input[i] == '/' || input[i] == '\\');
    if (end || slash) {
      if (is_double_dot(buffer)) {
        // At the root there is nothing to remove, so extra ".." segments have no effect.
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the very end leaves an empty segment to keep the closing slash:
        // "/a/b/.." gives "/a/", not "/a".
        if (!slash) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
      continue;
    }
    const auto c = static_cast<unsigned char>(input[i]);
    if (in_path_encode_set(c)) {
      buffer += '%';
      append_hex_byte(buffer, c, /*upper_case=*/true);
    } else {
      buffer += static_cast<char>(c);
    }
  }
  std::string path;
  for (const std::string& segment : segments) {
    path += '/';
    path += segment;
  }
  if (path.empty()) path = "/";
  return path;
}

}  // namespace

std::optional<ParsedUrl> parse_web_url(std::string_view raw) {
  if (raw.size() > kMaxInputBytes || !valid_utf8(raw)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  ParsedUrl url;
  size_t p = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  while (p < input.size() && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) ||
                              input[p] == '+' || input[p] == '-' || input[p] == '.')) {
    url.scheme += ascii_lower(input[p]);
    ++p;
  }
  if (p == input.size() || input[p] != ':') return std::nullopt;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  ++p;
  // A web scheme takes any number of slashes or backslashes before its authority.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // The authority must be cut off before looking for "@" or ":", as both may also occur in the
  // path or query.
  const size_t authority_end = input.find_first_of("/\\?#", p);
  std::string_view authority = std::string_view(input).substr(
      p, authority_end == std::string::npos ? std::string::npos : authority_end - p);
  p = authority_end == std::string::npos ? input.size() : authority_end;

  // The last "@" ends the user part, so in "a@b@host" the host is "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    url.has_credentials = !(userinfo.empty() || userinfo == ":");
    authority.remove_prefix(at + 1);
  }

  // The port begins at the first ":" outside brackets.
  bool in_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  // Without a colon, npos makes this the whole authority. In "[::1]:8080" the colon is at 5 and
  // the host text is "[::1]".
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    uint32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit, so port cannot overflow. Leading zeros pass, and "host:" with no
      // digits counts as no port.
      if (port > 65535) return std::nullopt;
    }
    const uint32_t default_port = url.scheme == "https" ? 443 : 80;
    if (!port_text.empty() && port != default_port) url.port = static_cast<uint16_t>(port);
  }
  if (!parse_host(host_text, url)) return std::nullopt;

  const std::string_view rest = std::string_view(input).substr(p);
  const size_t path_end = rest.find_first_of("?#");
  if (path_end != std::string_view::npos) {
    // A "?" behind the "#" belongs to the fragment: "/a#b?c" has a fragment but no query.
    const size_t hash = rest.find('#');
    url.has_fragment = hash != std::string_view::npos;
    url.has_query = rest[path_end] == '?';
  }
  url.path = parse_path(rest.substr(0, path_end));
  return url;
}

// Joins the fields as they stand: an IPv6 host already carries its brackets and the path its
// leading slash, so url should come from parse_web_url.
std::string serialize_web_url(const ParsedUrl& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  return out;
}

}  // namespace velk::ai
