#include "app/schedule_log.h"

#include "archive/manifest.h"
#include "platform/fs.h"
#include "platform/scheduler.h"
#include "platform/text.h"
#include "restore/backup_history.h"

#include <charconv>
#include <chrono>

namespace tarn {

namespace {

constexpr Message kNoLogFile{"无法确定计划备份日志的位置",
                             "no place for the schedule log is known"};
constexpr Message kLogNotWritten{"无法写入计划备份日志 {}：{}",
                                 "could not write the schedule log {}: {}"};
constexpr Message kLogNotRead{"无法读取计划备份日志 {}：{}",
                              "could not read the schedule log {}: {}"};

constexpr std::string_view kVersionPrefix = "SketchUp ";

// escape_unprintable decides what is escaped; doubling every backslash first makes each escape
// it writes, and each backslash of the text, read back one way only.
std::string field(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '\\') {
      doubled += '\\';
    }
  }
  return platform::escape_unprintable(doubled);
}

std::optional<unsigned> hex_value(std::string_view digits) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> unfield(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
    if (kind == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    const std::optional<unsigned> value = digits != 0 && i + 2 + digits <= text.size()
                                              ? hex_value(text.substr(i + 2, digits))
                                              : std::nullopt;
    if (!value) {
      return std::nullopt;
    }
    if (kind == 'x') {
      out += static_cast<char>(*value);
    } else {
      platform::append_utf8(static_cast<char32_t>(*value), out);
    }
    i += 1 + digits;
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == line.npos) {
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

} // namespace

std::string_view outcome_word(ScheduledRun::Outcome outcome) {
  switch (outcome) {
  case ScheduledRun::Outcome::Written:
    return "written";
  case ScheduledRun::Outcome::Skipped:
    return "skipped";
  case ScheduledRun::Outcome::Failed:
    break;
  }
  return "failed";
}

std::string schedule_log_line(const LoggedRun &logged) {
  const ScheduledRun &run = logged.run;
  std::string line = field(logged.time) + "\t" + std::string(kVersionPrefix) + field(run.version) +
                     "\t" + std::string(outcome_word(run.outcome)) + "\t" + field(run.archive) +
                     "\t" + std::to_string(run.bytes) + "\t" + field(run.reason) + "\t" +
                     std::to_string(run.removed.size());
  for (const std::string &removed : run.removed) {
    line += "\t" + field(removed);
  }
  return line;
}

std::optional<LoggedRun> parse_schedule_log_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_tabs(line);
  constexpr std::size_t kFixed = 7;
  if (fields.size() < kFixed || !fields[1].starts_with(kVersionPrefix)) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> bytes = number(fields[4]);
  const std::optional<std::uint64_t> removed_count = number(fields[6]);
  if (!bytes || !removed_count || *removed_count != fields.size() - kFixed ||
      !rfc3339_nanoseconds(fields[0])) {
    return std::nullopt;
  }
  LoggedRun logged;
  logged.time = std::string(fields[0]);
  ScheduledRun &run = logged.run;
  bool known = false;
  for (const auto outcome : {ScheduledRun::Outcome::Written, ScheduledRun::Outcome::Skipped,
                             ScheduledRun::Outcome::Failed}) {
    if (fields[2] == outcome_word(outcome)) {
      run.outcome = outcome;
      known = true;
    }
  }
  auto version = unfield(fields[1].substr(kVersionPrefix.size()));
  auto archive = unfield(fields[3]);
  auto reason = unfield(fields[5]);
  if (!known || !version || version->empty() || !archive || !reason) {
    return std::nullopt;
  }
  run.version = std::move(*version);
  run.archive = std::move(*archive);
  run.bytes = *bytes;
  run.reason = std::move(*reason);
  for (std::size_t i = kFixed; i < fields.size(); ++i) {
    auto removed = unfield(fields[i]);
    if (!removed) {
      return std::nullopt;
    }
    run.removed.push_back(std::move(*removed));
  }
  return logged;
}

Status append_schedule_log(const ScheduledRun &run) {
  const auto log = platform::schedule_log_file();
  if (!log) {
    return fail(kNoLogFile);
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string line = schedule_log_line({rfc3339_local(now), run}) + "\n";
  std::error_code ec;
  platform::append_to_file(*log, line, ec);
  if (ec) {
    return fail(kLogNotWritten, {platform::path_text(*log), platform::error_text(ec)});
  }
  return {};
}

Result<std::vector<LoggedRun>> read_schedule_log() {
  const auto log = platform::schedule_log_file();
  if (!log) {
    return fail(kNoLogFile);
  }
  std::vector<LoggedRun> runs;
  std::error_code ec;
  const std::optional<std::string> text = platform::read_file(*log, ec);
  if (!text) {
    if (ec == std::errc::no_such_file_or_directory) {
      return runs;
    }
    return fail(kLogNotRead, {platform::path_text(*log), platform::error_text(ec)});
  }
  std::string_view rest = *text;
  // A last piece without its line break is a write cut short.
  for (std::size_t end = rest.find('\n'); end != rest.npos; end = rest.find('\n')) {
    if (auto logged = parse_schedule_log_line(rest.substr(0, end))) {
      runs.push_back(std::move(*logged));
    }
    rest.remove_prefix(end + 1);
  }
  return runs;
}

} // namespace tarn
