// The progress bar a verb draws on a terminal while a backup, a check or a restore runs:
//   [########------------]  45%  12.0 MB / 26.7 MB  3.1 MB/s  0:04 left
#pragma once

#include "platform/progress.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>

namespace tarn::verbs {

// One line of the bar, at most `columns` wide. rate in bytes per second; left: the time
// still needed, when it can be told.
std::string progress_line(std::uint64_t done, std::uint64_t total, double rate,
                          std::optional<std::chrono::seconds> left, int columns);

// Draws updates over one another on one line of a terminal. Thread-safe: updates come from the
// worker that runs the command.
class ProgressBar {
public:
  using Clock = std::chrono::steady_clock;

  ProgressBar(std::ostream &terminal, int columns);

  void show(const ProgressUpdate &update, Clock::time_point now = Clock::now());
  // Erases the bar, so that what is written next starts on a clean line.
  void clear();

private:
  std::ostream &terminal_;
  int columns_;
  std::mutex mutex_;
  std::optional<Clock::time_point> started_;
  std::size_t drawn_width_ = 0; // 0: nothing on the line
};

} // namespace tarn::verbs
