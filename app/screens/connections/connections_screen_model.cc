/*
 * Connects the table model, the selection rule and the texts that QML binds to. Search, filter and
 * snapshot changes are handed to the table, whose rowsChanged signal leads back to rowsMoved; that
 * runs the selection rule, tells the table the result and refreshes the texts. A click takes a
 * shorter way: it sets the selection and refreshes the texts without running the rule. While no
 * controller is set, no snapshot is read and the location note stays off.
 */
#include "app/screens/connections/connections_screen_model.h"

#include <memory>

#include "app/screens/screen_variants.h"

namespace velk::app::screens {
namespace {

QString filterKey(ConnectionFilter filter) {
  switch (filter) {
    case ConnectionFilter::kAll:
      return QStringLiteral("all");
    case ConnectionFilter::kOutbound:
      return QStringLiteral("outbound");
    case ConnectionFilter::kInbound:
      return QStringLiteral("inbound");
    case ConnectionFilter::kRisky:
      return QStringLiteral("risky");
  }
  // Reached only for a value outside the four enumerators; the switch has no default.
  return QStringLiteral("all");
}

}  // namespace

// The texts are filled once here, before any controller is set, so the filter options, the empty
// state and the placeholder are there for the first bindings.
ConnectionsScreenModel::ConnectionsScreenModel(QObject* parent) : ScreenPresenter(parent) {
  connect(&table_, &ConnectionTableModel::rowsChanged, this, &ConnectionsScreenModel::rowsMoved);
  updateTexts();
}

void ConnectionsScreenModel::controllerSet() {
  ScreensController* controller = this->controller();
  table_.setExecutors(controller ? controller->worker() : nullptr,
                      controller ? controller->mainExecutor() : nullptr);
  // The controller's worker goes with it; later passes run in place.
  if (controller) {
    // Because `this` is the context object, Qt drops the connection when the model is destroyed
    // first, and the lambda never runs on a dead table_.
    connect(controller, &QObject::destroyed, this,
            [this] { table_.setExecutors(nullptr, nullptr); });
  }
}

void ConnectionsScreenModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  emit searchTextChanged();
  table_.setSearchText(text.toStdString());
}

QString ConnectionsScreenModel::filter() const { return filterKey(filter_); }

// An unknown key, or the key of the filter already in force, matches no candidate: the filter
// stays and no signal goes out.
void ConnectionsScreenModel::setFilter(const QString& filter) {
  for (ConnectionFilter candidate : allConnectionFilters()) {
    if (filterKey(candidate) == filter && candidate != filter_) {
      filter_ = candidate;
      emit filterChanged();
      table_.setFilter(candidate);
      return;
    }
  }
}

void ConnectionsScreenModel::setTableWidth(double width) {
  if (width == tableWidth_) return;
  tableWidth_ = width;
  // The columns must be computed before the signal, because applicationWidth and destinationWidth
  // are also notified by tableWidthChanged and read columns_.
  columns_ = connectionColumns(width);
  emit tableWidthChanged();
}

bool ConnectionsScreenModel::showsLocationNote() const {
  return controller() &&
         controller()->host().locationDatabaseStatus() == LocationDatabaseStatus::kAvailable;
}

// Text that does not parse as a UUID leaves the selection alone. A parsed id is not checked
// against the current rows.
void ConnectionsScreenModel::select(const QString& flowID) {
  const std::optional<Uuid> id = parseUuid(flowID.toStdString());
  if (!id) return;
  selection_.select(*id);
  table_.setSelectedID(*id);
  updateTexts();
}

void ConnectionsScreenModel::snapshotChanged() {
  if (!controller()) return;
  ScreensHost& host = controller()->host();
  // Most publications change something else (a selection, a status): the table takes the
  // flows again only when what it shows changed.
  std::shared_ptr<const std::vector<NetworkFlow>> flows = host.sharedFlows();
  std::shared_ptr<const std::vector<SecurityFinding>> findings = host.sharedFindings();
  if (table_.holds(flows, findings, host.applicationSummaries())) return;
  table_.setSnapshot(std::move(flows), std::move(findings), host.applicationSummaries());
}

void ConnectionsScreenModel::rowsMoved() {
  // The selection rule runs on every change of the rows; a click changes only the selection.
  const std::vector<Uuid> ids = table_.rowIDs();
  // The rule's result goes to the table before updateTexts publishes the same selection as
  // selectedID.
  table_.setSelectedID(selection_.redraw(ids));
  updateTexts();
}

void ConnectionsScreenModel::updateTexts() {
  using M = ConnectionsScreenModel;
  QVariantList options;
  for (ConnectionFilter filter : allConnectionFilters()) {
    options.push_back(
        QVariantMap{{"value", filterKey(filter)}, {"title", qs(connectionFilterTitle(filter))}});
  }
  // Stays unset while there are rows, which turns both empty-state strings into empty ones below.
  std::optional<EmptyStateTexts> empty;
  if (table_.count() == 0) empty = connectionsEmptyState(table_.viewModelHasFlows());
  const EmptyStateTexts placeholder = connectionDetailPlaceholder();
  assignAndNotify(this, filterOptions_, std::move(options), &M::filterOptionsChanged);
  // rowCount() reads the table directly; the stored copy only serves this call, as
  // showsLocationNote_ does below.
  assignAndNotify(this, rowCount_, table_.count(), &M::rowCountChanged);
  assignAndNotify(this, countText_, qs(connectionCountText(static_cast<size_t>(table_.count()))),
                  &M::countTextChanged);
  assignAndNotify(this, emptyTitle_, empty ? qs(empty->title) : QString(), &M::emptyTitleChanged);
  assignAndNotify(this, emptyDetail_, empty ? qs(empty->detail) : QString(),
                  &M::emptyDetailChanged);
  assignAndNotify(this, placeholderTitle_, qs(placeholder.title), &M::placeholderTitleChanged);
  assignAndNotify(this, placeholderDetail_, qs(placeholder.detail), &M::placeholderDetailChanged);
  assignAndNotify(this, selectedID_,
                  selection_.selected() ? qs(uuidString(*selection_.selected())) : QString(),
                  &M::selectedIDChanged);
  assignAndNotify(this, showsLocationNote_, showsLocationNote(), &M::showsLocationNoteChanged);
}

}  // namespace velk::app::screens
