/*
 * Reduces file paths, signature states, network addresses and name labels to coarse classes and
 * flags. case_path_attributes builds the attribute map from a path and optional text facts;
 * case_executable_attributes starts from that map and adds typed facts to it. A fact that is
 * absent leaves its key out instead of reading as false. Addresses go through case_address_class,
 * which hands IPv4 and IPv4-mapped ones to v4_class and tests the others against IPv6 prefixes.
 * The functions keep no state between calls.
 */
#include "core/ai/case_attributes.h"

#include <array>
#include <bit>
#include <cmath>

#include "core/ai/vocabularies.h"

namespace velk::ai {

namespace {

// Compares plain text, case included. The prefixes passed in end with a slash, so "/tmp/x" matches
// "/tmp/" but "/tmpfile" does not.
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view path_class(std::string_view path) {
  if (starts_with_any(path, {"/System/", "/usr/", "/bin/", "/sbin/"})) return "system";
  if (starts_with_any(path, {"/tmp/", "/private/tmp/", "/var/folders/"})) return "temp";
  if (starts_with_any(path, {"/Users/", "/home/", "/Applications/"})) return "user_writable";
  return "unknown";
}

bool has_hidden_component(std::string_view path) {
  size_t start = 0;
  // Equality is allowed so that the empty piece after a trailing slash gets its own pass; beyond
  // that, substr would throw. For "/a" start runs 0, 1, 3 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    // The length test rules out "." and empty components, so "./a/../b" is not hidden while
    // "/a/.b/c" is.
    if (component.size() >= 2 && component.front() == '.' && component != "..") return true;
    start = end + 1;
  }
  return false;
}

std::string_view extension_of(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "unknown";
  const std::string_view ext = file_name.substr(dot + 1);
  for (std::string_view known : {"py", "sh", "js", "app", "pdf", "txt", "json", "plist"}) {
    // Returns the literal, not the slice of the input, so the result stays valid after the path is
    // gone.
    if (ext == known) return known;
  }
  return "unknown";
}

std::string_view signing_status_of_text(std::string_view signature) {
  // Without a colon, find gives npos and substr keeps the whole text, so "unsigned" and
  // "unsigned:x" are treated alike.
  const std::string_view head = signature.substr(0, signature.find(':'));
  if (head == "invalid") return "invalid";
  if (head == "trusted" || head == "platform" || head == "ad_hoc") return "valid";
  if (head == "unsigned") return "unsigned";
  return "unknown";
}

// Text other than exactly "true" or "false" sets nothing, the same as an absent fact.
void set_flag_text(Attributes& attrs, std::string_view name, std::optional<std::string_view> text) {
  if (!text) return;
  if (*text == "true") attrs[std::string(name)] = Attribute::of_bool(true);
  if (*text == "false") attrs[std::string(name)] = Attribute::of_bool(false);
}

bool in_v4(const std::array<uint8_t, 16>& b, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3,
           int prefix) {
  const uint32_t address =
      (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  const uint32_t net =
      (uint32_t{a0} << 24) | (uint32_t{a1} << 16) | (uint32_t{a2} << 8) | uint32_t{a3};
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == (net & mask);
}

// Reads only the first four bytes. "public" is what remains after the tests, so a range removed
// from them would turn public.
std::string_view v4_class(const std::array<uint8_t, 16>& b) {
  if (in_v4(b, 10, 0, 0, 0, 8) || in_v4(b, 172, 16, 0, 0, 12) || in_v4(b, 192, 168, 0, 0, 16)) {
    return "private";
  }
  if (in_v4(b, 127, 0, 0, 0, 8)) return "loopback";
  if (in_v4(b, 169, 254, 0, 0, 16)) return "link_local";
  if (in_v4(b, 0, 0, 0, 0, 8) || in_v4(b, 100, 64, 0, 0, 10) || in_v4(b, 192, 0, 0, 0, 24) ||
      in_v4(b, 192, 0, 2, 0, 24) || in_v4(b, 192, 88, 99, 0, 24) || in_v4(b, 198, 18, 0, 0, 15) ||
      in_v4(b, 198, 51, 100, 0, 24) || in_v4(b, 203, 0, 113, 0, 24) || in_v4(b, 224, 0, 0, 0, 4) ||
      in_v4(b, 240, 0, 0, 0, 4)) {
    return "unknown";
  }
  return "public";
}

// Whether the first `prefix` bits of the address equal those of `net`.
bool in_v6(const std::array<uint8_t, 16>& address, const std::array<uint8_t, 16>& net, int prefix) {
  for (int i = 0; i < 16 && prefix > 0; ++i, prefix -= 8) {
    // Handles the last, partial byte: with prefix 10 the second round has 2 bits left, and 0xff <<
    // 6 cast to a byte is 0xc0.
    const uint8_t mask = prefix >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - prefix));
    if ((address[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

// Four settable bytes suffice because no prefix tested here is longer than 32 bits.
std::array<uint8_t, 16> v6_net(uint8_t b0, uint8_t b1, uint8_t b2 = 0, uint8_t b3 = 0) {
  return {b0, b1, b2, b3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

}  // namespace

// The kind counts only for a trusted signature; an invalid one stays "invalid" whatever its kind.
std::string_view case_signing_status(core::SigningStatus status, core::SignatureKind kind) {
  switch (status) {
    case core::SigningStatus::kUnknown:
      return "unknown";
    case core::SigningStatus::kUnsigned:
      return "unsigned";
    case core::SigningStatus::kInvalid:
      return "invalid";
    case core::SigningStatus::kTrusted:
      break;
  }
  switch (kind) {
    case core::SignatureKind::kAdHoc:
      return "adhoc";
    case core::SignatureKind::kApplePlatform:
      return "apple_platform";
    case core::SignatureKind::kDeveloperId:
      return "developer_id";
    case core::SignatureKind::kAppStore:
      return "app_store";
    case core::SignatureKind::kUnknown:
    case core::SignatureKind::kWindowsAuthenticode:
      return "valid";
  }
  return "valid";
}

Attributes case_path_attributes(std::string_view path, std::optional<std::string_view> signature,
                                std::optional<std::string_view> quarantine,
                                std::optional<std::string_view> set_user_id) {
  Attributes attrs;
  const size_t slash = path.rfind('/');
  // A path ending in a slash gives an empty name, which is neither sensitive nor of a known
  // extension.
  const std::string_view file_name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  attrs["path_class"] = Attribute::of_text(std::string(path_class(path)));
  attrs["hidden"] = Attribute::of_bool(has_hidden_component(path));
  attrs["sensitive_file"] =
      Attribute::of_bool(file_name == ".env" || file_name == "id_rsa" ||
                         file_name == "id_ed25519" || file_name == "credentials");
  attrs["extension"] = Attribute::of_text(std::string(extension_of(file_name)));
  if (signature) {
    attrs["signing_status"] = Attribute::of_text(std::string(signing_status_of_text(*signature)));
  }
  set_flag_text(attrs, "quarantined", quarantine);
  set_flag_text(attrs, "setuid", set_user_id);
  return attrs;
}

Attributes case_executable_attributes(const core::ExecutableFacts& facts) {
  Attributes attrs = case_path_attributes(facts.path);
  if (facts.signature) {
    attrs["signing_status"] = Attribute::of_text(
        std::string(case_signing_status(facts.signature->status, facts.signature->signature_kind)));
  }
  // Tests whether the fact is known, not whether it is true, so a known false is stored as false.
  if (facts.quarantined) attrs["quarantined"] = Attribute::of_bool(*facts.quarantined);
  if (facts.set_user_id) attrs["setuid"] = Attribute::of_bool(*facts.set_user_id);
  return attrs;
}

std::string_view case_address_class(const IpAddress& address) {
  const auto& b = address.bytes;
  if (address.is_v4()) return v4_class(b);
  if (address.is_v4_mapped()) {
    const std::array<uint8_t, 16> v4 = {b[12], b[13], b[14], b[15]};
    return v4_class(v4);
  }
  if (in_v6(b, v6_net(0xfc, 0x00), 7)) return "private";
  std::array<uint8_t, 16> loopback{};
  loopback[15] = 1;
  if (b == loopback) return "loopback";
  if (in_v6(b, v6_net(0xfe, 0x80), 10)) return "link_local";
  // Covers first bytes 0x20 to 0x3f. The exceptions lie inside this range and must be tested
  // before "public" is returned; outside it the answer is "unknown", the reverse of the IPv4
  // default.
  if (in_v6(b, v6_net(0x20, 0x00), 3)) {
    if (in_v6(b, v6_net(0x20, 0x01, 0x00, 0x00), 23) ||
        in_v6(b, v6_net(0x20, 0x01, 0x0d, 0xb8), 32) || in_v6(b, v6_net(0x20, 0x02), 16) ||
        in_v6(b, v6_net(0x3f, 0xff, 0x00, 0x00), 20)) {
      return "unknown";
    }
    return "public";
  }
  return "unknown";
}

// Gives a label only for a platform signature, and withholds it when the bundle id, team id, path
// or label itself matches a mask term.
std::optional<std::string_view> case_platform_tool_label(core::SignatureKind kind,
                                                         std::string_view executable_path,
                                                         std::optional<std::string_view> bundle_id,
                                                         std::optional<std::string_view> team_id,
                                                         const MaskTerms& terms) {
  if (kind != core::SignatureKind::kApplePlatform) return std::nullopt;
  if (bundle_id && matches_mask_term(terms, *bundle_id)) return std::nullopt;
  if (team_id && matches_mask_term(terms, *team_id)) return std::nullopt;
  const std::optional<std::string_view> label = platform_tool_label_for_path(executable_path);
  if (!label || matches_mask_term(terms, executable_path) || matches_mask_term(terms, *label)) {
    return std::nullopt;
  }
  return label;
}

// Shannon entropy in bits per byte: "aabb" gives 1.0 and is low, "abcd" gives 2.0 and is medium.
// High takes at least 12 bytes, since 11 distinct ones reach only about 3.46.
std::string_view label_entropy_bucket(std::string_view label) {
  if (label.empty()) return "low";
  std::array<size_t, 256> counts{};
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes.
  for (unsigned char c : label) ++counts[c];
  double entropy = 0;
  const double total = static_cast<double>(label.size());
  for (size_t count : counts) {
    // log2(0) is minus infinity, and multiplying it by 0 would turn the sum into NaN.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  // Rounding can leave four equally likely bytes a hair below 2.0; the buckets are meant
  // for whole-bit boundaries, so compare with a small tolerance.
  constexpr double kEpsilon = 1e-9;
  if (entropy + kEpsilon < 2.0) return "low";
  if (entropy + kEpsilon < 3.5) return "medium";
  return "high";
}

std::optional<uint8_t> bytes_bucket(uint64_t bytes) {
  // Zero has no highest bit; its width of 0 minus 1 would become 255 in the cast. Other sizes give
  // the rounded-down base-2 logarithm: 1023 gives 9, 1024 gives 10, and the maximum is 63.
  if (bytes == 0) return std::nullopt;
  return static_cast<uint8_t>(std::bit_width(bytes) - 1);
}

}  // namespace velk::ai
