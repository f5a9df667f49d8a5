/*
 * Registers, lists and removes the program's scheduled backups, using systemd user timers or, on
 * Windows, the Task Scheduler, as fixed per build by kKind. Each schedule lives as a file in a
 * record folder: the .service and .timer pair on systemd, or a JSON copy on Windows. Listing reads
 * those files back and keeps only the ones whose name matches the version they carry. Saving
 * checks the request, builds a Schedule, then writes files and runs systemctl or schtasks, with
 * FilesBefore putting the earlier files back if a step fails part way. Listing also pairs each
 * schedule with its last log line and picks the newest failure later than the moment stored by
 * acknowledge_schedule_failure.
 */
#include "app/schedules.h"

#include "app/verbs/verb_support.h"
#include "environment/su_folders.h"
#include "environment/versions.h"
#include "platform/fs.h"
#include "platform/scheduler.h"
#include "platform/text.h"
#include "restore/backup_history.h"

#include <algorithm>

namespace tarn {

namespace {

constexpr Message kBadFrequency{"频率应为 daily 或 weekly：{}",
                                "the frequency must be daily or weekly: {}"};
constexpr Message kBadTime{"时间应为 HH:MM（00:00 到 23:59）：{}",
                           "the time must be HH:MM, 00:00 to 23:59: {}"};
constexpr Message kNotAbsolute{"备份文件夹应为完整路径：{}",
                               "the folder must be an absolute path: {}"};
constexpr Message kNoFolder{"备份文件夹不存在：{}", "the folder does not exist: {}"};
constexpr Message kNoProgram{"无法确定本程序的位置", "the program's own file cannot be found"};
constexpr Message kUnquotable{"任务计划程序无法原样传递含 % 或控制字符的路径：{}",
                              "the Task Scheduler cannot pass a path holding % or control "
                              "characters as it stands: {}"};
constexpr Message kNoUnitFolder{"无法确定 systemd 用户单元文件夹",
                                "no folder for systemd user units is known"};
constexpr Message kNoRecordFolder{"无法确定本地应用数据文件夹",
                                  "no local application-data folder is known"};
constexpr Message kNotOurs{"{} 不是 tarn 写的，不会替换或删除",
                           "{} was not written by tarn; it is left alone"};
constexpr Message kWriteFailed{"无法写入 {}：{}", "could not write {}: {}"};
constexpr Message kCommandFailed{"{} 失败：{}", "{} failed: {}"};
constexpr Message kNotPutBack{"{}\n未能恢复 {}：{}", "{}\n{} could not be put back: {}"};
constexpr Message kNoSession{"没有 systemd 用户会话，无法设定定时备份",
                             "No systemd user session: "
                             "no backup can be scheduled"};
constexpr Message kNoSessionCron{
    "没有 systemd 用户会话，未做任何更改。要用 cron 定时备份，请用 crontab -e 加入这一行：\n{}",
    "No systemd user session: nothing was changed. To back up with cron instead, add this line "
    "with crontab -e:\n{}"};
constexpr Message kNoCronLine{
    "没有 systemd 用户会话，且路径含换行或不可见字符，无法写成 crontab 行",
    "no systemd user session, and a path holding a line break or an invisible character cannot "
    "go into a crontab line"};
constexpr Message kNoStateFolder{"无法确定计划备份日志所在的文件夹",
                                 "no folder for the schedule log is known"};
constexpr Message kCronInstead{"要改用 cron 定时备份，请用 crontab -e 加入：",
                               "To back up with cron instead, add with crontab -e:"};
constexpr Message kNotRfc3339{"时间应为 RFC 3339 格式：{}", "not an RFC 3339 time: {}"};
constexpr Message kSeenNotWritten{"无法记录已查看的失败 {}：{}",
                                  "could not record the failures seen in {}: {}"};

#ifdef _WIN32
// A constant per build, so each build only ever takes one scheduler's branches below.
constexpr SchedulerKind kKind = SchedulerKind::TaskScheduler;
#else
constexpr SchedulerKind kKind = SchedulerKind::Systemd;
#endif

// Paths and command output are shown through escape_unprintable, so a control character in them
// cannot break the message it is put in.
std::string shown(std::string_view text) { return platform::escape_unprintable(text); }

// A child that exited has an exit code, and its reason is stderr followed by stdout; a child with
// no exit code gives outcome.failure instead. Trailing line breaks are trimmed, and an exit with
// no output at all reads, for example, "exit status 3".
Failure command_failure(const std::string &what, const platform::ChildOutcome &outcome) {
  std::string why =
      outcome.exit_code ? outcome.captured_stderr + outcome.captured_stdout : outcome.failure;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
    why.pop_back();
  }
  if (why.empty() && outcome.exit_code) {
    why = "exit status " + std::to_string(*outcome.exit_code);
  }
  return fail(kCommandFailed, {what, shown(why)});
}

Status run_checked(const std::string &what, const platform::ChildOutcome &outcome) {
  // An optional compared with 0 is equal only when it holds 0, so an outcome with no exit code
  // counts as a failure.
  if (outcome.exit_code == 0) {
    return {};
  }
  return command_failure(what, outcome);
}

// Where the program's own record of each schedule is kept: the units themselves on Linux, the
// copies of the tasks on Windows.
Result<std::filesystem::path> record_folder() {
  // `if constexpr` keeps the other platform's folder call out of this build entirely.
  if constexpr (kKind == SchedulerKind::Systemd) {
    if (auto folder = platform::systemd_user_unit_folder()) {
      return *folder;
    }
    return fail(kNoUnitFolder);
  } else {
    if (auto folder = platform::schedule_record_folder()) {
      return *folder;
    }
    return fail(kNoRecordFolder);
  }
}

// The same name is used to write a record and to recognise one in registered(), so the two must
// stay in step: the timer's file on systemd, "<version>.json" on Windows.
std::string record_name(std::string_view version) {
  return kKind == SchedulerKind::Systemd ? unit_stem(version) + ".timer"
                                         : std::string(version) + ".json";
}

std::optional<Schedule> schedule_in(std::string_view text) {
  return kKind == SchedulerKind::Systemd ? schedule_of_unit(text) : schedule_from_record(text);
}

// The schedules the program registered, by version.
std::vector<Schedule> registered(const std::filesystem::path &folder) {
  std::vector<Schedule> found;
  std::error_code ec;
  for (const auto &entry : platform::list_directory(folder, ec)) {
    std::error_code read_ec;
    const auto text = platform::read_file(entry.path, read_ec);
    // An unreadable file gives no text and so no schedule; it is skipped rather than reported.
    const auto schedule = text ? schedule_in(*text) : std::nullopt;
    // A file renamed by hand stands for no schedule of the program's.
    if (schedule && platform::path_text(entry.path.filename()) == record_name(schedule->version)) {
      found.push_back(*schedule);
    }
  }
  // Each version is tied to a single file name in one folder, so no two entries share a version
  // and the order is fully determined.
  std::ranges::sort(found, {}, &Schedule::version);
  return found;
}

struct Units {
  std::filesystem::path service;
  std::filesystem::path timer;
};

// Both unit paths come from unit_stem(version), the same stem the timer name passed to systemctl
// is built from.
Units units_in(const std::filesystem::path &folder, std::string_view version) {
  const std::string stem = unit_stem(version);
  return {folder / platform::path_from_utf8(stem + ".service"),
          folder / platform::path_from_utf8(stem + ".timer")};
}

// Whether the file is the program's own, or absent (false); a file of anyone else's is refused.
Result<bool> ours(const std::filesystem::path &file) {
  std::error_code ec;
  const auto text = platform::read_file(file, ec);
  // A file that cannot be read is treated as absent, just like a missing one.
  if (!text) {
    return false;
  }
  // Ownership means only that the text parses as one of the program's units; this applies to the
  // .service file as well as the .timer.
  if (!schedule_of_unit(*text)) {
    return fail(kNotOurs, {platform::path_text(file)});
  }
  return true;
}

// The files as they were before a change, to be put back when the change fails part way: a
// schedule must never be listed that the system does not run, nor an earlier one lost.
class FilesBefore {
public:
  // Each file's text is read now; nullopt records that there was no file, so that put_back removes
  // whatever the change created.
  explicit FilesBefore(std::vector<std::filesystem::path> files) {
    for (auto &file : files) {
      std::error_code ec;
      std::optional<std::string> text = platform::read_file(file, ec);
      saved_.emplace_back(std::move(file), std::move(text));
    }
  }

  // The failure, followed by what could not be put back and where.
  Failure put_back(Failure failure) const {
    // Every file is attempted even after one fails. Each failure wraps the previous one, so the
    // message lists the first cause followed by each file that could not be put back.
    for (const auto &[file, text] : saved_) {
      std::error_code ec;
      if (text) {
        platform::write_file_atomically(file, *text, ec);
      } else {
        platform::remove_tree(file, ec);
      }
      if (ec) {
        failure = Failure(
            kNotPutBack, {std::move(failure), platform::path_text(file), platform::error_text(ec)});
      }
    }
    return failure;
  }

private:
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> saved_;
};

// Declared ahead so that add_systemd, which wraps it with the rollback, can come first.
Status write_and_enable_units(const std::filesystem::path &folder, const Units &units,
                              const Schedule &schedule, const std::string &program);

Status add_systemd(const std::filesystem::path &folder, const Schedule &schedule,
                   const std::string &program) {
  const Units units = units_in(folder, schedule.version);
  // Both files are checked before anything is written, so a foreign unit of the same name is
  // refused without being touched.
  for (const auto &file : {units.service, units.timer}) {
    if (Result<bool> own = ours(file); !own) {
      return own.failure();
    }
  }
  // The snapshot is taken after the ownership check, so a rollback only ever restores the
  // program's own files or removes new ones.
  const FilesBefore before({units.service, units.timer});
  Status added = write_and_enable_units(folder, units, schedule, program);
  if (!added) {
    Failure failure = before.put_back(added.failure());
    // The manager goes back to the files as they are again; it already failed once, so its
    // answer adds nothing.
    (void)platform::run_systemctl({"daemon-reload"});
    return failure;
  }
  return added;
}

Status write_and_enable_units(const std::filesystem::path &folder, const Units &units,
                              const Schedule &schedule, const std::string &program) {
  const std::string timer = unit_stem(schedule.version) + ".timer";
  std::error_code ec;
  // An error here is carried in ec, so the loop below reports it against the service file without
  // writing either file.
  platform::make_directories(folder, ec);
  for (const auto &[file, text] : {std::pair{units.service, service_unit(schedule, program)},
                                   std::pair{units.timer, timer_unit(schedule)}}) {
    if (!ec) {
      platform::write_file_atomically(file, text, ec);
    }
    if (ec) {
      return fail(kWriteFailed, {platform::path_text(file), platform::error_text(ec)});
    }
  }
  // The reload makes the manager read the new files. Enable --now then starts the timer; when a
  // schedule is being replaced, the reload is what brings in its new times.
  if (Status reloaded =
          run_checked("systemctl --user daemon-reload", platform::run_systemctl({"daemon-reload"}));
      !reloaded) {
    return reloaded;
  }
  return run_checked("systemctl --user enable --now " + timer,
                     platform::run_systemctl({"enable", "--now", timer}));
}

Status add_task(const std::filesystem::path &folder, const Schedule &schedule,
                const std::string &program) {
  // task_xml answers nothing when a path cannot be passed to the Task Scheduler as it stands,
  // which the message attributes to the folder.
  const std::optional<std::string> xml = task_xml(schedule, program);
  if (!xml) {
    return fail(kUnquotable, {shown(schedule.folder)});
  }
  // The record first: a task that runs but is never listed could not be removed from the page.
  const auto record = folder / platform::path_from_utf8(record_name(schedule.version));
  const FilesBefore before({record});
  std::error_code ec;
  platform::make_directories(folder, ec);
  if (!ec) {
    // The record is written before the task is created, so if schtasks /Create fails, put_back
    // removes the record again or restores the earlier one.
    platform::write_file_atomically(record, schedule_record(schedule) + "\n", ec);
  }
  if (ec) {
    return fail(kWriteFailed, {platform::path_text(record), platform::error_text(ec)});
  }
  if (Status created = run_checked(
          "schtasks /Create", platform::create_scheduled_task(task_name(schedule.version), *xml));
      !created) {
    return before.put_back(created.failure());
  }
  return {};
}

// `found` is both read and set. The caller starts it at false, and it becomes true when either
// unit file is present.
Status remove_systemd(const std::filesystem::path &folder, std::string_view version, bool &found) {
  const Units units = units_in(folder, version);
  for (const auto &file : {units.service, units.timer}) {
    // A foreign file at either path stops the removal before any change is made.
    Result<bool> own = ours(file);
    if (!own) {
      return own.failure();
    }
    found = found || *own;
  }
  if (!found) {
    return {};
  }
  // Without a user manager no timer of ours is active: the files are all there is.
  const bool session = platform::systemd_user_session_available();
  // Disable --now both stops the timer and unlinks it. The files are removed only after this
  // succeeds, so a failure leaves the schedule still listed.
  if (session) {
    if (Status disabled = run_checked(
            "systemctl --user disable --now",
            platform::run_systemctl({"disable", "--now", unit_stem(version) + ".timer"}));
        !disabled) {
      return disabled;
    }
  }
  // The timer goes first, so at no point does a timer file remain whose service file is already
  // gone.
  for (const auto &file : {units.timer, units.service}) {
    std::error_code ec;
    platform::remove_tree(file, ec);
    if (ec) {
      return fail(kWriteFailed, {platform::path_text(file), platform::error_text(ec)});
    }
  }
  if (session) {
    return run_checked("systemctl --user daemon-reload",
                       platform::run_systemctl({"daemon-reload"}));
  }
  return {};
}

Status remove_task(const std::filesystem::path &folder, std::string_view version, bool &found) {
  const auto record = folder / platform::path_from_utf8(record_name(version));
  // Only the record decides whether a schedule exists: a task of this name without a record is
  // left alone and reported as not found.
  found = platform::is_file(record);
  if (!found) {
    return {};
  }
  // The task is deleted before the record. If schtasks fails, the record stays and the schedule is
  // still listed, so removal can be tried again.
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

// The path the scheduler is told to run, as UTF-8. It fails both when no path is known and when
// the path has no UTF-8 form.
Result<std::string> program_text() {
  const auto path = platform::scheduled_program();
  const auto text = path ? platform::path_utf8(*path) : std::nullopt;
  if (!text) {
    return fail(kNoProgram);
  }
  return *text;
}

// Where the time of the latest failure the user has seen is kept.
std::optional<std::filesystem::path> seen_file() {
  const auto log = platform::schedule_log_file();
  if (!log) {
    return std::nullopt;
  }
  // The file sits in the same folder as the schedule log.
  return log->parent_path() / "schedule-failures-seen";
}

// The moment up to which failures have been seen; the beginning of time when none was recorded.
std::int64_t seen_until() {
  const auto file = seen_file();
  std::error_code ec;
  const auto text = file ? platform::read_file(*file, ec) : std::nullopt;
  if (!text) {
    return INT64_MIN;
  }
  // Only the first line is read. A missing file, or a time that does not parse, gives INT64_MIN,
  // so every logged failure then counts as unseen.
  const std::string_view time = std::string_view(*text).substr(0, text->find('\n'));
  return rfc3339_nanoseconds(time).value_or(INT64_MIN);
}

std::optional<LoggedRun> last_run_of(const std::vector<LoggedRun> &log, std::string_view version) {
  // The search runs from the end, so it answers the last matching line in log order.
  const auto found =
      std::ranges::find(log.rbegin(), log.rend(), version, [](const LoggedRun &logged) {
        return std::string_view(logged.run.version);
      });
  return found == log.rend() ? std::nullopt : std::optional(*found);
}

nlohmann::json logged_run_json(const LoggedRun &logged) {
  const ScheduledRun &run = logged.run;
  return {{"time", logged.time},    {"outcome", std::string(outcome_word(run.outcome))},
          {"archive", run.archive}, {"bytes", run.bytes},
          {"reason", run.reason},   {"removed", run.removed}};
}

} // namespace

// For example, with two schedules listed and no session, the result is the reason, then the
// kCronInstead wording, then each of the two crontab lines on its own line.
std::string scheduler_unavailable_text(const SchedulerState &state, Language language) {
  if (!state.unavailable) {
    return {};
  }
  std::string text = state.unavailable->text(language);
  if (!state.crontab_lines.empty()) {
    text += '\n';
    text += kCronInstead.wording(language);
    for (const std::string &line : state.crontab_lines) {
      text += '\n';
      text += line;
    }
  }
  return text;
}

nlohmann::json ScheduleEntry::to_json() const {
  // An empty "parts" array stands for every part; see schedule_parts.
  return {{"suVersion", schedule.version},
          {"frequency", std::string(frequency_word(schedule.frequency))},
          {"at", time_of_day_text(schedule)},
          {"folder", schedule.folder},
          {"keep", schedule.keep},
          {"parts", schedule_parts(schedule)},
          {"lastRun", last_run ? logged_run_json(*last_run) : nlohmann::json(nullptr)}};
}

nlohmann::json ScheduleOverview::to_json() const {
  nlohmann::json state = {
      {"available", !scheduler.unavailable},
      {"kind", scheduler.kind == SchedulerKind::Systemd ? "systemd" : "task_scheduler"}};
  if (scheduler.unavailable) {
    // The lines go apart from the words: they are to be copied whole, not read out of a text.
    state["reason"] = scheduler.unavailable->text(Language::Chinese);
    state["crontabLines"] = scheduler.crontab_lines;
  }
  nlohmann::json listed = nlohmann::json::array();
  for (const ScheduleEntry &entry : schedules) {
    listed.push_back(entry.to_json());
  }
  return {{"scheduler", std::move(state)},
          {"schedules", std::move(listed)},
          {"unseenFailure", unseen_failure
                                ? nlohmann::json{{"time", unseen_failure->time},
                                                 {"suVersion", unseen_failure->run.version},
                                                 {"reason", unseen_failure->run.reason}}
                                : nlohmann::json(nullptr)}};
}

std::vector<std::string> schedule_parts(const Schedule &schedule) {
  std::vector<std::string> parts;
  // An empty parts string is how every part is stored, and it gives an empty list.
  if (schedule.parts.empty()) {
    return parts;
  }
  const std::optional<verbs::Parts> parsed = verbs::parse_parts(schedule.parts);
  if (!parsed) {
    // A record edited by hand: its words as they stand, which the backup will refuse.
    for (std::size_t start = 0; start <= schedule.parts.size();) {
      const std::size_t comma = std::min(schedule.parts.find(',', start), schedule.parts.size());
      parts.push_back(schedule.parts.substr(start, comma - start));
      start = comma + 1;
    }
  } else if (*parsed != verbs::Parts{true, true, true}) {
    for (std::string_view name : verbs::part_names(*parsed)) {
      parts.emplace_back(name);
    }
  }
  return parts;
}

Result<ScheduleOverview> list_schedules() {
  ScheduleOverview overview;
  overview.scheduler.kind = kKind;
  Result<std::filesystem::path> folder = record_folder();
  // No record folder is not an error of the listing: the overview is still answered, with the
  // reason in `unavailable` and no schedules.
  if (!folder) {
    overview.scheduler.unavailable = folder.failure();
    return overview;
  }
  Result<std::vector<LoggedRun>> log = read_schedule_log();
  if (!log) {
    return log.failure();
  }
  for (const Schedule &schedule : registered(*folder)) {
    overview.schedules.push_back({schedule, last_run_of(*log, schedule.version)});
  }
  // Schedules stay listed without a session, with a crontab line for each one that can be written.
  // If the program's own path is unknown, no lines are added and no failure is given.
  if (kKind == SchedulerKind::Systemd && !platform::systemd_user_session_available()) {
    overview.scheduler.unavailable = fail(kNoSession);
    if (Result<std::string> program = program_text()) {
      for (const ScheduleEntry &entry : overview.schedules) {
        if (auto line = crontab_line(entry.schedule, *program)) {
          overview.scheduler.crontab_lines.push_back(*line);
        }
      }
    }
  }
  const std::int64_t seen = seen_until();
  // The scan runs from the end, and the first failed run later than the stored moment wins. A run
  // whose time does not parse gives INT64_MIN, which is never greater than seen, so it is never
  // reported.
  for (auto logged = log->rbegin(); logged != log->rend(); ++logged) {
    if (logged->run.outcome == ScheduledRun::Outcome::Failed &&
        rfc3339_nanoseconds(logged->time).value_or(INT64_MIN) > seen) {
      overview.unseen_failure = *logged;
      break;
    }
  }
  return overview;
}

Result<ScheduleEntry> save_schedule(const ScheduleRequest &request) {
  // The checks run in this order and stop at the first failure, so only one reason is ever given.
  if (Status installed = require_installed_su_version(request.version); !installed) {
    return installed.failure();
  }
  const std::optional<Frequency> frequency = frequency_of(request.frequency);
  if (!frequency) {
    return fail(kBadFrequency, {request.frequency});
  }
  const auto at = time_of_day(request.at);
  if (!at) {
    return fail(kBadTime, {request.at});
  }
  const std::filesystem::path folder = platform::path_from_utf8(request.folder);
  if (!folder.is_absolute()) {
    return fail(kNotAbsolute, {request.folder});
  }
  if (!platform::is_folder(folder)) {
    return fail(kNoFolder, {request.folder});
  }
  if (request.keep < 1) {
    return fail(kKeepAtLeastOne);
  }
  std::string parts;
  for (const std::string &part : request.parts) {
    // The parts are joined with commas, so ["plugins", "env"] becomes "plugins,env", the form
    // parse_parts reads. An empty list means every part.
    parts += (parts.empty() ? "" : ",") + part;
  }
  const std::optional<verbs::Parts> parsed =
      parts.empty() ? verbs::Parts{true, true, true} : verbs::parse_parts(parts);
  // A list that parses but selects no part is refused with the same message as an unknown name.
  if (!parsed || !parsed->any()) {
    return fail(verbs::kUnknownParts, {parts, verbs::kPartNames});
  }
  // Every part is the backup's own default, and is written as none.
  const bool every = *parsed == verbs::Parts{true, true, true};
  const Schedule schedule{request.version,
                          *frequency,
                          at->first,
                          at->second,
                          platform::path_text(folder.lexically_normal()),
                          request.keep,
                          every ? std::string() : verbs::parts_list(*parsed)};
  Result<std::filesystem::path> records = record_folder();
  if (!records) {
    return records.failure();
  }
  Result<std::string> program = program_text();
  if (!program) {
    return program.failure();
  }
  // Without a systemd user session nothing is written: the answer is a failure that carries the
  // crontab line, or kNoCronLine when no line can be written.
  if (kKind == SchedulerKind::Systemd && !platform::systemd_user_session_available()) {
    const std::optional<std::string> line = crontab_line(schedule, *program);
    return line ? fail(kNoSessionCron, {*line}) : fail(kNoCronLine);
  }
  // Saving replaces the files for this version in place, so saving a version that already has a
  // schedule replaces it.
  if (Status added = kKind == SchedulerKind::Systemd ? add_systemd(*records, schedule, *program)
                                                     : add_task(*records, schedule, *program);
      !added) {
    return added.failure();
  }
  // A log that cannot be read now leaves the last run unknown; the next listing says why.
  Result<std::vector<LoggedRun>> log = read_schedule_log();
  return ScheduleEntry{schedule, log ? last_run_of(*log, schedule.version) : std::nullopt};
}

Result<bool> remove_schedule(std::string_view version) {
  // Only the name is checked, not whether that version is still installed, so the schedule of a
  // removed version can still be deleted.
  if (Status named = check_su_version_name(version); !named) {
    return named.failure();
  }
  Result<std::filesystem::path> folder = record_folder();
  if (!folder) {
    return folder.failure();
  }
  bool found = false;
  // `found` starts at false, and each remover sets it only when it finds the program's own files.
  if (Status removed = kKind == SchedulerKind::Systemd ? remove_systemd(*folder, version, found)
                                                       : remove_task(*folder, version, found);
      !removed) {
    return removed.failure();
  }
  return found;
}

Status acknowledge_schedule_failure(std::string_view time) {
  const std::optional<std::int64_t> moment = rfc3339_nanoseconds(time);
  if (!moment) {
    return fail(kNotRfc3339, {time});
  }
  const auto file = seen_file();
  if (!file) {
    return fail(kNoStateFolder);
  }
  // The stored moment only ever moves forward, so an older or equal time returns success without
  // writing anything.
  if (*moment <= seen_until()) {
    return {};
  }
  std::error_code ec;
  platform::make_directories(file->parent_path(), ec);
  if (!ec) {
    // The time is stored as it was given, not normalised; seen_until parses it again on each read.
    platform::write_file_atomically(*file, std::string(time) + "\n", ec);
  }
  if (ec) {
    return fail(kSeenNotWritten, {platform::path_text(*file), platform::error_text(ec)});
  }
  return {};
}

} // namespace tarn
