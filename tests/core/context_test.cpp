#include "core/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenButNotParents) {
  auto [parent, cancelParent] = Context::background().withCancel();
  auto [child, cancelChild] = parent.withCancel();
  Context grandchild = child.withTimeout(1h);

  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(parent.done());
  ASSERT_TRUE(grandchild.err().has_value());
  // The grandchild's own one-hour limit has not run out, so its end and its Cancelled kind come
  // from the child above it.
  EXPECT_TRUE(grandchild.err()->is(ErrorKind::Cancelled));

  cancelParent();
  EXPECT_TRUE(parent.done());
  EXPECT_FALSE(Context::background().done());
}

// Values reach every descendant, the nearest of a type wins, and neither the
// parent nor the root ever sees them.
TEST(ContextTest, ValuesAreHandedDownByType) {
  struct Owned {
    int id;
  };
  struct Other {};
  Owned first{1}, second{2};
  Other other;
  Context a = Context::background().with(first);
  auto [b, cancel] = a.withCancel();
  Context c = b.withTimeout(1h).with(other);
  EXPECT_EQ(c.find<Owned>(), &first);
  EXPECT_EQ(c.find<Other>(), &other);
  EXPECT_EQ(c.with(second).find<Owned>(), &second);
  EXPECT_EQ(a.find<Other>(), nullptr);
  EXPECT_EQ(Context::background().find<Owned>(), nullptr);
  // A value's child still ends with its parent.
  cancel();
  EXPECT_TRUE(c.done());
  EXPECT_FALSE(a.done());
}

TEST(ContextTest, DeadlineEndsTheContextAndWakesSleepers) {
  Context ctx = Context::background().withTimeout(50ms);
  EXPECT_FALSE(ctx.sleepFor(10s));  // woken by the deadline, not the 10 s
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_TRUE(ctx.err()->is(ErrorKind::DeadlineExceeded));
  EXPECT_TRUE(ctx.err()->isCancelled());

  // A child's own later deadline cannot outlive its parent's.
  Context child = ctx.withTimeout(1h);
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err()->is(ErrorKind::DeadlineExceeded));
}

TEST(ContextTest, CancelFromAnotherThreadWakesWaiterAndRunsOnDone) {
  auto [ctx, cancel] = Context::background().withCancel();
  std::atomic<int> calls{0};
  OnDone hook(ctx, [&] { calls++; });
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.waitDone(10s));
  t.join();
  // The count is read after the join, when cancel() has surely returned.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(ctx.check().has_value());
}

// The waiter a callback wakes may remove that callback while the cancelling
// thread is still inside it: the removal waits for it to return, and a hook
// made on an ended context runs at once.
TEST(ContextTest, OnDoneRemovedWhileItsCallbackRunsWaitsForIt) {
  for (int round = 0; round < 200; ++round) {
    auto [ctx, cancel] = Context::background().withCancel();
    std::atomic<bool> inside{false}, returned{false};
    std::atomic<bool> release{false};
    auto hook = std::make_unique<OnDone>(ctx, [&] {
      inside = true;
      while (!release) std::this_thread::yield();
      returned = true;
    });
    std::thread canceller([cancel = cancel] { cancel(); });
    while (!inside) std::this_thread::yield();
    std::thread remover([&] { hook.reset(); });
    release = true;
    remover.join();
    EXPECT_TRUE(returned) << "removed before its callback returned";
    canceller.join();
    int ran = 0;
    OnDone late(ctx, [&] { ++ran; });
    EXPECT_EQ(ran, 1);
  }
}

}  // namespace
}  // namespace qv
