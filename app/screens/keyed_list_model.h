#pragma once

// A list model that is handed whole lists, each finished and never changed afterwards, and
// brings its rows to the new list by removing, moving, inserting and changing rows matched by
// key, so the views over it keep the delegates of the rows that stay. A list view rebuilds
// every delegate on a reset; a refresh every second would then redraw the whole list and drop
// its scroll position and the hover under the pointer.

#include <QAbstractListModel>
#include <QList>
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velk::app::screens {

class KeyedListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

 protected:
  // More steps than this (and than a quarter of the list) is a new list rather than a change
  // of one; one reset then costs the views less than a signal per step.
  static constexpr size_t kStepLimit = 64;

  // The steps that bring one list to another, found without touching the model, so they may
  // be worked out on another thread over lists no one changes any more and only replayed on
  // the model's own thread.
  struct RowSteps {
    enum class Kind { kRemove, kInsert, kMove };
    // kRemove: the current rows [first, last]; kInsert: the new rows [first, last], placed at
    // `first`; kMove: the current row `first` to position `last`.
    struct Step {
      Kind kind;
      size_t first;
      size_t last;
    };
    // The lists share too little (or the new one repeats a key): show it by a reset.
    bool reset = false;
    std::vector<Step> steps;
    // Rows of the new list, by position, whose values differ from their old row, and how.
    std::vector<std::pair<size_t, QList<int>>> changed;
  };

  // Brings `rows` to `next`. `keyOf(row)` names a row across lists (hashable, unique within a
  // list: a list with a repeated key is shown by a reset); `changedRoles(old, next)` gives the
  // roles whose values differ between two rows of one key, empty when none. Every row of
  // `next` replaces its old row, so rows may hold what only the new list keeps alive (pointers
  // into its snapshot); the old rows stay valid until this returns. A list that had no rows
  // is reset: there is no delegate to keep.
  template <class Row, class KeyOf, class ChangedRoles>
  void replaceRows(std::vector<Row>& rows, std::vector<Row> next, KeyOf keyOf,
                   ChangedRoles changedRoles) {
    const RowSteps steps = rowSteps(rows, next, keyOf, changedRoles);
    replayRows(rows, std::move(next), steps);
  }

  // The steps from `rows` to `next` (see replaceRows); touches nothing but the two lists, both
  // only read, so it is safe on any thread.
  template <class Row, class KeyOf, class ChangedRoles>
  static RowSteps rowSteps(const std::vector<Row>& rows, const std::vector<Row>& next, KeyOf keyOf,
                           ChangedRoles changedRoles) {
    using Key = std::decay_t<decltype(keyOf(next.front()))>;
    RowSteps plan;
    if (rows.empty()) {
      plan.reset = !next.empty();
      return plan;
    }
    std::unordered_set<Key> nextKeys;
    nextKeys.reserve(next.size());
    for (const Row& row : next) {
      if (!nextKeys.insert(keyOf(row)).second) {
        plan.reset = true;
        return plan;
      }
    }
    // More steps than this is a new list: stop counting and reset.
    const size_t limit = std::max(kStepLimit, next.size() / 4);
    const auto tooMany = [&plan, limit] {
      if (plan.steps.size() <= limit) return false;
      plan = RowSteps{};
      plan.reset = true;
      return true;
    };

    // Rows whose key is gone leave first, in runs from the end so indexes ahead stay put.
    for (size_t end = rows.size(); end > 0;) {
      if (nextKeys.contains(keyOf(rows[end - 1]))) {
        --end;
        continue;
      }
      size_t first = end - 1;
      while (first > 0 && !nextKeys.contains(keyOf(rows[first - 1]))) --first;
      plan.steps.push_back({RowSteps::Kind::kRemove, first, end - 1});
      if (tooMany()) return plan;
      end = first;
    }

    // The rows left keep their relative order until placed. Before position i, the rows equal
    // next[0, i); from i on come the unplaced old rows in their order, so an old row's current
    // position is i plus the unplaced rows before it, counted by a Fenwick tree.
    std::vector<const Row*> keptRows;
    std::unordered_map<Key, size_t> kept;
    for (const Row& row : rows) {
      if (!nextKeys.contains(keyOf(row))) continue;
      kept.emplace(keyOf(row), keptRows.size());
      keptRows.push_back(&row);
    }
    Unplaced unplaced(keptRows.size());
    for (size_t i = 0; i < next.size();) {
      const auto found = kept.find(keyOf(next[i]));
      if (found == kept.end()) {
        // A run of new rows comes in as one insertion.
        size_t end = i + 1;
        while (end < next.size() && !kept.contains(keyOf(next[end]))) ++end;
        plan.steps.push_back({RowSteps::Kind::kInsert, i, end - 1});
        if (tooMany()) return plan;
        i = end;
        continue;
      }
      const size_t at = i + unplaced.before(found->second);
      unplaced.place(found->second);
      if (at != i) {
        plan.steps.push_back({RowSteps::Kind::kMove, at, i});
        if (tooMany()) return plan;
      }
      QList<int> roles = changedRoles(*keptRows[found->second], next[i]);
      if (!roles.isEmpty()) plan.changed.emplace_back(i, std::move(roles));
      ++i;
    }
    return plan;
  }

  // Brings `rows` to `next` by the steps found between them (rowSteps over these very lists).
  template <class Row>
  void replayRows(std::vector<Row>& rows, std::vector<Row> next, const RowSteps& plan) {
    if (plan.reset) return resetRows(rows, std::move(next));
    if (plan.steps.empty() && plan.changed.empty() && rows.size() == next.size()) {
      rows = std::move(next);
      return;
    }
    for (const typename RowSteps::Step& step : plan.steps) {
      const auto first = static_cast<std::ptrdiff_t>(step.first);
      const auto last = static_cast<std::ptrdiff_t>(step.last);
      switch (step.kind) {
        case RowSteps::Kind::kRemove:
          beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
          rows.erase(rows.begin() + first, rows.begin() + last + 1);
          endRemoveRows();
          break;
        case RowSteps::Kind::kInsert:
          beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
          rows.insert(rows.begin() + first, next.begin() + first, next.begin() + last + 1);
          endInsertRows();
          break;
        case RowSteps::Kind::kMove: {
          beginMoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first),
                        QModelIndex(), static_cast<int>(last));
          Row moving = std::move(rows[step.first]);
          rows.erase(rows.begin() + first);
          rows.insert(rows.begin() + last, std::move(moving));
          endMoveRows();
          break;
        }
      }
    }
    // The rows now stand in the new order; each takes its new values, then the views redraw
    // the rows whose values differ: one signal for each run of adjacent rows changed in the
    // same roles (a refresh changes thousands of open connections, mostly side by side).
    rows = std::move(next);
    for (size_t i = 0; i < plan.changed.size();) {
      size_t end = i + 1;
      while (end < plan.changed.size() &&
             plan.changed[end].first == plan.changed[end - 1].first + 1 &&
             plan.changed[end].second == plan.changed[i].second) {
        ++end;
      }
      emit dataChanged(index(static_cast<int>(plan.changed[i].first)),
                       index(static_cast<int>(plan.changed[end - 1].first)),
                       plan.changed[i].second);
      i = end;
    }
  }

  // Shows `next` in place of `rows` at once: for a list the user asked for anew (another
  // filter or search), whose rows the views have no reason to keep.
  template <class Row>
  void resetRows(std::vector<Row>& rows, std::vector<Row> next) {
    beginResetModel();
    rows = std::move(next);
    endResetModel();
  }

 private:
  // Which of the kept rows are not yet placed, with the count of those before a row.
  class Unplaced {
   public:
    explicit Unplaced(size_t n) : tree_(n + 1, 0) {
      for (size_t k = 0; k < n; ++k) add(k, 1);
    }
    size_t before(size_t k) const {
      size_t sum = 0;
      for (size_t i = k; i > 0; i -= i & (~i + 1)) sum += static_cast<size_t>(tree_[i]);
      return sum;
    }
    void place(size_t k) { add(k, -1); }

   private:
    void add(size_t k, int delta) {
      for (size_t i = k + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
    }
    std::vector<int> tree_;
  };
};

}  // namespace velk::app::screens
