/*
 * Turns the flow whose id was set into the property values of the detail panel. Setting another id
 * stores it, signals it and calls update; recompute then looks the flow up in the host's list,
 * derives its texts and rows, and assigns them one by one with their change signals.
 */
#include "app/screens/connections/connection_detail_presenter.h"

#include <optional>
#include <string>
#include <vector>

#include "app/screens/connections/connection_table_model.h"
#include "app/screens/connections/connections.h"
#include "app/screens/screen_variants.h"
#include "app/ui/flow_row.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::screens {

void ConnectionDetailPresenter::setFlowID(const QString& value) {
  // Setting the same id again must neither signal nor trigger new work.
  if (value == flowID_) return;
  flowID_ = value;
  emit flowIDChanged();
  update();
}

// Everything is derived afresh from the host, so no flow pointer is kept between calls.
void ConnectionDetailPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const NetworkFlow* flow = flowWithID(host.flows(), flowID_);
  using P = ConnectionDetailPresenter;
  // Without the flow only `present` changes: the panel keeps its last values while it goes.
  if (!flow) {
    assignAndNotify(this, present_, false, &P::presentChanged);
    return;
  }
  // Stays empty for a flow without context, which clears the lines of the flow shown before.
  QVariantList lines;
  if (flow->destinationContext) {
    for (const auto& line : DestinationContextPresentation::detailLines(
             ui::transportText(flow->transportProtocol), flow->destination.port,
             *flow->destinationContext)) {
      lines.push_back(QVariantMap{{"title", qs(line.title)}, {"text", qs(line.text)}});
    }
  }
  // May be null, which the panel sees as an empty findingID.
  const SecurityFinding* finding = relatedFinding(*flow, host.findings());
  // The values first, so a panel that appears with `present` reads them complete.
  assignAndNotify(this, direction_,
                  flow->direction == FlowDirection::kInbound ? QStringLiteral("inbound")
                                                             : QStringLiteral("outbound"),
                  &P::directionChanged);
  assignAndNotify(this, name_, qs(applicationDisplayName(flow->application)), &P::nameChanged);
  assignAndNotify(this, status_, qs(connectionStatusLine(*flow)), &P::statusChanged);
  assignAndNotify(
      this, blocked_,
      flow->application.executablePath && host.isBlocked(*flow->application.executablePath),
      &P::blockedChanged);
  // The rows depend on the location database's status as well as on the flow, so they can differ
  // for the same connection.
  assignAndNotify(this, destinationRows_,
                  keyValueRows(connectionDestinationRows(*flow, host.locationDatabaseStatus())),
                  &P::destinationRowsChanged);
  assignAndNotify(this, hasContext_, flow->destinationContext.has_value(), &P::hasContextChanged);
  // Moved because this is the last use of the local list.
  assignAndNotify(this, contextLines_, std::move(lines), &P::contextLinesChanged);
  assignAndNotify(this, trafficRows_, keyValueRows(connectionTrafficRows(*flow)),
                  &P::trafficRowsChanged);
  assignAndNotify(this, findingID_, finding ? qs(finding->id) : QString(), &P::findingIDChanged);
  assignAndNotify(this, viewInApplications_, qs(viewInApplicationsText(*flow)),
                  &P::viewInApplicationsChanged);
  assignAndNotify(this, present_, true, &P::presentChanged);
}

}  // namespace velk::app::screens
