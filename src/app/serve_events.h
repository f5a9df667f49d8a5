// The events the program sends the page (progress of a command) on their way to a browser,
// which cannot be called: it asks for them, and the question waits until there is one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn {

// Thread-safe. Each event gets the next sequence number, from 1; only the latest `capacity`
// are kept: a page that asks too seldom misses old ones, which for progress is no loss.
//
// At most `max_waiters` asks wait at once, each holding a thread of the server: a new one that
// would wait beyond that ends the wait of the oldest, which answers what it has (often nothing)
// at once. A page asks one at a time and again as soon as it is answered, so its latest ask is
// the one that matters; the oldest is most likely one its page has given up on (a reload, a
// closed tab), whose thread would otherwise wait out the whole time for nobody.
class EventQueue {
public:
  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::size_t kDefaultMaxWaiters = 4;

  explicit EventQueue(std::size_t capacity = kDefaultCapacity,
                      std::size_t max_waiters = kDefaultMaxWaiters)
      : capacity_(capacity), max_waiters_(max_waiters) {}

  void publish(std::string event);

  struct Batch {
    std::vector<std::string> events; // in the order published
    std::uint64_t last = 0;          // what to ask after next time
  };

  // The events kept after sequence number `after`. With none yet, waits up to `wait` for the
  // next one, or until max_waiters newer asks are waiting; a closed queue answers at once. An
  // `after` beyond the last number (a page of an earlier run) is answered at once with the last
  // number, so that the asker catches up.
  Batch after(std::uint64_t after, std::chrono::milliseconds wait);

  // The number of the latest event: where a new listener starts.
  std::uint64_t last() const;

  // Wakes every waiter and makes later waits answer at once.
  void close();

private:
  Batch collect_locked(std::uint64_t after) const;

  std::size_t capacity_;
  std::size_t max_waiters_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::uint64_t, std::string>> events_;
  std::uint64_t last_ = 0;
  bool closed_ = false;
  // Each waiting ask by its ticket, oldest first; an ask whose ticket is no longer here has been
  // displaced.
  std::set<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
};

} // namespace tarn
