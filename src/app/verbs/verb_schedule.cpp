#include "app/verbs/schedule_definition.h"
#include "app/verbs/verb.h"

#include "environment/su_folders.h"
#include "platform/fs.h"
#include "platform/scheduler.h"
#include "platform/text.h"

#include <iostream>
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
  int keep = 0;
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
constexpr Message kBadTime{"时间应为 HH:MM（00:00 到 23:59）：{}",
                           "the time must be HH:MM, 00:00 to 23:59: {}"};
constexpr Message kNoProgram{"无法确定本程序的位置", "the program's own file cannot be found"};
constexpr Message kNoFolderText{"文件夹路径不是有效的 UTF-8：{}",
                                "the folder's name is not UTF-8: {}"};
constexpr Message kUnquotable{"任务计划程序无法原样传递含 % 或控制字符的路径：{}",
                              "the Task Scheduler cannot pass a path holding % or control "
                              "characters as it stands: {}"};
constexpr Message kNoUnitFolder{"无法确定 systemd 用户单元文件夹",
                                "no folder for systemd user units is known"};
constexpr Message kNotOurs{"{} 不是 tarn 写的，不会替换或删除",
                           "{} was not written by tarn; it is left alone"};
constexpr Message kWriteFailed{"无法写入 {}：{}", "could not write {}: {}"};
constexpr Message kCommandFailed{"{} 失败：{}", "{} failed: {}"};
constexpr Message kNoSession{
    "没有 systemd 用户会话，未做任何更改。要用 cron 定时备份，请用 crontab -e 加入这一行：",
    "No systemd user session: nothing was changed. To back up with cron instead, add this line "
    "with crontab -e:"};
constexpr Message kNoCronLine{"没有 systemd 用户会话，且路径含换行，无法写成 crontab 行",
                              "no systemd user session, and a path holding a line break cannot "
                              "go into a crontab line"};
constexpr Message kAdded{"已设定：SketchUp {} {} {} 备份到 {}，保留 {} 个",
                         "Scheduled: SketchUp {} {} at {} to {}, keeping {}"};
constexpr Message kDaily{"每天", "daily"};
constexpr Message kWeekly{"每周一", "weekly (Mondays)"};
constexpr Message kNoneScheduled{"没有定时备份", "No scheduled backups"};
constexpr Message kListed{"SketchUp {}：{} {} 备份到 {}，保留 {} 个",
                          "SketchUp {}: {} at {} to {}, keeping {}"};
constexpr Message kNotScheduled{"SketchUp {} 没有定时备份", "SketchUp {} has no scheduled backup"};
constexpr Message kRemoved{"已删除 SketchUp {} 的定时备份",
                           "Removed the scheduled backup of SketchUp {}"};

json schedule_json(const Schedule &schedule) { return json::parse(schedule_record(schedule)); }

std::string schedule_text(const Message &message, const Schedule &schedule) {
  return say(message,
             {schedule.version, say(schedule.frequency == Frequency::Weekly ? kWeekly : kDaily),
              time_of_day_text(schedule), platform::escape_unprintable(schedule.folder),
              std::to_string(schedule.keep)});
}

Failure command_failure(const std::string &what, const platform::ChildOutcome &outcome) {
  std::string why =
      outcome.exit_code ? outcome.captured_stderr + outcome.captured_stdout : outcome.failure;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
    why.pop_back();
  }
  if (why.empty() && outcome.exit_code) {
    why = "exit status " + std::to_string(*outcome.exit_code);
  }
  return fail(kCommandFailed, {what, platform::escape_unprintable(why)});
}

Status run_checked(const std::string &what, const platform::ChildOutcome &outcome) {
  if (outcome.exit_code == 0) {
    return {};
  }
  return command_failure(what, outcome);
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The unit files of a version, and whether each is the program's own (or absent).
struct Units {
  std::filesystem::path service;
  std::filesystem::path timer;
};

Result<Units> units_of(const std::string &version) {
  const auto folder = platform::systemd_user_unit_folder();
  if (!folder) {
    return fail(kNoUnitFolder);
  }
  const std::string stem = unit_stem(version);
  return Units{*folder / platform::path_from_utf8(stem + ".service"),
               *folder / platform::path_from_utf8(stem + ".timer")};
}

// Whether the file is absent or the program's own; a file of anyone else's is refused.
Result<bool> ours(const std::filesystem::path &file) {
  std::error_code ec;
  const auto text = platform::read_file(file, ec);
  if (!text) {
    return false;
  }
  if (!schedule_of_unit(*text)) {
    return fail(kNotOurs, {platform::path_text(file)});
  }
  return true;
}

Status add_systemd(const Schedule &schedule, const std::string &program) {
  Result<Units> units = units_of(schedule.version);
  if (!units) {
    return units.failure();
  }
  for (const auto &file : {units->service, units->timer}) {
    if (Result<bool> own = ours(file); !own) {
      return own.failure();
    }
  }
  const std::string timer = unit_stem(schedule.version) + ".timer";
  std::error_code ec;
  platform::make_directories(units->service.parent_path(), ec);
  for (const auto &[file, text] : {std::pair{units->service, service_unit(schedule, program)},
                                   std::pair{units->timer, timer_unit(schedule)}}) {
    if (!ec) {
      platform::write_file_atomically(file, text, ec);
    }
    if (ec) {
      return fail(kWriteFailed, {platform::path_text(file), platform::error_text(ec)});
    }
  }
  if (Status reloaded =
          run_checked("systemctl --user daemon-reload", platform::run_systemctl({"daemon-reload"}));
      !reloaded) {
    return reloaded;
  }
  return run_checked("systemctl --user enable --now " + timer,
                     platform::run_systemctl({"enable", "--now", timer}));
}

Status add_task(const Schedule &schedule, const std::string &program) {
  const std::optional<std::string> xml = task_xml(schedule, program);
  if (!xml) {
    return fail(kUnquotable, {platform::escape_unprintable(schedule.folder)});
  }
  const auto records = platform::schedule_record_folder();
  if (!records) {
    return fail(kNoUnitFolder);
  }
  if (Status created = run_checked(
          "schtasks /Create", platform::create_scheduled_task(task_name(schedule.version), *xml));
      !created) {
    return created;
  }
  std::error_code ec;
  const auto record = *records / platform::path_from_utf8(schedule.version + ".json");
  platform::write_file_atomically(record, schedule_record(schedule) + "\n", ec);
  if (ec) {
    return fail(kWriteFailed, {platform::path_text(record), platform::error_text(ec)});
  }
  return {};
}

int run_add(Run &run, const ScheduleOptions &options) {
  if (Status named = check_su_version_name(options.version); !named) {
    return run.failed(named.failure());
  }
  if (options.daily == options.weekly) {
    return run.failed(fail(kNoFrequency));
  }
  const auto at = time_of_day(options.at);
  if (!at) {
    return run.failed(fail(kBadTime, {platform::escape_unprintable(options.at)}));
  }
  const auto folder = platform::path_utf8(absolute_path(options.folder));
  if (!folder) {
    return run.failed(fail(kNoFolderText, {platform::escape_unprintable(options.folder)}));
  }
  const auto program_path = platform::scheduled_program();
  const auto program = program_path ? platform::path_utf8(*program_path) : std::nullopt;
  if (!program) {
    return run.failed(fail(kNoProgram));
  }
  Schedule schedule{options.version, options.weekly ? Frequency::Weekly : Frequency::Daily,
                    at->first,       at->second,
                    *folder,         options.keep,
                    options.parts};
  if (!kWindows && !platform::systemd_user_session_available()) {
    const std::optional<std::string> line = crontab_line(schedule, *program);
    if (!line) {
      return run.failed(fail(kNoCronLine));
    }
    // Nothing is scheduled, so the exit status says so; the line is the answer all the same.
    run.done(json{{"scheduled", false}, {"crontab", *line}}, say(kNoSession) + "\n" + *line + "\n");
    return kFailed;
  }
  if (Status added = kWindows ? add_task(schedule, *program) : add_systemd(schedule, *program);
      !added) {
    return run.failed(added.failure());
  }
  json answer = schedule_json(schedule);
  answer["scheduled"] = true;
  return run.done(answer, schedule_text(kAdded, schedule) + "\n");
}

// The schedules the program registered, by version.
std::vector<Schedule> registered() {
  std::vector<Schedule> found;
  const auto folder =
      kWindows ? platform::schedule_record_folder() : platform::systemd_user_unit_folder();
  if (!folder) {
    return found;
  }
  std::error_code ec;
  for (const auto &entry : platform::list_directory(*folder, ec)) {
    const std::string name = platform::path_text(entry.path.filename());
    const bool candidate = kWindows ? name.ends_with(".json")
                                    : name.starts_with("tarn-backup-") && name.ends_with(".timer");
    if (!candidate) {
      continue;
    }
    std::error_code read_ec;
    const auto text = platform::read_file(entry.path, read_ec);
    if (!text) {
      continue;
    }
    const auto schedule = kWindows ? schedule_from_record(*text) : schedule_of_unit(*text);
    // A file renamed by hand stands for no schedule of the program's.
    if (schedule && name == (kWindows ? schedule->version + ".json"
                                      : unit_stem(schedule->version) + ".timer")) {
      found.push_back(*schedule);
    }
  }
  std::ranges::sort(found, {}, &Schedule::version);
  return found;
}

int run_list(Run &run, const ScheduleOptions &) {
  json answer = json::array();
  std::string text;
  for (const Schedule &schedule : registered()) {
    answer.push_back(schedule_json(schedule));
    text += schedule_text(kListed, schedule) + "\n";
  }
  return run.done(answer, text.empty() ? say(kNoneScheduled) + "\n" : text);
}

Status remove_systemd(const std::string &version, bool &found) {
  Result<Units> units = units_of(version);
  if (!units) {
    return units.failure();
  }
  for (const auto &file : {units->service, units->timer}) {
    Result<bool> own = ours(file);
    if (!own) {
      return own.failure();
    }
    found = found || *own;
  }
  if (!found) {
    return {};
  }
  if (platform::systemd_user_session_available()) {
    if (Status disabled = run_checked(
            "systemctl --user disable --now",
            platform::run_systemctl({"disable", "--now", unit_stem(version) + ".timer"}));
        !disabled) {
      return disabled;
    }
  }
  for (const auto &file : {units->timer, units->service}) {
    std::error_code ec;
    platform::remove_tree(file, ec);
    if (ec) {
      return fail(kWriteFailed, {platform::path_text(file), platform::error_text(ec)});
    }
  }
  if (platform::systemd_user_session_available()) {
    return run_checked("systemctl --user daemon-reload",
                       platform::run_systemctl({"daemon-reload"}));
  }
  return {};
}

Status remove_task(const std::string &version, bool &found) {
  const auto records = platform::schedule_record_folder();
  if (!records) {
    return {};
  }
  const auto record = *records / platform::path_from_utf8(version + ".json");
  found = platform::is_file(record);
  if (!found) {
    return {};
  }
  if (Status deleted = run_checked(
          "schtasks /Delete", platform::run_schtasks({"/Delete", "/TN", task_name(version), "/F"}));
      !deleted) {
    return deleted;
  }
  std::error_code ec;
  platform::remove_tree(record, ec);
  if (ec) {
    return fail(kWriteFailed, {platform::path_text(record), platform::error_text(ec)});
  }
  return {};
}

int run_remove(Run &run, const ScheduleOptions &options) {
  if (Status named = check_su_version_name(options.version); !named) {
    return run.failed(named.failure());
  }
  bool found = false;
  if (Status removed =
          kWindows ? remove_task(options.version, found) : remove_systemd(options.version, found);
      !removed) {
    return run.failed(removed.failure());
  }
  if (!found) {
    return run.failed(fail(kNotScheduled, {options.version}));
  }
  return run.done(json{{"version", options.version}, {"removed", true}},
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
  add->add_option("--keep", options->keep, say(kKeepOption))
      ->required()
      ->type_name("N")
      ->check(CLI::Range(1, 1000));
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
