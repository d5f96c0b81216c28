#pragma once

// The part of a web URL parser the endpoint rule needs: absolute URLs of the two web schemes
// ("http", "https"), parsed and serialised as browsers do (the WHATWG URL Standard): the
// scheme and host lower-cased, internationalised host names converted to ASCII by UTS #46,
// IPv4 addresses in any of their number forms, IPv6 addresses compressed, default ports
// dropped, dot segments resolved and the path percent-encoded. Any other scheme, and any
// text that is no URL, gives nothing; the endpoint rule refuses those all the same.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::ai {

enum class UrlHostKind : uint8_t { kDomain, kIpv4, kIpv6 };

struct ParsedUrl {
  std::string scheme;            // "http" or "https"
  bool has_credentials = false;  // a user name or a password that is not empty
  UrlHostKind host_kind = UrlHostKind::kDomain;
  std::string host;   // serialised: ASCII domain, dotted IPv4, or "[...]" compressed IPv6
  uint32_t ipv4 = 0;  // the address when host_kind is kIpv4
  std::optional<uint16_t> port;  // none for the scheme's default port
  std::string path;              // serialised, always beginning with "/"
  bool has_query = false;        // a "?" was present, even with nothing after it
  bool has_fragment = false;     // a "#" was present, even with nothing after it
};

// The input must be valid UTF-8 of at most 65,536 bytes; anything else gives nothing.
std::optional<ParsedUrl> parse_web_url(std::string_view input);

// "scheme://host[:port]path" (no query, no fragment, no credentials).
std::string serialize_web_url(const ParsedUrl& url);

}  // namespace velk::ai
