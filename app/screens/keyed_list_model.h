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

  // Brings `rows` to `next`. `keyOf(row)` names a row across lists (hashable, unique within a
  // list: a list with a repeated key is shown by a reset); `changedRoles(old, next)` gives the
  // roles whose values differ between two rows of one key, empty when none. Every row of
  // `next` replaces its old row, so rows may hold what only the new list keeps alive (pointers
  // into its snapshot); the old rows stay valid until this returns. A list that had no rows
  // is reset: there is no delegate to keep.
  template <class Row, class KeyOf, class ChangedRoles>
  void replaceRows(std::vector<Row>& rows, std::vector<Row> next, KeyOf keyOf,
                   ChangedRoles changedRoles) {
    using Key = std::decay_t<decltype(keyOf(std::as_const(next.front())))>;
    if (rows.empty() && next.empty()) return;
    if (rows.empty()) return resetRows(rows, std::move(next));
    std::unordered_set<Key> nextKeys;
    nextKeys.reserve(next.size());
    for (const Row& row : next) {
      if (!nextKeys.insert(keyOf(row)).second) return resetRows(rows, std::move(next));
    }
    if (countSteps(rows, next, nextKeys, keyOf) > std::max(kStepLimit, next.size() / 4)) {
      return resetRows(rows, std::move(next));
    }

    // Rows whose key is gone leave first, in runs from the end so indexes ahead stay put.
    for (size_t end = rows.size(); end > 0;) {
      if (nextKeys.contains(keyOf(rows[end - 1]))) {
        --end;
        continue;
      }
      size_t first = end - 1;
      while (first > 0 && !nextKeys.contains(keyOf(rows[first - 1]))) --first;
      beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(end - 1));
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(first),
                 rows.begin() + static_cast<std::ptrdiff_t>(end));
      endRemoveRows();
      end = first;
    }

    // The rows left keep their relative order until placed. Before position i, the rows equal
    // next[0, i); from i on come the unplaced old rows in their order, so an old row's current
    // position is i plus the unplaced rows before it, counted by a Fenwick tree.
    std::unordered_map<Key, size_t> kept;
    kept.reserve(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) kept.emplace(keyOf(rows[k]), k);
    Unplaced unplaced(rows.size());
    for (size_t i = 0; i < next.size();) {
      const auto found = kept.find(keyOf(next[i]));
      if (found == kept.end()) {
        // A run of new rows comes in as one insertion.
        size_t end = i + 1;
        while (end < next.size() && !kept.contains(keyOf(next[end]))) ++end;
        beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(end - 1));
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i),
                    std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(i)),
                    std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(end)));
        endInsertRows();
        i = end;
        continue;
      }
      const size_t at = i + unplaced.before(found->second);
      unplaced.place(found->second);
      if (at != i) {
        beginMoveRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at), QModelIndex(),
                      static_cast<int>(i));
        Row moving = std::move(rows[at]);
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(moving));
        endMoveRows();
      }
      const QList<int> roles = changedRoles(std::as_const(rows[i]), std::as_const(next[i]));
      rows[i] = std::move(next[i]);
      if (!roles.isEmpty()) {
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, roles);
      }
      ++i;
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

  // The removal runs, insertion runs and moves that bring `rows` to `next`, as done above.
  template <class Row, class Key, class KeyOf>
  static size_t countSteps(const std::vector<Row>& rows, const std::vector<Row>& next,
                           const std::unordered_set<Key>& nextKeys, KeyOf keyOf) {
    size_t steps = 0;
    std::unordered_map<Key, size_t> kept;
    bool removing = false;
    for (const Row& row : rows) {
      const bool gone = !nextKeys.contains(keyOf(row));
      if (gone && !removing) ++steps;
      removing = gone;
      if (!gone) kept.emplace(keyOf(row), kept.size());
    }
    Unplaced unplaced(kept.size());
    bool inserting = false;
    for (const Row& row : next) {
      const auto found = kept.find(keyOf(row));
      if (found == kept.end()) {
        if (!inserting) ++steps;
        inserting = true;
        continue;
      }
      inserting = false;
      if (unplaced.before(found->second) != 0) ++steps;
      unplaced.place(found->second);
    }
    return steps;
  }
};

}  // namespace velk::app::screens
