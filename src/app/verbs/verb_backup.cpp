#include "app/schedule_log.h"
#include "app/verbs/verb.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "restore/backup_history.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace tarn::verbs {

namespace {

using nlohmann::json;

struct BackupOptions {
  bool yes = false;
  std::string version;
  std::string output; // -o
  std::string parts;  // empty when not given
  bool store = false; // no compression
  std::string description;
  std::string to_folder;  // empty when not given
  std::uint64_t keep = 0; // 0 when not given: every archive stays
  bool log = false;       // a scheduled run's: the outcome goes to the schedule log too
};

constexpr Message kVersionOption{"要备份的 SketchUp 版本，例如 2024",
                                 "the SketchUp version to back up, e.g. 2024"};
constexpr Message kOutputOption{"备份文件（默认：当前文件夹中的 MyBackup_SU<版本>_<日期>.tarn）",
                                "the archive to write (default: MyBackup_SU<V>_<YYMMDD>.tarn "
                                "in the current folder)"};
constexpr Message kStoreOption{"不压缩（更快，文件更大）",
                               "store without compression (faster, larger)"};
constexpr Message kDescriptionOption{"备注说明", "a note recorded in the archive"};
constexpr Message kToFolderOption{
    "把备份写入此文件夹（自动命名）；与上次备份相比没有变化时跳过",
    "write the archive into this folder under the proposed name; skipped when nothing changed "
    "since the newest archive of the version there"};
constexpr Message kKeepOption{
    "只保留此文件夹中本程序为该版本写的最新 N 个备份（新备份检查无误后才删除较旧的）",
    "keep only the newest N archives this program wrote for the version in the folder (older "
    "ones are removed only once the new one checks sound)"};
constexpr Message kNotAFolder{"{} 不是文件夹", "{} is not a folder"};
constexpr Message kSkipped{"SketchUp {} 自上次备份以来没有变化，已跳过",
                           "SketchUp {} is unchanged since the last backup; skipped"};
constexpr Message kRemovedOld{"已删除较旧的备份 {}", "Removed the older backup {}"};
constexpr Message kNotRemoved{"未能删除较旧的备份 {}: {}",
                              "could not remove the older backup {}: {}"};
constexpr Message kYesHelp{"不询问，直接替换", "replace without asking"};
constexpr Message kBackedUp{"已备份 SketchUp {} 到 {}（{}）", "Backed up SketchUp {} to {} ({})"};

std::string shown(const std::string &path) { return platform::escape_unprintable(path); }

// What a run came to: its answer, and the line it adds to the schedule log when it has --log.
struct BackedUp {
  json answer;
  std::string text;
  ScheduledRun logged;
};

// A backup into a folder that keeps the version's history (create_kept_backup): the proposed
// name there, nothing written when nothing changed, the oldest archives beyond --keep removed.
Result<BackedUp> back_up_kept(Run &run, const BackupOptions &options, const Parts &parts) {
  const std::filesystem::path folder = absolute_path(options.to_folder);
  if (!platform::is_folder(folder)) {
    return fail(kNotAFolder, {platform::path_text(folder)});
  }
  const std::filesystem::path path =
      unused_archive_path(folder, "MyBackup_SU" + options.version + "_" + date_stamp_today());
  Result<json> app_version = run.call("get_app_version");
  if (!app_version) {
    return app_version.failure();
  }
  const json request = {{"suVersion", options.version},
                        {"backupPlugins", parts.plugins},
                        {"backupShortcuts", parts.shortcuts},
                        {"backupEnv", parts.env},
                        {"desc", options.description},
                        {"outputPath", platform::path_text(path)},
                        {"creatorVersion", *app_version},
                        {"useCompression", !options.store},
                        {"keep", options.keep}};
  run.stage(kBackingUp, {options.version, shown(platform::path_text(path))});
  run.cancel_on_stop_request();
  Result<json> made = run.call("create_kept_backup", request);
  if (!made) {
    return made.failure();
  }
  BackedUp done{*made, {}, {}};
  done.logged.version = options.version;
  done.answer["su_version"] = options.version;
  if (done.answer.value("skipped", false)) {
    done.logged.outcome = ScheduledRun::Outcome::Skipped;
    if (options.log) {
      // The run compared with the newest of the version's archives there.
      const std::vector<KeptArchive> kept = kept_archives(folder, options.version);
      done.logged.archive = kept.empty() ? "" : platform::path_text(kept.back().path);
    }
    done.text = say(kSkipped, {options.version}) + "\n";
    return done;
  }
  const std::uint64_t bytes = platform::file_size_or_zero(path);
  done.answer.update({{"bytes", bytes}, {"compressed", !options.store}});
  done.logged.outcome = ScheduledRun::Outcome::Written;
  done.logged.archive = platform::path_text(path);
  done.logged.bytes = bytes;
  done.text = say(kBackedUp, {options.version, shown(platform::path_text(path)),
                              size_text(static_cast<double>(bytes))}) +
              "\n";
  for (const json &removed : done.answer["removed"]) {
    done.logged.removed.push_back(removed.get<std::string>());
    done.text += say(kRemovedOld, {shown(removed.get<std::string>())}) + "\n";
  }
  for (const json &kept : done.answer["not_removed"]) {
    done.text += say(kNotRemoved, {shown(kept.value("path", "")), kept.value("reason", "")}) + "\n";
  }
  return done;
}

Result<BackedUp> back_up(Run &run, const BackupOptions &options) {
  const Parts parts = asked_parts(options.parts).value_or(Parts{true, true, true});
  if (Result<void> installed = check_installed(run, options.version); !installed) {
    return installed.failure();
  }
  if (!options.to_folder.empty()) {
    return back_up_kept(run, options, parts);
  }
  Result<std::filesystem::path> path = backup_destination(
      run, options.output, "MyBackup_SU" + options.version + "_" + date_stamp_today());
  if (!path) {
    return path.failure();
  }
  Result<json> counts =
      write_backup(run, options.version, parts, *path, options.description, !options.store);
  if (!counts) {
    return counts.failure();
  }
  const std::uint64_t bytes = platform::file_size_or_zero(*path);
  BackedUp done{*counts,
                say(kBackedUp, {options.version, shown(platform::path_text(*path)),
                                size_text(static_cast<double>(bytes))}) +
                    "\n",
                {}};
  done.logged.version = options.version;
  done.logged.outcome = ScheduledRun::Outcome::Written;
  done.logged.archive = platform::path_text(*path);
  done.logged.bytes = bytes;
  done.answer.update({{"path", platform::path_text(*path)},
                      {"bytes", bytes},
                      {"su_version", options.version},
                      {"compressed", !options.store}});
  return done;
}

int run_backup(Run &run, const BackupOptions &options) {
  Result<BackedUp> done = back_up(run, options);
  if (options.log) {
    ScheduledRun failed;
    if (!done) {
      failed.version = options.version;
      failed.reason = done.failure().text(language());
    }
    const ScheduledRun &logged = done ? done->logged : failed;
    // The backup stands whatever becomes of its line.
    if (Status appended = append_schedule_log(logged); !appended) {
      run.warn(appended.failure());
    }
  }
  return done ? run.done(done->answer, done->text) : run.failed(done.failure());
}

VerbBody define_backup(CLI::App &app) {
  auto options = std::make_shared<BackupOptions>();
  app.add_option("--version", options->version, say(kVersionOption))->required()->type_name("V");
  CLI::Option *output =
      app.add_option("-o,--output", options->output, say(kOutputOption))->type_name("FILE");
  CLI::Option *to_folder = app.add_option("--to-folder", options->to_folder, say(kToFolderOption))
                               ->type_name("DIR")
                               ->excludes(output);
  app.add_option("--keep", options->keep, say(kKeepOption))
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()))
      ->needs(to_folder);
  add_parts_option(app, options->parts);
  app.add_flag("--store", options->store, say(kStoreOption));
  app.add_option("--description", options->description, say(kDescriptionOption))->type_name("TEXT");
  app.add_flag("-y,--yes", options->yes, say(kYesHelp));
  add_log_option(app, options->log);
  return body_of<BackupOptions>(options, run_backup);
}

} // namespace

const Verb kBackupVerb{
    "backup",
    {"把一个 SketchUp 版本的环境备份到 .tarn 文件", "back up a SketchUp version's environment"},
    "backup --version V [-o FILE | --to-folder DIR [--keep N]] [--parts LIST] [--store] "
    "[--description TEXT] [--yes]",
    define_backup,
};

} // namespace tarn::verbs
