#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/destination_context_presentation.h"
#include "app/model/network_flow.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::ui {

// The direction arrow: red when blocked, else green inbound and accent outbound.
struct FlowDirectionPresentation {
  VelkIcon icon = VelkIcon::kUp;
  PaletteRole color = PaletteRole::kAccent;
  friend bool operator==(const FlowDirectionPresentation&,
                         const FlowDirectionPresentation&) = default;
};
FlowDirectionPresentation flowDirectionIcon(FlowDirection direction, bool blocked);

// "TCP" or "UDP".
std::string transportText(NetworkTransportProtocol protocol);
// "连接中" / "Connecting" and the other three, in the interface language.
std::string connectionStateText(ConnectionState state);
// A byte count written the way file sizes are: decimal units, "0 bytes" for nothing, whole
// bytes below 1,000, then one decimal place from MB on. Negative counts are shown as zero.
std::string byteCountText(int64_t bytes);

// The one-line explanation under a destination, and what its button opens.
struct DestinationContextLabelPresentation {
  std::string line;
  bool hasButton = false;
  std::string buttonHelp;
  // The popover's lines; empty when there is no context.
  std::vector<DestinationContextPresentation::DetailLine> detailLines;
  std::string caveat;
  friend bool operator==(const DestinationContextLabelPresentation&,
                         const DestinationContextLabelPresentation&) = default;
};
DestinationContextLabelPresentation destinationContextLabel(const NetworkFlow& flow, bool compact);
// The offline-explanation caveat shown only in the popover.
std::string destinationContextCaveat();

// Every text and choice of one connection row.
struct FlowRowPresentation {
  FlowDirectionPresentation direction;
  std::string program;
  // The domain (or, without one, the address) with ":" and the port; middle-truncated.
  std::string destination;
  // Only with a domain: the address with ":" and the port, in the tertiary colour.
  std::optional<std::string> address;
  DestinationContextLabelPresentation context;
  std::optional<std::string> location;
  // "TCP · Connected".
  std::string transportAndState;
  // "↑ <sent>  ↓ <received>".
  std::string bytes;
  // The time of day of the last report, in the interface language.
  std::string time;
  friend bool operator==(const FlowRowPresentation&, const FlowRowPresentation&) = default;
};
FlowRowPresentation flowRow(const NetworkFlow& flow, bool compact);

}  // namespace velk::app::ui
