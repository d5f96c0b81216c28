/*
 * Composes the texts, icons and colours of one connection row from a NetworkFlow. flowRow is the
 * entry point and calls the smaller functions, which can also be used alone. Nothing is kept
 * between calls: language is read on each call, so a row built earlier must be built again after a
 * language change.
 */
#include "app/ui/flow_row.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "app/model/localization.h"
#include "app/model/localized_date.h"

namespace velk::app::ui {

// Blocking changes the colour only; the arrow still tells the direction.
FlowDirectionPresentation flowDirectionIcon(FlowDirection direction, bool blocked) {
  const VelkIcon icon = direction == FlowDirection::kInbound ? VelkIcon::kDown : VelkIcon::kUp;
  if (blocked) return {icon, PaletteRole::kRed};
  return {icon, direction == FlowDirection::kInbound ? PaletteRole::kGreen : PaletteRole::kAccent};
}

std::string transportText(NetworkTransportProtocol protocol) {
  return protocol == NetworkTransportProtocol::kUdp ? "UDP" : "TCP";
}

std::string connectionStateText(ConnectionState state) {
  switch (state) {
    case ConnectionState::kConnecting:
      return localize("连接中");
    case ConnectionState::kEstablished:
      return localize("已连接");
    case ConnectionState::kClosed:
      return localize("已关闭");
    case ConnectionState::kFailed:
      return localize("失败");
  }
  // A value outside the four states gives an empty text.
  return {};
}

std::string byteCountText(int64_t bytes) {
  const bool english = currentLanguage() == UILanguage::kEnglish;
  // Nothing is "0 bytes", in the form of the other counts below 1 kB.
  if (bytes <= 0) return english ? "0 bytes" : "0 字节";
  if (bytes < 1000) {
    return std::to_string(bytes) + (english ? (bytes == 1 ? " byte" : " bytes") : " 字节");
  }
  static constexpr std::array<const char*, 6> kUnits{"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  char buffer[48];
  // Each round divides by 1000 and tests the rounded value. For 999,500 bytes, 999.5 rounds to
  // 1000 KB, so the loop goes on to 0.9995, which rounds to 1.0 MB; 999,499 stops at "999 KB".
  for (size_t unit = 0;; ++unit) {
    // Rounded as shown, so that 999,999 bytes reads "1.0 MB", not "1000 KB".
    const double shown = unit == 0 ? std::round(value) : std::round(value * 10) / 10;
    // The second condition stops at EB and keeps the index inside kUnits.
    if (shown < 1000 || unit + 1 == kUnits.size()) {
      std::snprintf(buffer, sizeof buffer, unit == 0 ? "%.0f %s" : "%.1f %s", shown, kUnits[unit]);
      return buffer;
    }
    value /= 1000.0;
  }
}

std::string destinationContextCaveat() {
  return localize(
      "以上说明在本机离线生成，只解释地址和端口的常见含义，不代表已确认的协议、内容或风险。");
}

DestinationContextLabelPresentation destinationContextLabel(const NetworkFlow& flow, bool compact) {
  namespace P = DestinationContextPresentation;
  const std::string transport = transportText(flow.transportProtocol);
  const int64_t port = flow.destination.port;
  const auto& context = flow.destinationContext;
  DestinationContextLabelPresentation out;
  out.line =
      compact ? P::portSummary(transport, port, context) : P::summary(transport, port, context);
  out.hasButton = context.has_value();
  // Set even without a context, so hasButton, not this text, decides whether there is a button.
  out.buttonHelp = localize("查看说明的依据和来源");
  if (context) {
    out.detailLines = P::detailLines(transport, port, *context);
    out.caveat = destinationContextCaveat();
  }
  return out;
}

FlowRowPresentation flowRow(const NetworkFlow& flow, bool compact) {
  FlowRowPresentation row;
  // Rows pass false for blocked, so their arrow is green or accent.
  row.direction = flowDirectionIcon(flow.direction, false);
  row.program = applicationDisplayName(flow.application);
  const Destination& d = flow.destination;
  const std::string address = d.ipAddress + ":" + std::to_string(d.port);
  // With a domain the address moves to a second line; without one it becomes the destination and
  // row.address stays unset, so it is not shown twice.
  if (d.domain) {
    row.destination = *d.domain + ":" + std::to_string(d.port);
    row.address = address;
  } else {
    row.destination = address;
  }
  row.context = destinationContextLabel(flow, compact);
  row.location = d.locationText();
  row.transportAndState =
      transportText(flow.transportProtocol) + " · " + connectionStateText(flow.state);
  row.bytes = "↑ " + byteCountText(flow.bytesSent) + "  ↓ " + byteCountText(flow.bytesReceived);
  row.time = localizedText(flow.timestamp, DateStyle::kOmitted, TimeStyle::kStandard);
  return row;
}

}  // namespace velk::app::ui
