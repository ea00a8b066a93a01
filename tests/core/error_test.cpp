/*
 * Checks that an error keeps its kind and HTTP status through layers of wrapping, while its text
 * gains a prefix per layer or is replaced by the silent form. Two small Result functions then show
 * QV_TRY handing a failure up a chain.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ErrorTest, WrappingKeepsTextAndCauseRecognisable) {
  Error http = Error::httpStatus(404, "piston-data.mojang.com 返回 HTTP 404");
  Error wrapped = Error::wrap("获取版本列表失败：", Error::wrap("下载失败：", http));
  EXPECT_EQ(wrapped.text(), "获取版本列表失败：下载失败：piston-data.mojang.com 返回 HTTP 404");
  EXPECT_EQ(wrapped.httpStatus(), 404);
  EXPECT_TRUE(wrapped.hasHttpStatus(404));
  EXPECT_FALSE(wrapped.isCancelled());

  Error cancelled = Error::wrap("安装失败：", Error::cancelled());
  EXPECT_TRUE(cancelled.isCancelled());
  // An error that did not come from an HTTP answer reports status 0.
  EXPECT_EQ(cancelled.httpStatus(), 0);

  Error silent = Error::wrapSilently("已取消", Error::deadlineExceeded());
  EXPECT_EQ(silent.text(), "已取消");
  EXPECT_TRUE(silent.isCancelled());
}

Result<int> half(int x) {
  if (x % 2) return fail("奇数");
  return x / 2;
}

Result<int> quarter(int x) {
  int h = QV_TRY(half(x));
  return QV_TRY(half(h));
}

TEST(ErrorTest, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 halves to 3, and 3 is odd, so the failure comes from the second QV_TRY in quarter.
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().text(), "奇数");
}

}  // namespace
}  // namespace qv
