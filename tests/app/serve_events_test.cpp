#include "app/serve_events.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Far longer than any of these tests should wait: reaching it means a waiter was not woken.
constexpr auto kForever = std::chrono::hours(1);
constexpr auto kLiveness = 30s;

// Gives a waiter started just now the time to begin waiting, so that what follows wakes it
// rather than finding it not yet asleep (either way the answer must be the same).
void let_it_wait() { std::this_thread::sleep_for(50ms); }

TEST(EventQueueTest, AnswersWhatCameAfterAndKeepsOnlyTheLatest) {
  EventQueue queue(3);
  for (const char *event : {"a", "b", "c", "d", "e"}) {
    queue.publish(event);
  }
  struct Case {
    std::uint64_t after;
    Strings events;
  };
  for (const Case &c : {Case{0, {"c", "d", "e"}}, Case{3, {"d", "e"}}, Case{4, {"e"}},
                        // Beyond the last one: an asker from an earlier run catches up at once.
                        Case{9, {}}}) {
    EventQueue::Batch batch = queue.after(c.after, kForever);
    EXPECT_EQ(batch.events, c.events) << "after " << c.after;
    EXPECT_EQ(batch.last, 5U);
  }
  EXPECT_EQ(queue.last(), 5U);
}

TEST(EventQueueTest, AWaiterReceivesTheNextEvent) {
  EventQueue queue;
  queue.publish("old");
  auto waiting = std::async(std::launch::async, [&] { return queue.after(1, kForever); });
  let_it_wait();
  queue.publish("new");
  ASSERT_EQ(waiting.wait_for(kLiveness), std::future_status::ready);
  EventQueue::Batch batch = waiting.get();
  EXPECT_EQ(batch.events, Strings{"new"});
  EXPECT_EQ(batch.last, 2U);
}

TEST(EventQueueTest, CloseWakesWaitersAndLaterAsksAnswerAtOnce) {
  EventQueue queue;
  auto waiting = std::async(std::launch::async, [&] { return queue.after(0, kForever); });
  let_it_wait();
  queue.close();
  ASSERT_EQ(waiting.wait_for(kLiveness), std::future_status::ready);
  EXPECT_TRUE(waiting.get().events.empty());
  auto later = std::async(std::launch::async, [&] { return queue.after(0, kForever); });
  ASSERT_EQ(later.wait_for(kLiveness), std::future_status::ready);
}

TEST(EventQueueTest, AWaitWithoutEventsEndsEmpty) {
  EventQueue queue;
  EventQueue::Batch batch = queue.after(0, 1ms);
  EXPECT_TRUE(batch.events.empty());
  EXPECT_EQ(batch.last, 0U);
}

TEST(EventQueueTest, ANewWaiterBeyondTheBoundEndsTheOldestWait) {
  EventQueue queue(EventQueue::kDefaultCapacity, 2);
  queue.publish("seen");
  std::vector<std::future<EventQueue::Batch>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return queue.after(1, kForever); }));
    let_it_wait();
  }
  // The first is answered with what there is, which is nothing new.
  ASSERT_EQ(waiters[0].wait_for(kLiveness), std::future_status::ready);
  EventQueue::Batch displaced = waiters[0].get();
  EXPECT_TRUE(displaced.events.empty());
  EXPECT_EQ(displaced.last, 1U);
  EXPECT_EQ(waiters[1].wait_for(0s), std::future_status::timeout);
  // The two newest still wait, and receive the next event.
  queue.publish("next");
  for (std::size_t i = 1; i < waiters.size(); ++i) {
    ASSERT_EQ(waiters[i].wait_for(kLiveness), std::future_status::ready);
    EXPECT_EQ(waiters[i].get().events, Strings{"next"});
  }
  // With no waiting allowed, every ask answers at once.
  EventQueue impatient(EventQueue::kDefaultCapacity, 0);
  EXPECT_TRUE(impatient.after(0, kForever).events.empty());
}

} // namespace
} // namespace tarn
