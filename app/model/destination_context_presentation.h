#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/network_flow.h"

namespace velk::app::DestinationContextPresentation {

// One titled explanation line.
struct DetailLine {
  std::string title;
  std::string text;
  friend bool operator==(const DetailLine&, const DetailLine&) = default;
};

// A service's name and purpose, in the language in force.
struct Service {
  std::string name;
  std::string purpose;
  friend bool operator==(const Service&, const Service&) = default;
};

// The two key tables that `label` reads.
enum class LabelTable { kRegistry, kAddressBlock };

// The service of a key; an unlisted key keeps the key itself as its name.
Service service(std::string_view key);
// A registry or address-block key's text; an unlisted key comes back unchanged.
std::string label(std::string_view key, LabelTable table);
// A caveat key's text; an unlisted key comes back unchanged.
std::string caveat(std::string_view key);
std::string addressScopeName(DestinationContext::AddressScope scope);
std::string serviceSummary(const DestinationContext& context);

// "TCP 443" without a context; with one, that, the service summary and the scope name
// joined by " · ". The transport label is passed as the screens show it.
std::string summary(std::string_view transport, int64_t port,
                    const std::optional<DestinationContext>& context);
// "TCP 443" without a context; with one, the port word and the scope name.
std::string portSummary(std::string_view transport, int64_t port,
                        const std::optional<DestinationContext>& context);
// The port line, the address line and, when there are caveats, the caveat line.
std::vector<DetailLine> detailLines(std::string_view transport, int64_t port,
                                    const DestinationContext& context);

}  // namespace velk::app::DestinationContextPresentation
