#include "platform/progress.h"

#include <algorithm>

namespace tarn {

ProgressMeter::ProgressMeter(ProgressCallback callback, std::chrono::milliseconds interval)
    : callback_(std::move(callback)), interval_(interval) {}

void ProgressMeter::set_total(std::uint64_t bytes_total) {
  std::lock_guard lock(mutex_);
  state_.bytes_total = bytes_total;
}

void ProgressMeter::begin_part(std::string_view part) {
  if (!callback_) {
    return;
  }
  std::lock_guard lock(mutex_);
  state_.part.assign(part);
  state_.file.clear();
  report_locked(std::chrono::steady_clock::now());
}

void ProgressMeter::advance(std::uint64_t bytes, std::string_view file) {
  if (!callback_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  state_.bytes_done += bytes;
  if (now - last_report_ >= interval_) {
    state_.file.assign(file);
    report_locked(now);
  }
}

void ProgressMeter::finish() {
  if (!callback_) {
    return;
  }
  std::lock_guard lock(mutex_);
  state_.file.clear();
  report_locked(std::chrono::steady_clock::now());
}

void ProgressMeter::report_locked(std::chrono::steady_clock::time_point now) {
  last_report_ = now;
  ProgressUpdate shown = state_;
  // A total that was an estimate (files grow while they are read) must not show above 100 %.
  shown.bytes_total = std::max(shown.bytes_total, shown.bytes_done);
  callback_(shown);
}

} // namespace tarn
