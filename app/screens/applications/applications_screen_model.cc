/*
 * Feeds the applications screen: it filters the host's summaries by the search text, settles the
 * selection, and publishes list rows and texts to QML. All of this happens in redraw, which
 * rebuilds everything from the host's current state. Selection changes are written to the
 * controller or its host, and the published selected id is assigned only during a redraw.
 */
#include "app/screens/applications/applications_screen_model.h"

#include "app/screens/connections/connection_table_model.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

ApplicationsScreenModel::ApplicationsScreenModel(QObject* parent) : ScreenPresenter(parent) {}

void ApplicationsScreenModel::setSearchText(const QString& text) {
  // Setting the same text again stops here, which spares a full rebuild and keeps a two-way
  // binding from echoing the signal.
  if (text == searchText_) return;
  searchText_ = text;
  emit searchTextChanged();
  redraw();
}

void ApplicationsScreenModel::select(const QString& applicationID) {
  if (controller()) controller()->selectApplication(applicationID);
}

void ApplicationsScreenModel::redraw() {
  // Without a controller there is no host to read, so the values published last stay as they are.
  if (!controller()) return;
  ScreensHost& host = controller()->host();
  const auto& summaries = host.applicationSummaries();
  const std::vector<size_t> indexes = filteredSummaryIndexes(summaries, searchText_.toStdString());
  // The rule may move the selection; the write comes back as a published change.
  std::optional<std::string> selected = host.selectedApplicationID();
  if (auto update = keeper_.redraw(summaries, indexes, selected)) {
    // The local copy follows the write so that the row flags and selectedID_ below already show
    // the new selection in this pass.
    selected = *update;
    host.setSelectedApplicationID(*update);
  }
  std::vector<ApplicationListModel::Row> rows;
  rows.reserve(indexes.size());
  const std::vector<std::string> names = distinctRowNames(summaries, indexes);
  // names runs parallel to indexes, while summaries is addressed through it: with indexes {2, 5},
  // i = 1 takes names[1] and summaries[5].
  for (size_t i = 0; i < indexes.size(); ++i) {
    const services::ApplicationSummary& summary = summaries[indexes[i]];
    const std::optional<RiskStanding> standing = summaryStanding(summary);
    const QString id = qs(summary.id());
    rows.push_back({.id = id,
                    .name = qs(names[i]),
                    .bundle = qs(bundleIdentifierText(summary.application)),
                    .statistics = qs(applicationStatisticsLine(summary)),
                    .standing = qs(standingName(standing)),
                    .tint = swatchVariant(riskTint(standing)),
                    .selected = selected && qs(*selected) == id});
  }
  // Read before setRows replaces the rows. The signal follows the replacement, so its listeners
  // already read the new count.
  const int previousCount = rows_.count();
  rows_.setRows(std::move(rows));
  if (rows_.count() != previousCount) emit rowCountChanged();

  const EmptyStateTexts placeholder = applicationDetailPlaceholder();
  std::optional<EmptyStateTexts> empty;
  // Filled only when no row is left; otherwise both empty-state texts are published as empty
  // strings.
  if (indexes.empty()) empty = applicationsEmptyState(!summaries.empty());
  assignAndNotify(this, selectedID_, selected ? qs(*selected) : QString(),
                  &ApplicationsScreenModel::selectedIDChanged);
  assignAndNotify(this, countText_, qs(applicationCountText(indexes.size())),
                  &ApplicationsScreenModel::countTextChanged);
  assignAndNotify(this, emptyTitle_, empty ? qs(empty->title) : QString(),
                  &ApplicationsScreenModel::emptyTitleChanged);
  assignAndNotify(this, emptyDetail_, empty ? qs(empty->detail) : QString(),
                  &ApplicationsScreenModel::emptyDetailChanged);
  assignAndNotify(this, placeholderTitle_, qs(placeholder.title),
                  &ApplicationsScreenModel::placeholderTitleChanged);
  assignAndNotify(this, placeholderDetail_, qs(placeholder.detail),
                  &ApplicationsScreenModel::placeholderDetailChanged);
}

}  // namespace velk::app::screens
