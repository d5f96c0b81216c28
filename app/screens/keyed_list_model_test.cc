#include "app/screens/keyed_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velk::app::screens {
namespace {

// Rows named by one letter, each with a value.
struct Item {
  char key;
  int value = 0;
};

class Letters : public KeyedListModel {
 public:
  void show(const std::string& keys, int value = 0) {
    std::vector<Item> next;
    for (char key : keys) next.push_back({key, value});
    replaceRows(
        rows_, std::move(next), [](const Item& item) { return item.key; },
        [](const Item& old, const Item& item) {
          return old.value == item.value ? QList<int>() : QList<int>{Qt::UserRole};
        });
  }
  // The same, with the steps found on another thread over the two lists and only replayed
  // here; returns the threads that read a key.
  std::set<std::thread::id> showFromAnotherThread(const std::string& keys, int value = 0) {
    std::vector<Item> next;
    for (char key : keys) next.push_back({key, value});
    std::set<std::thread::id> readers;
    RowSteps steps;
    std::thread finder([&] {
      steps = rowSteps(
          rows_, next,
          [&readers](const Item& item) {
            readers.insert(std::this_thread::get_id());
            return item.key;
          },
          [](const Item& old, const Item& item) {
            return old.value == item.value ? QList<int>() : QList<int>{Qt::UserRole};
          });
    });
    finder.join();
    replayRows(rows_, std::move(next), steps);
    return readers;
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Item& item = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString(QChar(item.key));
    if (role == Qt::UserRole) return item.value;
    return {};
  }

 private:
  std::vector<Item> rows_;
};

// What a view keeps: a copy of the rows brought up to date by the model's signals alone, with
// the keys read only for inserted rows and after a reset.
class Mirror {
 public:
  explicit Mirror(Letters& model) : model_(model) {
    for (int r = 0; r < model_.rowCount(); ++r) keys_.push_back(read(r));
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       for (int r = first; r <= last; ++r) {
                         keys_.insert(static_cast<size_t>(r), 1, read(r));
                       }
                     });
    QObject::connect(
        &model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
          keys_.erase(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
        });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                       const char key = keys_[static_cast<size_t>(from)];
                       keys_.erase(static_cast<size_t>(from), 1);
                       if (to > from) --to;
                       keys_.insert(static_cast<size_t>(to), 1, key);
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
      keys_.clear();
      for (int r = 0; r < model_.rowCount(); ++r) keys_.push_back(read(r));
    });
  }
  const std::string& keys() const { return keys_; }

 private:
  char read(int row) const {
    return static_cast<char>(
        model_.data(model_.index(row), Qt::DisplayRole).toString()[0].unicode());
  }
  Letters& model_;
  std::string keys_;
};

// The rows a list of dataChanged signals redraws, in order, each as often as it is named.
std::vector<int> redrawnRows(const QSignalSpy& changed) {
  std::vector<int> rows;
  for (const QList<QVariant>& signal : changed) {
    for (int row = signal[0].value<QModelIndex>().row();
         row <= signal[1].value<QModelIndex>().row(); ++row) {
      rows.push_back(row);
    }
  }
  return rows;
}

// A model showing `from` under the model tester's checks, with a mirror of it and a count of
// its resets.
struct Watched {
  explicit Watched(const std::string& from) : shown((model.show(from), true)) {}

  Letters model;
  bool shown;  // the first list is in place before anything below watches the model
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  Mirror mirror{model};
  QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
};

TEST(KeyedListModelTest, ChangesArriveAsTheStepsBetweenTheLists) {
  struct Case {
    const char* from;
    const char* to;
    int removed;   // rowsRemoved signals
    int inserted;  // rowsInserted signals
    int moved;     // rowsMoved signals
  };
  const Case cases[] = {
      {"abcde", "abcde", 0, 0, 0},
      {"", "", 0, 0, 0},              // an empty list stays empty without a reset
      {"abcde", "xyabcde", 0, 1, 0},  // new rows at the top come as one insertion
      {"abcde", "abc", 1, 0, 0},      // old rows leaving the end go as one removal
      {"abcde", "ace", 2, 0, 0},
      {"abcde", "", 1, 0, 0},
      {"abcde", "eabcd", 0, 0, 1},  // one row to the top is one move
      {"abcde", "bacde", 0, 0, 1},
      {"abcde", "xbdyaz", 2, 3, 2},
      {"abcdefgh", "hgfedcba", 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Watched watched(c.from);
    Letters& model = watched.model;
    const Mirror& mirror = watched.mirror;
    QSignalSpy& resets = watched.resets;
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.show(c.to);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), c.removed);
    EXPECT_EQ(inserted.count(), c.inserted);
    EXPECT_EQ(moved.count(), c.moved);
    // Same values: no row is redrawn.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(mirror.keys(), c.to);
  }
}

// Steps found off the model's thread, as a worker finds them, and replayed on it bring a view
// to the new list just as steps found in place do, changed values included.
TEST(KeyedListModelTest, StepsFoundOnAnotherThreadReplayToTheNewList) {
  struct Case {
    const char* from;
    const char* to;
    int value;
    bool reset;
  };
  const Case cases[] = {
      {"abcde", "abcde", 0, false}, {"abcde", "xbdyaz", 0, false},
      {"abcde", "eabcd", 1, false}, {"abcdefgh", "hgfedcba", 2, false},
      {"abc", "", 0, false},        {"", "abc", 0, true},
      {"abc", "abca", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Watched watched(c.from);
    Letters& model = watched.model;
    const Mirror& mirror = watched.mirror;
    QSignalSpy& resets = watched.resets;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const std::set<std::thread::id> readers = model.showFromAnotherThread(c.to, c.value);
    EXPECT_FALSE(readers.contains(std::this_thread::get_id()));
    EXPECT_EQ(resets.count(), c.reset ? 1 : 0);
    EXPECT_EQ(mirror.keys(), c.to);
    // Rows kept with another value are redrawn, each once.
    const std::string kept = [&] {
      std::string both;
      for (char key : std::string(c.to)) {
        if (std::string(c.from).find(key) != std::string::npos) both.push_back(key);
      }
      return both;
    }();
    if (!c.reset) {
      const std::vector<int> redrawn = redrawnRows(changed);
      EXPECT_EQ(redrawn.size(), c.value == 0 ? 0 : kept.size());
      EXPECT_EQ(std::set<int>(redrawn.begin(), redrawn.end()).size(), redrawn.size());
    }
    for (int row = 0; row < model.rowCount(); ++row) {
      EXPECT_EQ(model.data(model.index(row), Qt::UserRole).toInt(), c.value);
    }
  }
}

// Adjacent rows changed in the same roles are redrawn by one signal, as a refresh changes
// thousands of open connections side by side; rows apart come apart.
TEST(KeyedListModelTest, ChangedValuesRedrawOnlyTheirRows) {
  Letters model;
  model.show("abc", 1);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.show("abc", 2);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 2);
  EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{Qt::UserRole});
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(model.data(model.index(row), Qt::UserRole).toInt(), 2);
  }

  // "x" and "y" are new rows: of the kept ones, "a" and "c" stand apart.
  changed.clear();
  model.show("axcy", 3);
  EXPECT_EQ(redrawnRows(changed), (std::vector<int>{0, 2}));
  EXPECT_EQ(changed.count(), 2);
}

// Where a diff would cost the views more than starting over, or cannot name rows, the model
// resets; what it shows is the new list either way.
TEST(KeyedListModelTest, ResetsForANewListOrRepeatedKeys) {
  struct Case {
    std::string from;
    std::string to;
  };
  // More moves than the limit allows.
  std::string many;
  for (char c = '0'; c <= '~'; ++c) many.push_back(c);
  const std::string reversed(many.rbegin(), many.rend());
  const Case cases[] = {
      {"", "abc"},      // nothing to keep
      {"abc", "abca"},  // a repeated key names no row
      {many, reversed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    Watched watched(c.from);
    Letters& model = watched.model;
    const Mirror& mirror = watched.mirror;
    QSignalSpy& resets = watched.resets;
    model.show(c.to);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(mirror.keys(), c.to);
  }
}

}  // namespace
}  // namespace velk::app::screens
