#pragma once

// What the flow rules read of the public catalogue, behind an interface so the rules do not
// depend on how the catalogue is built or loaded. The catalogue is built once per process and
// may fail to load; a rule asks for it on every use and treats "not loaded" as a normal state
// (NET-SERVICE-001 is then skipped; NET-PORT-001 counts no catalogue port as usual).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace velk::risk {

class CatalogLookup {
 public:
  virtual ~CatalogLookup() = default;

  // The usual ports of the catalogue application whose bundle identifier and team
  // identifier equal the arguments byte for byte; none when there is no such application.
  // The ports stay valid as long as the catalogue (for the process).
  virtual std::optional<std::span<const uint16_t>> find_app_usual_ports(
      std::string_view bundle_id, std::string_view team_id) const = 0;

  // The service category of a host name: the category of the longest catalogue key that
  // equals the host or is a dot-separated suffix of it; none when no key matches.
  virtual std::optional<std::string_view> domain_category(std::string_view host) const = 0;
};

// Hands out the process-wide catalogue, or null while it is unavailable. Called whenever a
// rule needs it, from the engine's thread.
using CatalogSource = std::function<const CatalogLookup*()>;

// The source used until the catalogue component is wired in: always unavailable.
const CatalogLookup* catalog_unavailable();

}  // namespace velk::risk
