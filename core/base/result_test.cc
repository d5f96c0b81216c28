/*
 * Exercises the result types through two small helpers and direct construction: their size, what a
 * failure carries, and who owns it after a copy or a move. Both ways of storing a failure are
 * covered, the heap box with Error and the in-place slot with a one-byte enum.
 */
#include "core/base/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {
namespace {

// One byte and trivially copyable, so it is stored in place. kFirst is zero, which lets the last
// test show that a zero-valued kind still counts as a failure.
enum class Kind : uint8_t { kFirst, kSecond };

Status fail_when(bool fail) {
  if (fail) return make_error("store.io", "disk full");
  return Status::Ok();
}

Result<int> forward(bool fail) {
  // On failure the macro returns an Error, which converts implicitly to a failed Result<int>; the
  // return of 7 is then skipped.
  VELK_RETURN_IF_ERROR(fail_when(fail));
  return 7;
}

TEST(ResultTest, SuccessCarriesNoErrorBlock) {
  // The point of the type: a successful Status is one pointer, not two strings and a flag.
  static_assert(sizeof(Status) == sizeof(void*));
  static_assert(sizeof(Result<int64_t>) <= 2 * sizeof(void*));
  // One byte for the kind and one for the optional's flag.
  static_assert(sizeof(BasicStatus<Kind>) <= 2);
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().error(), Error{});  // as before: an empty failure, never a crash
}

TEST(ResultTest, ErrorsKeepTheirCodeAndMessage) {
  const Status failed = fail_when(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error().code, "store.io");
  EXPECT_EQ(failed.error().text(), "store.io: disk full");

  const Result<int> r = forward(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), make_error("store.io", "disk full"));
  const Result<int> good = forward(false);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
}

TEST(ResultTest, CopiesAreDeepAndMovesKeepTheValue) {
  Result<int> a = make_error("schema.too_large", "over the limit");
  Result<int> b = a;
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "over the limit");
  // This empties the Error's texts into `moved`, yet `a` still holds the failure alternative and
  // does not become a success.
  Error moved = std::move(a).error();
  EXPECT_EQ(moved.code, "schema.too_large");
  EXPECT_EQ(b.error().code, "schema.too_large");  // the copy owns its own failure

  Status s = make_error("x.y", "z");
  Status t;
  t = s;
  // Resetting the source after the assignment shows that `t` holds its own Error.
  s = Status::Ok();
  EXPECT_TRUE(s.ok());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "x.y: z");

  // A unique_ptr cannot be copied, so this compiles only while the value is moved both in and out.
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
}

TEST(ResultTest, SmallErrorKindsStayInPlace) {
  Result<std::vector<int>, Kind> r = Kind::kSecond;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Kind::kSecond);
  Result<std::vector<int>, Kind> v = std::vector<int>{1, 2};
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->size(), 2u);
  BasicStatus<Kind> s = Kind::kFirst;
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error(), Kind::kFirst);
  EXPECT_TRUE(BasicStatus<Kind>::Ok().ok());
}

}  // namespace
}  // namespace velk
