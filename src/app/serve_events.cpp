#include "app/serve_events.h"

namespace tarn {

void EventQueue::publish(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(++last_, std::move(event));
    while (events_.size() > capacity_) {
      events_.pop_front();
    }
  }
  changed_.notify_all();
}

EventQueue::Batch EventQueue::collect_locked(std::uint64_t after) const {
  Batch batch;
  batch.last = last_;
  for (const auto &[seq, event] : events_) {
    if (seq > after) {
      batch.events.push_back(event);
    }
  }
  return batch;
}

EventQueue::Batch EventQueue::after(std::uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (closed_ || last_ != after || max_waiters_ == 0) {
    return collect_locked(after);
  }
  if (waiting_.size() >= max_waiters_) {
    waiting_.erase(waiting_.begin());
    changed_.notify_all();
  }
  const std::uint64_t ticket = next_ticket_++;
  waiting_.insert(ticket);
  changed_.wait_for(lock, wait,
                    [&] { return closed_ || last_ != after || !waiting_.contains(ticket); });
  waiting_.erase(ticket);
  return collect_locked(after);
}

std::uint64_t EventQueue::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

} // namespace tarn
