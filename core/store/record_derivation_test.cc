#include "core/store/record_derivation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::store {
namespace {

using Row = RecordDerivation::Row;

// The text reversed; a text starting with '!' gives no record.
bool reversed(std::string_view text, RecordDerivation::Bytes& out) {
  if (!text.empty() && text.front() == '!') return false;
  out.assign(text.rbegin(), text.rend());
  return true;
}

std::string text_of(size_t n) {
  return (n % 7 == 3 ? "!" : "") + std::string("row-") + std::to_string(n);
}

// Every row handed over gets its own result, whatever the number of rows (none, part of a
// batch, exactly one, many) and of threads, and the rows stay where add() put them.
TEST(RecordDerivation, DerivesEveryRowWithItsOwnText) {
  for (size_t threads : {size_t{0}, size_t{1}, size_t{3}}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{2'000}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", rows " + std::to_string(count));
      RecordDerivation derivation(threads);
      std::vector<Row*> rows;
      for (size_t n = 0; n < count; ++n) {
        std::string text = text_of(n);
        rows.push_back(derivation.add(static_cast<int64_t>(n) + 10, text, reversed));
        text.assign("overwritten");  // the row holds its own copy
      }
      derivation.finish();
      for (size_t n = 0; n < count; ++n) {
        const std::string text = text_of(n);
        ASSERT_EQ(rows[n]->row_id, static_cast<int64_t>(n) + 10);
        ASSERT_EQ(rows[n]->text, text);
        const bool decodes = text.front() != '!';
        ASSERT_EQ(rows[n]->ok, decodes) << n;
        if (decodes) {
          ASSERT_EQ(rows[n]->derived, RecordDerivation::Bytes(text.rbegin(), text.rend()));
        }
      }
    }
  }
}

// After finish() more rows may be handed over; rows left unfinished are derived before the
// derivation goes, so no thread outlives it.
TEST(RecordDerivation, HandsOverAgainAfterFinishAndFinishesWhenDropped) {
  std::vector<Row*> first;
  std::vector<Row*> second;
  {
    RecordDerivation derivation(2);
    for (size_t n = 0; n < 200; ++n)
      first.push_back(derivation.add(1, "a" + std::to_string(n), reversed));
    derivation.finish();
    for (size_t n = 0; n < 200; ++n)
      second.push_back(derivation.add(2, "b" + std::to_string(n), reversed));
    derivation.finish();
    for (size_t n = 0; n < 200; ++n) {
      const std::string a = "a" + std::to_string(n);
      const std::string b = "b" + std::to_string(n);
      EXPECT_EQ(first[n]->derived, RecordDerivation::Bytes(a.rbegin(), a.rend()));
      EXPECT_EQ(second[n]->derived, RecordDerivation::Bytes(b.rbegin(), b.rend()));
    }
    for (size_t n = 0; n < 300; ++n) derivation.add(3, "c", reversed);
    // Dropped without finish(): the destructor must wait for its threads.
  }
}

}  // namespace
}  // namespace velk::store
