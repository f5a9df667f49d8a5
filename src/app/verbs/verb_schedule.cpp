#include "app/schedules.h"
#include "app/verbs/verb.h"

#include "platform/fs.h"
#include "platform/text.h"

#include <memory>

namespace tarn::verbs {

namespace {

using nlohmann::json;

struct ScheduleOptions {
  std::string version;
  bool daily = false;
  bool weekly = false;
  std::string at = "12:00";
  std::string folder;
  std::uint64_t keep = 0;
  std::string parts;
  CLI::App *add = nullptr;
  CLI::App *list = nullptr;
  CLI::App *remove = nullptr;
};

constexpr Message kAddHelp{"添加或替换一个版本的定时备份",
                           "add or replace a version's scheduled backup"};
constexpr Message kListHelp{"列出定时备份", "list the scheduled backups"};
constexpr Message kRemoveHelp{"删除一个版本的定时备份", "remove a version's scheduled backup"};
constexpr Message kVersionOption{"要备份的 SketchUp 版本，例如 2024",
                                 "the SketchUp version to back up, e.g. 2024"};
constexpr Message kDailyOption{"每天备份", "back up every day"};
constexpr Message kWeeklyOption{"每周一备份", "back up every Monday"};
constexpr Message kAtOption{"备份时间（默认 12:00）", "the time of day (default 12:00)"};
constexpr Message kFolderOption{"存放备份的文件夹", "the folder the backups are kept in"};
constexpr Message kKeepOption{"保留最近的几个备份", "how many backups to keep"};
constexpr Message kNoFrequency{"请指定 --daily 或 --weekly", "--daily or --weekly is required"};
constexpr Message kNoFolderText{"文件夹路径不是有效的 UTF-8：{}",
                                "the folder's name is not UTF-8: {}"};
constexpr Message kAdded{"已设定：SketchUp {} {} {} 备份到 {}，保留 {} 个",
                         "Scheduled: SketchUp {} {} at {} to {}, keeping {}"};
constexpr Message kDaily{"每天", "daily"};
constexpr Message kWeekly{"每周一", "weekly (Mondays)"};
constexpr Message kNoneScheduled{"没有定时备份", "No scheduled backups"};
constexpr Message kListed{"SketchUp {}：{} {} 备份到 {}，保留 {} 个",
                          "SketchUp {}: {} at {} to {}, keeping {}"};
constexpr Message kLastWritten{"  上次（{}）：已写入 {}", "  last run ({}): wrote {}"};
constexpr Message kLastSkipped{"  上次（{}）：没有变化，已跳过",
                               "  last run ({}): unchanged, skipped"};
constexpr Message kLastFailed{"  上次（{}）：失败：{}", "  last run ({}): failed: {}"};
constexpr Message kUnseenFailure{"SketchUp {} 的定时备份失败（{}）：{}",
                                 "The scheduled backup of SketchUp {} failed ({}): {}"};
constexpr Message kNotScheduled{"SketchUp {} 没有定时备份", "SketchUp {} has no scheduled backup"};
constexpr Message kRemoved{"已删除 SketchUp {} 的定时备份",
                           "Removed the scheduled backup of SketchUp {}"};

std::string schedule_text(const Message &message, const Schedule &schedule) {
  return say(message,
             {schedule.version, say(schedule.frequency == Frequency::Weekly ? kWeekly : kDaily),
              time_of_day_text(schedule), platform::escape_unprintable(schedule.folder),
              std::to_string(schedule.keep)});
}

std::string last_run_text(const LoggedRun &logged) {
  const ScheduledRun &run = logged.run;
  switch (run.outcome) {
  case ScheduledRun::Outcome::Written:
    return say(kLastWritten, {logged.time, platform::escape_unprintable(run.archive)});
  case ScheduledRun::Outcome::Skipped:
    return say(kLastSkipped, {logged.time});
  case ScheduledRun::Outcome::Failed:
    break;
  }
  return say(kLastFailed, {logged.time, platform::escape_unprintable(run.reason)});
}

int run_add(Run &run, const ScheduleOptions &options) {
  if (options.daily == options.weekly) {
    return run.failed(fail(kNoFrequency));
  }
  const auto folder = platform::path_utf8(absolute_path(options.folder));
  if (!folder) {
    return run.failed(fail(kNoFolderText, {platform::escape_unprintable(options.folder)}));
  }
  std::vector<std::string> parts;
  if (const std::optional<Parts> asked = asked_parts(options.parts)) {
    for (std::string_view name : part_names(*asked)) {
      parts.emplace_back(name);
    }
  }
  Result<ScheduleEntry> saved =
      save_schedule({options.version, options.weekly ? "weekly" : "daily", options.at, *folder,
                     options.keep, std::move(parts)});
  if (!saved) {
    return run.failed(saved.failure());
  }
  return run.done(saved->to_json(), schedule_text(kAdded, saved->schedule) + "\n");
}

int run_list(Run &run, const ScheduleOptions &) {
  Result<ScheduleOverview> overview = list_schedules();
  if (!overview) {
    return run.failed(overview.failure());
  }
  std::string text;
  for (const ScheduleEntry &entry : overview->schedules) {
    text += schedule_text(kListed, entry.schedule) + "\n";
    if (entry.last_run) {
      text += last_run_text(*entry.last_run) + "\n";
    }
  }
  if (text.empty()) {
    text = say(kNoneScheduled) + "\n";
  }
  if (const auto &failed = overview->unseen_failure) {
    text += say(kUnseenFailure, {failed->run.version, failed->time,
                                 platform::escape_unprintable(failed->run.reason)}) +
            "\n";
  }
  if (overview->scheduler.unavailable) {
    text += scheduler_unavailable_text(overview->scheduler, language()) + "\n";
  }
  return run.done(overview->to_json(), text);
}

int run_remove(Run &run, const ScheduleOptions &options) {
  Result<bool> removed = remove_schedule(options.version);
  if (!removed) {
    return run.failed(removed.failure());
  }
  if (!*removed) {
    return run.failed(fail(kNotScheduled, {options.version}));
  }
  return run.done(json{{"suVersion", options.version}, {"removed", true}},
                  say(kRemoved, {options.version}) + "\n");
}

int run_schedule(Run &run, const ScheduleOptions &options) {
  if (options.add->parsed()) {
    return run_add(run, options);
  }
  if (options.remove->parsed()) {
    return run_remove(run, options);
  }
  return run_list(run, options);
}

VerbBody define_schedule(CLI::App &app) {
  auto options = std::make_shared<ScheduleOptions>();
  app.require_subcommand(1, 1);
  // --json and --help stand after the subcommand too.
  app.fallthrough();
  CLI::App *add = app.add_subcommand("add", say(kAddHelp));
  add->add_option("--version", options->version, say(kVersionOption))->required()->type_name("V");
  CLI::Option *daily = add->add_flag("--daily", options->daily, say(kDailyOption));
  add->add_flag("--weekly", options->weekly, say(kWeeklyOption))->excludes(daily);
  add->add_option("--at", options->at, say(kAtOption))->type_name("HH:MM");
  add->add_option("--to-folder", options->folder, say(kFolderOption))->required()->type_name("DIR");
  add->add_option("--keep", options->keep, say(kKeepOption))->required()->type_name("N");
  add_parts_option(*add, options->parts);
  options->add = add;
  options->list = app.add_subcommand("list", say(kListHelp));
  CLI::App *remove = app.add_subcommand("remove", say(kRemoveHelp));
  remove->add_option("--version", options->version, say(kVersionOption))
      ->required()
      ->type_name("V");
  options->remove = remove;
  return body_of<ScheduleOptions>(options, run_schedule);
}

} // namespace

const Verb kScheduleVerb{
    "schedule",
    {"定时备份（当前用户，无需管理员权限）", "scheduled backups under the user's own account"},
    "schedule add --version V (--daily | --weekly) [--at HH:MM] --to-folder DIR --keep N "
    "[--parts LIST]\n  tarn schedule list [--json]\n  tarn schedule remove --version V",
    define_schedule,
};

} // namespace tarn::verbs
