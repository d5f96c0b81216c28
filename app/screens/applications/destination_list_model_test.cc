#include "app/screens/applications/destination_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::kNow;

// One entry per port, each holding `flows` flows.
std::vector<DestinationActivity> entries(const std::vector<int>& ports, int flows = 1) {
  std::vector<DestinationActivity> out;
  for (int port : ports) {
    DestinationActivity entry;
    for (int i = 0; i < flows; ++i) {
      NetworkFlow flow = flowAt(kNow + i, static_cast<uint8_t>(port % 200));
      flow.destination.port = port;
      entry.flows.push_back(flow);
    }
    entry.destination = entry.flows.front().destination;
    out.push_back(std::move(entry));
  }
  return out;
}

// A model whose rows tell their port and flow count, counting the rows it built.
struct Counted {
  int built = 0;
  DestinationListModel model{[this](const DestinationActivity& entry) {
                               ++built;
                               return QVariantMap{
                                   {"id", QString::fromStdString(entry.id())},
                                   {"port", static_cast<int>(entry.destination.port)},
                                   {"count", static_cast<int>(entry.flows.size())}};
                             },
                             {"id", "port", "count"}};
};

int roleOf(const DestinationListModel& model, const QByteArray& name) {
  return model.roleNames().key(name, -1);
}

// Thousands of entries cost no texts until a row is read; a read builds that row once, and
// each field is a role of its own.
TEST(DestinationListModelTest, BuildsOnlyTheRowsRead) {
  Counted counted;
  QAbstractItemModelTester tester(&counted.model);
  std::vector<int> ports;
  for (int port = 1; port <= 5000; ++port) ports.push_back(port);
  QSignalSpy counts(&counted.model, &DestinationListModel::countChanged);
  counted.model.setEntries(entries(ports));
  EXPECT_EQ(counted.model.count(), 5000);
  EXPECT_EQ(counts.count(), 1);
  counted.built = 0;  // the tester may have read a few
  const QModelIndex third = counted.model.index(2);
  EXPECT_EQ(counted.model.data(third, roleOf(counted.model, "port")).toInt(), 3);
  EXPECT_EQ(counted.model.data(third, roleOf(counted.model, "count")).toInt(), 1);
  EXPECT_EQ(counted.built, 1);
  EXPECT_EQ(roleOf(counted.model, "row"), -1);  // one role per field, no row-as-a-map role
  EXPECT_FALSE(counted.model.data(third, roleOf(counted.model, "port") + 100).isValid());
}

// A refresh redraws only the rows whose entry changed, keeps the others, and shows added and
// removed entries as insertions and removals; another language shows every row anew.
TEST(DestinationListModelTest, RefreshRedrawsOnlyChangedRowsAndAllForAnotherLanguage) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  Counted counted;
  QAbstractItemModelTester tester(&counted.model);
  counted.model.setEntries(entries({1, 2, 3}));
  QSignalSpy changed(&counted.model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&counted.model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&counted.model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&counted.model, &QAbstractItemModel::modelReset);

  std::vector<DestinationActivity> next = entries({1, 2, 4});
  next[1] = entries({2}, 2).front();  // port 2 gained a flow
  counted.model.setEntries(std::move(next));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
  EXPECT_EQ(counted.model.rowAt(1).value("count"), 2);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(reset.count(), 0);

  changed.clear();
  std::vector<DestinationActivity> same = entries({1, 2, 4});
  same[1] = entries({2}, 2).front();
  counted.model.setEntries(same);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(reset.count(), 0);

  ScopedLanguage english(UILanguage::kEnglish);
  counted.model.setEntries(std::move(same));
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(counted.model.count(), 3);
}

}  // namespace
}  // namespace velk::app::screens
