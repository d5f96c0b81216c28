#include "app/screens/connections/connection_table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>
#include <thread>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::kNow;

Uuid numbered(size_t i) {
  Uuid id;
  id.bytes[0] = 0x42;
  id.bytes[14] = static_cast<uint8_t>(i >> 8);
  id.bytes[15] = static_cast<uint8_t>(i);
  return id;
}

std::shared_ptr<const std::vector<NetworkFlow>> manyFlows(size_t n) {
  auto flows = std::make_shared<std::vector<NetworkFlow>>();
  for (size_t i = 0; i < n; ++i) {
    NetworkFlow f = flowAt(kNow + static_cast<double>(i));
    f.id = numbered(i);
    f.application.stableID = i % 2 == 0 ? "even" : "odd";
    f.application.name = i % 2 == 0 ? "Even" : "Odd";
    f.direction = i % 3 == 0 ? FlowDirection::kInbound : FlowDirection::kOutbound;
    flows->push_back(f);
  }
  return flows;
}

class ConnectionTableModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(&model_, &QAbstractItemModel::modelReset, [this] { ++resets_; });
    QObject::connect(&model_, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& from, const QModelIndex& to, const QList<int>&) {
                       for (int r = from.row(); r <= to.row(); ++r) changed_rows_.push_back(r);
                     });
  }
  QVariant at(int row, int role) { return model_.data(model_.index(row), role); }

  ConnectionTableModel model_;
  int resets_ = 0;
  std::vector<int> changed_rows_;
};

TEST_F(ConnectionTableModelTest, TenThousandRowsFilteredOnceAndReadPerRow) {
  ScopedLanguage english(UILanguage::kEnglish);
  services::ApplicationSummary odd;
  odd.application.stableID = "odd";
  odd.riskLevel = RiskLevel::kHigh;
  const std::vector<services::ApplicationSummary> summaries{odd};
  model_.setSnapshot(manyFlows(10000), {}, summaries);
  EXPECT_EQ(model_.rowCount(), 10000);
  EXPECT_EQ(model_.count(), 10000);
  EXPECT_EQ(resets_, 1);
  EXPECT_EQ(at(1, ConnectionTableModel::kProgramRole).toString(), "Odd");
  EXPECT_EQ(at(1, ConnectionTableModel::kStandingRole).toString(), "high");
  EXPECT_EQ(at(0, ConnectionTableModel::kStandingRole).toString(), "");
  EXPECT_EQ(at(0, ConnectionTableModel::kHostRole).toString(), "93.184.216.34:443");
  EXPECT_EQ(at(0, ConnectionTableModel::kAddressRole).toString(), "");
  EXPECT_EQ(at(0, ConnectionTableModel::kProtocolRole).toString(), "TCP");
  EXPECT_EQ(at(0, ConnectionTableModel::kDirectionRole).toString(), "inbound");
  EXPECT_FALSE(at(10000, ConnectionTableModel::kProgramRole).isValid());
  EXPECT_FALSE(at(-1, ConnectionTableModel::kProgramRole).isValid());
  EXPECT_TRUE(model_.roleNames().contains(ConnectionTableModel::kExplanationRole));

  model_.setFilter(ConnectionFilter::kInbound);
  EXPECT_EQ(model_.count(), 3334);
  EXPECT_EQ(model_.flowAt(1)->id, numbered(3));
  model_.setSearchText("odd");
  EXPECT_EQ(model_.count(), 1667);
  model_.setSearchText("odd");  // unchanged: no refilter
  EXPECT_EQ(resets_, 3);
  model_.setSearchText("nothing");
  EXPECT_EQ(model_.count(), 0);
  EXPECT_FALSE(model_.rowIDs().size());
  EXPECT_TRUE(model_.viewModelHasFlows());
}

TEST_F(ConnectionTableModelTest, SelectionRedrawsOnlyTheTwoRowsInvolved) {
  model_.setSnapshot(manyFlows(5), {}, {});
  model_.setSelectedID(numbered(1));
  EXPECT_EQ(changed_rows_, (std::vector<int>{1}));
  EXPECT_TRUE(at(1, ConnectionTableModel::kSelectedRole).toBool());
  changed_rows_.clear();
  model_.setSelectedID(numbered(4));
  EXPECT_EQ(changed_rows_, (std::vector<int>{1, 4}));
  EXPECT_FALSE(at(1, ConnectionTableModel::kSelectedRole).toBool());
  EXPECT_TRUE(at(4, ConnectionTableModel::kSelectedRole).toBool());
}

TEST_F(ConnectionTableModelTest, RiskyFilterUsesFindings) {
  SecurityFinding f;
  f.connectionIDs = {numbered(2), numbered(77)};
  model_.setSnapshot(manyFlows(5), std::make_shared<const std::vector<SecurityFinding>>(1, f), {});
  model_.setFilter(ConnectionFilter::kRisky);
  ASSERT_EQ(model_.count(), 1);
  EXPECT_EQ(model_.rowIDs(), (std::vector<Uuid>{numbered(2)}));
  model_.setSnapshot(nullptr, {}, {});
  EXPECT_EQ(model_.count(), 0);
  EXPECT_FALSE(model_.viewModelHasFlows());
}

TEST_F(ConnectionTableModelTest, RefreshTextsRewritesBuiltRowsInTheNewLanguage) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  model_.setSnapshot(manyFlows(3), {}, {});
  EXPECT_EQ(at(0, ConnectionTableModel::kStateRole).toString(), QString::fromUtf8("连接中"));
  ScopedLanguage english(UILanguage::kEnglish);
  model_.refreshTexts();
  EXPECT_EQ(changed_rows_, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(at(0, ConnectionTableModel::kStateRole).toString(), "Connecting");
}

// The next snapshot reaches the view as what it changed: a new connection inserted, an expired
// one removed, one whose traffic grew redrawn, and no reset, so the rows in view keep their
// delegates. Another filter is a new list and resets.
TEST_F(ConnectionTableModelTest, ANewSnapshotArrivesAsDifferencesNotAReset) {
  ScopedLanguage english(UILanguage::kEnglish);
  auto first = manyFlows(6);
  model_.setSnapshot(first, {}, {});
  QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model_, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model_, &QAbstractItemModel::rowsMoved);
  const int resetsBefore = resets_;
  changed_rows_.clear();

  // Flow 0 expired, flow 6 is new, flow 3 sent more; the old snapshot is released at once, as
  // the view model drops it.
  auto next = std::make_shared<std::vector<NetworkFlow>>(first->begin() + 1, first->end());
  next->push_back(manyFlows(7)->back());
  (*next)[2].bytesSent = 4096;
  first.reset();
  model_.setSnapshot(std::move(next), {}, {});

  EXPECT_EQ(resets_, resetsBefore);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 0);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 5);
  EXPECT_EQ(moved.count(), 0);
  EXPECT_EQ(changed_rows_, (std::vector<int>{2}));
  EXPECT_EQ(model_.rowIDs(), (std::vector<Uuid>{numbered(1), numbered(2), numbered(3), numbered(4),
                                                numbered(5), numbered(6)}));
  EXPECT_EQ(model_.flowAt(2)->bytesSent, 4096);

  // A program's standing that changes redraws its rows only.
  changed_rows_.clear();
  services::ApplicationSummary odd;
  odd.application.stableID = "odd";
  odd.riskLevel = RiskLevel::kHigh;
  const std::vector<services::ApplicationSummary> summaries{odd};
  auto same = std::make_shared<std::vector<NetworkFlow>>();
  for (int row = 0; row < model_.count(); ++row) same->push_back(*model_.flowAt(row));
  model_.setSnapshot(same, {}, summaries);
  EXPECT_EQ(resets_, resetsBefore);
  EXPECT_EQ(changed_rows_, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(at(0, ConnectionTableModel::kStandingRole).toString(), "high");

  model_.setFilter(ConnectionFilter::kInbound);
  EXPECT_EQ(resets_, resetsBefore + 1);
}

// With a worker, the pass over every flow runs there (here: on a thread of the test's own)
// and the GUI thread only applies its finished rows: before the worker runs nothing has
// changed, after it the rows still wait for the main executor. Passes overtaken by a newer
// one are dropped, and the newest keeps a reset asked for by a pass it overtook.
TEST_F(ConnectionTableModelTest, FilteringRunsOnTheWorkerAndOnlyTheNewestPassApplies) {
  platform::FakeClock clock;
  platform::ManualExecutor worker(clock);
  platform::ManualExecutor main(clock);
  model_.setExecutors(&worker, &main);
  QSignalSpy rowsChanged(&model_, &ConnectionTableModel::rowsChanged);
  const auto runWorkerOffThisThread = [&worker] {
    std::thread pass([&worker] { worker.run_until_idle(); });
    pass.join();
  };

  model_.setSnapshot(manyFlows(6), {}, {});
  EXPECT_EQ(model_.count(), 0);
  EXPECT_EQ(worker.pending(), 1u);
  EXPECT_EQ(main.pending(), 0u);
  runWorkerOffThisThread();
  EXPECT_EQ(model_.count(), 0);  // nothing is applied off the GUI thread
  EXPECT_EQ(main.pending(), 1u);
  main.run_until_idle();
  EXPECT_EQ(model_.count(), 6);
  EXPECT_EQ(rowsChanged.count(), 1);

  // A filter (a reset) overtaken by a new snapshot (differences): one pass applies, and it
  // resets, since the rows shown were filtered another way.
  const int resetsBefore = resets_;
  model_.setFilter(ConnectionFilter::kInbound);
  model_.setSnapshot(manyFlows(9), {}, {});
  EXPECT_EQ(worker.pending(), 2u);
  runWorkerOffThisThread();
  main.run_until_idle();
  EXPECT_EQ(rowsChanged.count(), 2);
  EXPECT_EQ(resets_, resetsBefore + 1);
  EXPECT_EQ(model_.rowIDs(), (std::vector<Uuid>{numbered(0), numbered(3), numbered(6)}));

  // The next snapshot alone arrives as differences.
  model_.setSnapshot(manyFlows(12), {}, {});
  runWorkerOffThisThread();
  main.run_until_idle();
  EXPECT_EQ(resets_, resetsBefore + 1);
  EXPECT_EQ(model_.count(), 4);
}

// Snapshots filtered on a worker thread reach the view as steps it can follow: a mirror kept
// by the model's signals alone ends with the model's rows after each pass, without a reset.
TEST_F(ConnectionTableModelTest, DifferencesFromTheWorkerReproduceTheNewRows) {
  platform::FakeClock clock;
  platform::ManualExecutor worker(clock);
  platform::ManualExecutor main(clock);
  model_.setExecutors(&worker, &main);
  const auto pass = [&] {
    std::thread off([&worker] { worker.run_until_idle(); });
    off.join();
    main.run_until_idle();
  };
  model_.setSnapshot(manyFlows(6), {}, {});
  pass();
  QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<QString> mirror;
  const auto idAt = [this](int row) { return at(row, ConnectionTableModel::kIdRole).toString(); };
  for (int row = 0; row < model_.rowCount(); ++row) mirror.push_back(idAt(row));
  QObject::connect(&model_, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     for (int r = first; r <= last; ++r) {
                       mirror.insert(mirror.begin() + r, idAt(r));
                     }
                   });
  QObject::connect(&model_, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) {
                     mirror.erase(mirror.begin() + first, mirror.begin() + last + 1);
                   });
  QObject::connect(&model_, &QAbstractItemModel::rowsMoved,
                   [&](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                     const QString id = mirror[static_cast<size_t>(from)];
                     mirror.erase(mirror.begin() + from);
                     if (to > from) --to;
                     mirror.insert(mirror.begin() + to, id);
                   });
  const int resetsBefore = resets_;
  std::vector<std::shared_ptr<const std::vector<NetworkFlow>>> snapshots;
  // Grown, shrunk, reordered and with a changed row.
  snapshots.push_back(manyFlows(9));
  snapshots.push_back(manyFlows(4));
  {
    auto reordered = std::make_shared<std::vector<NetworkFlow>>(*manyFlows(8));
    std::reverse(reordered->begin() + 2, reordered->end());
    (*reordered)[0].bytesSent += 1;
    snapshots.push_back(std::move(reordered));
  }
  for (const auto& flows : snapshots) {
    changed_rows_.clear();
    model_.setSnapshot(flows, {}, {});
    pass();
    std::vector<QString> ids;
    for (const Uuid& id : model_.rowIDs()) ids.push_back(QString::fromStdString(uuidString(id)));
    EXPECT_EQ(mirror, ids);
  }
  EXPECT_EQ(resets_, resetsBefore);
  // Only the row whose flow changed was redrawn in the last pass.
  EXPECT_EQ(changed_rows_, std::vector<int>{0});
}

TEST(ConnectionTableModelWorkerTest, APassComingBackAfterTheModelWentTouchesNothing) {
  platform::FakeClock clock;
  platform::ManualExecutor worker(clock);
  platform::ManualExecutor main(clock);
  auto model = std::make_unique<ConnectionTableModel>();
  model->setExecutors(&worker, &main);
  model->setSnapshot(manyFlows(3), {}, {});
  worker.run_until_idle();
  model.reset();
  EXPECT_EQ(main.run_until_idle(), 1u);
}

TEST(StandingNameTest, AllForms) {
  EXPECT_EQ(standingName(std::nullopt), "");
  EXPECT_EQ(standingName(RiskStanding::acknowledged()), "acknowledged");
  EXPECT_EQ(standingName(RiskStanding::severity(RiskLevel::kCritical)), "critical");
}

}  // namespace
}  // namespace velk::app::screens
