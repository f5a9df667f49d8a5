#include "app/command_table.h"

#include "app/answer_texts.h"
#include "app/app_info.h"
#include "app/schedules.h"
#include "app/system_actions.h"
#include "archive/backup_writer.h"
#include "environment/extension_inventory.h"
#include "environment/inventory.h"
#include "environment/ruby_compat.h"
#include "environment/versions.h"
#include "platform/fs.h"
#include "restore/backup_history.h"
#include "restore/executor.h"
#include "restore/inspect.h"
#include "restore/migration.h"
#include "restore/preview.h"
#include "restore/restore_run.h"
#include "restore/verify.h"

namespace tarn {

namespace {

// A preview takes exactly what the restore it previews takes.
RestoreRequest restore_request(const DecodedArgs &a) {
  RestoreRequest request;
  request.file_path = a.text("filePath");
  request.su_version = a.text("suVersion");
  request.restore_plugins = a.flag("restorePlugins");
  request.restore_shortcuts = a.flag("restoreShortcuts");
  request.restore_env = a.flag("restoreEnv");
  return request;
}

nlohmann::json restore_args_json(const RestoreRequest &request) {
  return {{"filePath", request.file_path},
          {"suVersion", request.su_version},
          {"restorePlugins", request.restore_plugins},
          {"restoreShortcuts", request.restore_shortcuts},
          {"restoreEnv", request.restore_env}};
}

MigrationRequest migration_request(const DecodedArgs &a) {
  MigrationRequest request;
  request.from_version = a.text("fromVersion");
  request.to_version = a.text("toVersion");
  request.migrate_plugins = a.flag("migratePlugins");
  request.migrate_shortcuts = a.flag("migrateShortcuts");
  request.migrate_env = a.flag("migrateEnv");
  request.creator_version = kAppVersion;
  return request;
}

// What create_backup and create_kept_backup share of their arguments, and backup_request reads.
std::vector<ArgSpec> backup_arguments(std::initializer_list<ArgSpec> more) {
  using A = ArgType;
  std::vector<ArgSpec> arguments{{"suVersion", A::Text},
                                 {"backupPlugins", A::Switch},
                                 {"backupShortcuts", A::Switch},
                                 {"backupEnv", A::Switch},
                                 {"desc", A::Text},
                                 {"outputPath", A::Text},
                                 {"creatorVersion", A::Text},
                                 {"useCompression", A::Switch}};
  arguments.insert(arguments.end(), more);
  return arguments;
}

BackupRequest backup_request(const DecodedArgs &a, const ProgressCallback &progress,
                             std::stop_token stop) {
  BackupRequest request;
  request.su_version = a.text("suVersion");
  request.backup_plugins = a.flag("backupPlugins");
  request.backup_shortcuts = a.flag("backupShortcuts");
  request.backup_env = a.flag("backupEnv");
  request.description = a.text("desc");
  request.output_path = a.text("outputPath");
  request.creator_version = a.text("creatorVersion");
  request.use_compression = a.flag("useCompression");
  request.progress = progress;
  request.stop = std::move(stop);
  return request;
}

nlohmann::json backup_json(const BackupOutcome &backup) {
  return {{"path", platform::path_text(backup.path)},
          {"plugins_count", backup.plugins_count},
          {"shortcuts_count", backup.shortcuts_count},
          {"env_count", backup.env_count}};
}

nlohmann::json restore_run_json(const RestoreRunOutcome &outcome) {
  nlohmann::json answer = {
      {"restored", !outcome.sketchup_running},
      {"sketchup_running", outcome.sketchup_running},
      {"end_attempted", outcome.end_attempted},
      {"end_failure", outcome.end_failure},
      {"end_forced", outcome.ended.forced > 0},
      {"end_message",
       outcome.ended == EndSketchUpOutcome{} ? std::string() : end_sketchup_text(outcome.ended)},
      {"safety_backup",
       outcome.safety_backup ? backup_json(*outcome.safety_backup) : nlohmann::json(nullptr)},
      {"undo", outcome.undo ? restore_args_json(*outcome.undo) : nlohmann::json(nullptr)}};
  if (outcome.sketchup_running) {
    return answer;
  }
  nlohmann::json notes = nlohmann::json::array();
  for (const RestoreNote &note : outcome.restored.notes) {
    notes.push_back(platform::escape_unprintable(restore_note_text(note)));
  }
  answer["message"] = restore_done_text(outcome.restored);
  answer["notes"] = std::move(notes);
  answer["notes_text"] = restore_notes_text(outcome.restored);
  return answer;
}

CommandResult restore_run_answer(const Result<RestoreRunOutcome> &ran) {
  if (!ran) {
    return CommandResult::failure(ran.failure());
  }
  return CommandResult::success(restore_run_json(*ran));
}

// The history as the page lists it to choose from, newest first.
nlohmann::json history_json(const std::vector<KeptArchive> &history) {
  nlohmann::json answer = nlohmann::json::array();
  for (const KeptArchive &archive : history) {
    answer.push_back({{"path", platform::path_text(archive.path)},
                      {"name", platform::path_text(archive.path.filename())},
                      {"createdAt", archive.created_at},
                      {"bytes", archive.bytes},
                      {"description", archive.description},
                      {"parts",
                       {{"plugins", archive.has_plugins},
                        {"shortcuts", archive.has_shortcuts},
                        {"env", archive.has_env}}}});
  }
  return answer;
}

// "" is no safety backup.
std::optional<std::filesystem::path> safety_backup_arg(const DecodedArgs &a) {
  const std::string &safety = a.text("safetyBackupPath");
  return safety.empty() ? std::nullopt : std::optional(platform::path_from_utf8(safety));
}

} // namespace

std::vector<CommandSpec> make_command_table(std::vector<std::string> process_args,
                                            std::stop_token stop) {
  using A = ArgType;
  const std::vector<ArgSpec> restore_args = {{"filePath", A::Text},
                                             {"suVersion", A::Text},
                                             {"restorePlugins", A::Switch},
                                             {"restoreShortcuts", A::Switch},
                                             {"restoreEnv", A::Switch}};
  std::vector<ArgSpec> safety_args = restore_args;
  safety_args.push_back({"outputPath", A::Text});
  std::vector<ArgSpec> run_args = restore_args;
  run_args.insert(
      run_args.end(),
      {{"verifyArchive", A::Switch}, {"safetyBackupPath", A::Text}, {"endSketchUp", A::Switch}});
  const std::vector<ArgSpec> migration_args = {{"fromVersion", A::Text},
                                               {"toVersion", A::Text},
                                               {"migratePlugins", A::Switch},
                                               {"migrateShortcuts", A::Switch},
                                               {"migrateEnv", A::Switch}};
  std::vector<ArgSpec> migration_run_args = migration_args;
  migration_run_args.insert(migration_run_args.end(),
                            {{"safetyBackupPath", A::Text}, {"endSketchUp", A::Switch}});
  const RunsOn caller = RunsOn::CallerThread;
  const RunsOn worker = RunsOn::Worker;
  return {
      {"get_cli_args",
       {},
       caller,
       [args = std::move(process_args)](const DecodedArgs &, const ProgressCallback &) {
         return get_cli_args(args);
       }},
      {"get_app_version",
       {},
       caller,
       [](const DecodedArgs &, const ProgressCallback &) { return get_app_version(); }},
      {"detect_su_versions",
       {},
       caller,
       [](const DecodedArgs &, const ProgressCallback &) {
         return command_answer(detect_su_versions());
       }},
      {"calculate_env_size",
       {{"suVersion", A::Text},
        {"backupPlugins", A::Switch},
        {"backupShortcuts", A::Switch},
        {"backupEnv", A::Switch}},
       caller,
       [](const DecodedArgs &a, const ProgressCallback &) {
         return command_answer(calculate_env_size(a.text("suVersion"), a.flag("backupPlugins"),
                                                  a.flag("backupShortcuts"), a.flag("backupEnv")));
       }},
      {"list_extensions",
       {{"suVersion", A::Text}},
       caller,
       [](const DecodedArgs &a, const ProgressCallback &) {
         Result<ExtensionInventory> inventory = installed_extensions(a.text("suVersion"));
         if (!inventory) {
           return CommandResult::failure(inventory.failure());
         }
         const std::optional<RubyVersion> ruby = sketchup_ruby_version(a.text("suVersion"));
         return CommandResult::success(
             {{"extensions", extensions_to_json(*inventory)},
              {"others", other_files_to_json(inventory->others)},
              {"ruby", ruby ? nlohmann::json(ruby->text()) : nlohmann::json(nullptr)}});
       }},
      {"create_backup",
       backup_arguments(
           {{"pluginsCount", A::Count}, {"shortcutsCount", A::Count}, {"envCount", A::Count}}),
       worker,
       [stop](const DecodedArgs &a, const ProgressCallback &progress) {
         // The counts are still taken from callers that measured beforehand, but the manifest
         // records those of the entries written.
         Result<BackupOutcome> made = back_up_su_version(backup_request(a, progress, stop));
         if (!made) {
           return CommandResult::failure(made.failure());
         }
         return CommandResult::success(std::string(kBackupDoneText));
       }},
      {"create_kept_backup", backup_arguments({{"keep", A::Count}}), worker,
       [stop](const DecodedArgs &a, const ProgressCallback &progress) {
         // 0 keeps every archive: the history only stops repeating an unchanged backup.
         const std::uint64_t keep = a.count("keep");
         return command_answer(
             back_up_into_history(backup_request(a, progress, stop),
                                  keep == 0 ? std::nullopt : std::optional<std::uint64_t>(keep)));
       }},
      // Reads the manifest of every file in the folder.
      {"list_backup_history",
       {{"suVersion", A::Text}, {"folder", A::Text}},
       worker,
       [](const DecodedArgs &a, const ProgressCallback &) {
         Result<std::vector<KeptArchive>> history =
             backup_history(platform::path_from_utf8(a.text("folder")), a.text("suVersion"));
         if (!history) {
           return CommandResult::failure(history.failure());
         }
         return CommandResult::success(history_json(*history));
       }},
      {"show_in_folder",
       {{"path", A::Text}},
       caller,
       [](const DecodedArgs &a, const ProgressCallback &) {
         return show_in_folder(a.text("path"));
       }},
      {"read_backup_info",
       {{"filePath", A::Text}},
       caller,
       [](const DecodedArgs &a, const ProgressCallback &) {
         return command_answer(read_backup_info(a.text("filePath")));
       }},
      {"check_su_running",
       {},
       caller,
       [](const DecodedArgs &, const ProgressCallback &) { return check_su_running(); }},
      // Both may wait a minute for SketchUp to close.
      {"kill_su_process",
       {},
       worker,
       [](const DecodedArgs &, const ProgressCallback &) { return kill_su_process(); }},
      {"end_sketchup",
       {},
       worker,
       [](const DecodedArgs &, const ProgressCallback &) { return end_su_process(); }},
      {"execute_restore", restore_args, worker,
       [](const DecodedArgs &a, const ProgressCallback &progress) {
         Result<RestoreOutcome> restored = execute_restore(restore_request(a), progress);
         if (!restored) {
           return CommandResult::failure(restored.failure());
         }
         return CommandResult::success(restore_done_text(*restored));
       }},
      {"run_restore", run_args, worker,
       [](const DecodedArgs &a, const ProgressCallback &progress) {
         RestoreRunRequest request;
         request.restore = restore_request(a);
         request.verify_archive = a.flag("verifyArchive");
         request.safety_backup = safety_backup_arg(a);
         request.end_sketchup = a.flag("endSketchUp");
         request.creator_version = kAppVersion;
         return restore_run_answer(run_restore_workflow(request, progress));
       }},
      {"check_safety_backup", safety_args, caller,
       [](const DecodedArgs &a, const ProgressCallback &) {
         Status usable = check_safety_backup_location(
             restore_request(a), platform::path_from_utf8(a.text("outputPath")));
         return usable ? CommandResult::success(nullptr) : CommandResult::failure(usable.failure());
       }},
      {"preview_restore", restore_args, worker,
       [](const DecodedArgs &a, const ProgressCallback &) {
         return command_answer(preview_restore(restore_request(a)));
       }},
      {"preview_migration", migration_args, worker,
       [](const DecodedArgs &a, const ProgressCallback &) {
         return command_answer(preview_migration(migration_request(a)));
       }},
      {"migrate_environment", migration_run_args, worker,
       [stop](const DecodedArgs &a, const ProgressCallback &progress) {
         MigrationRequest request = migration_request(a);
         request.safety_backup = safety_backup_arg(a);
         request.end_sketchup = a.flag("endSketchUp");
         request.stop = stop;
         return restore_run_answer(run_migration(request, progress));
       }},
      // Each may run systemctl or schtasks, which can take a moment.
      {"list_schedules",
       {},
       worker,
       [](const DecodedArgs &, const ProgressCallback &) {
         return command_answer(list_schedules());
       }},
      {"save_schedule",
       {{"suVersion", A::Text},
        {"frequency", A::Text},
        {"at", A::Text},
        {"folder", A::Text},
        {"keep", A::Count},
        {"parts", A::Texts}},
       worker,
       [](const DecodedArgs &a, const ProgressCallback &) {
         return command_answer(
             save_schedule({a.text("suVersion"), a.text("frequency"), a.text("at"),
                            a.text("folder"), a.count("keep"), a.texts("parts")}));
       }},
      {"remove_schedule",
       {{"suVersion", A::Text}},
       worker,
       [](const DecodedArgs &a, const ProgressCallback &) {
         Result<bool> removed = remove_schedule(a.text("suVersion"));
         if (!removed) {
           return CommandResult::failure(removed.failure());
         }
         return CommandResult::success({{"removed", *removed}});
       }},
      {"acknowledge_schedule_failure",
       {{"time", A::Text}},
       caller,
       [](const DecodedArgs &a, const ProgressCallback &) {
         Status seen = acknowledge_schedule_failure(a.text("time"));
         return seen ? CommandResult::success(nlohmann::json::object())
                     : CommandResult::failure(seen.failure());
       }},
      {"verify_backup",
       {{"filePath", A::Text}},
       worker,
       [](const DecodedArgs &a, const ProgressCallback &progress) {
         return command_answer(verify_backup(a.text("filePath"), progress));
       }},
  };
}

} // namespace tarn
