#include "app/verbs/progress_bar.h"

#include "app/verbs/texts.h"

#include <algorithm>
#include <string>

namespace tarn::verbs {

namespace {

constexpr Message kTimeLeft{"剩余 {}", "{} left"};

// The rate is not worth showing until the work has run this long.
constexpr std::chrono::milliseconds kSteadyAfter{500};
constexpr int kNarrowestBar = 10;
constexpr int kWidestBar = 30;
// A terminal that does not say how wide it is.
constexpr int kDefaultColumns = 80;

std::string clock_text(std::chrono::seconds time) {
  const long long total = time.count();
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  auto two = [](long long n) {
    std::string text(n < 10 ? "0" : "");
    text += std::to_string(n);
    return text;
  };
  return hours > 0 ? std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds)
                   : std::to_string(minutes) + ":" + two(seconds);
}

} // namespace

std::string progress_line(std::uint64_t done, std::uint64_t total, double rate,
                          std::optional<std::chrono::seconds> left, int columns) {
  if (columns <= 0) {
    columns = kDefaultColumns;
  }
  const double fraction =
      total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  const int percent = static_cast<int>(fraction * 100);

  std::string figures(percent < 10 ? 2 : percent < 100 ? 1 : 0, ' ');
  figures += std::to_string(percent) + "%  " + size_text(static_cast<double>(done)) + " / " +
             size_text(static_cast<double>(total));
  if (rate > 0) {
    figures += "  " + size_text(rate) + "/s";
  }
  if (left) {
    figures += "  " + say(kTimeLeft, {clock_text(*left)});
  }
  // The bar takes what the figures leave; a terminal too narrow for both keeps the figures.
  // One column stays free: a line that fills the terminal wraps on some of them.
  const int room = columns - 1 - static_cast<int>(display_width(figures)) - 3;
  if (room < kNarrowestBar) {
    return figures.substr(figures.find_first_not_of(' '));
  }
  const int width = std::min(room, kWidestBar);
  const int filled = static_cast<int>(fraction * width);
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '-');
  line += "] ";
  line += figures;
  return line;
}

ProgressBar::ProgressBar(std::ostream &terminal, int columns)
    : terminal_(terminal), columns_(columns) {}

void ProgressBar::show(const ProgressUpdate &update, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!started_) {
    started_ = now;
  }
  const auto elapsed = std::chrono::duration<double>(now - *started_);
  double rate = 0;
  std::optional<std::chrono::seconds> left;
  if (elapsed >= kSteadyAfter && update.bytes_done > 0) {
    rate = static_cast<double>(update.bytes_done) / elapsed.count();
    if (update.bytes_total >= update.bytes_done) {
      left = std::chrono::seconds(static_cast<long long>(
          static_cast<double>(update.bytes_total - update.bytes_done) / rate + 0.5));
    }
  }
  // Back to the line's start and over the last line; blanks cover what a longer one left
  // (plain text: not every Windows console takes escape sequences).
  const std::string line =
      progress_line(update.bytes_done, update.bytes_total, rate, left, columns_);
  const std::size_t width = display_width(line);
  terminal_ << '\r' << line << std::string(drawn_width_ > width ? drawn_width_ - width : 0, ' ')
            << std::flush;
  drawn_width_ = width;
}

void ProgressBar::clear() {
  std::lock_guard lock(mutex_);
  // The next work's rate is its own.
  started_.reset();
  if (drawn_width_ > 0) {
    terminal_ << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
    drawn_width_ = 0;
  }
}

} // namespace tarn::verbs
