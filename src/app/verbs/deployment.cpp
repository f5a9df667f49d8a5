#include "app/verbs/deployment.h"

#include "app/answer_texts.h"
#include "app/verbs/reports.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/program_command.h"
#include "platform/text.h"
#include "restore/restore_run.h"

#include <iostream>
#include <optional>

namespace tarn::verbs {

namespace {

using nlohmann::json;

constexpr Message kRemovalWarning{"其中 {} 个现有插件将被移除（备份中没有它们）。",
                                  "{} extensions there will be removed (the archive lacks them)."};
constexpr Message kSketchUpRunning{
    "SketchUp 正在运行。请先关闭 SketchUp，或加上 --kill-sketchup 强制结束它",
    "SketchUp is running: close it first, or pass --kill-sketchup to end it"};
constexpr Message kEndingSketchUp{"正在请 SketchUp 关闭（如它询问是否保存，请先回答）...",
                                  "Asking SketchUp to close (answer it if it asks to save)..."};
constexpr Message kRestoring{"正在安全解压并部署环境...", "Restoring..."};
constexpr Message kReadingSource{"正在读取 {}...", "Reading {}..."};
constexpr Message kSafetyKept{"恢复前的环境已备份至: {}",
                              "The environment before the restore is in {}"};
constexpr Message kUndoHint{"撤销本次恢复: {}", "To undo this restore: {}"};
constexpr Message kUndoByHand{
    "撤销本次恢复: 用 tarn restore 把上面的安全备份恢复到 SketchUp {}（--parts {} "
    "--no-safety-backup）",
    "To undo this restore: tarn restore the safety backup above onto SketchUp {} (--parts {} "
    "--no-safety-backup)"};

// The question before anything is done: what replaces what, and which extensions go.
std::string question_text(const DeploymentOptions &options, const Deployment &deployment,
                          const json &preview) {
  std::string what;
  for (std::string_view name : part_names(deployment.parts)) {
    if (!what.empty()) {
      what += language() == Language::Chinese ? "、" : ", ";
    }
    what += part_name(name);
  }
  std::string question = say(deployment.question, {deployment.source, options.version, what});
  const json removed = preview.contains("plugins") && preview["plugins"].is_object()
                           ? preview["plugins"].value("removed", json::array())
                           : json::array();
  if (!removed.empty()) {
    question = say(kRemovalWarning, {std::to_string(removed.size())}) + "\n" + question;
  }
  if (const std::string warning = incompatibility_warning(preview); !warning.empty()) {
    question = warning + "\n" + question;
  }
  return question;
}

// Why SketchUp's running stopped the run; nothing for a run that restored. A run that failed
// fails the command, with the step it failed at in its words.
std::optional<Failure> why_stopped(const json &ran) {
  if (!ran.value("sketchup_running", false)) {
    return std::nullopt;
  }
  if (!ran.value("end_attempted", false)) {
    return fail(kSketchUpRunning);
  }
  const std::string why = ran.value("end_failure", std::string());
  return why.empty() ? fail(sketchup_ending_text::still_running) : Failure(why);
}

// What the user reads after a restore: what went where, the notes, and the way back. A run
// with --yes was asked nothing, so the extensions that may not work are said here too.
std::string done_text(const DeploymentOptions &options, const Deployment &deployment,
                      const json &ran, const json &preview) {
  std::string text = say(deployment.done, {deployment.source, options.version}) + "\n";
  if (const std::string warning = incompatibility_warning(preview); !warning.empty()) {
    text += warning + "\n";
  }
  if (ran.value("end_forced", false)) {
    text += say(sketchup_ending_text::forced) + "\n";
  }
  if (const std::string notes = ran.value("notes_text", std::string()); !notes.empty()) {
    text += notes + "\n";
  }
  const json &safety = ran["safety_backup"];
  const json &undo = ran["undo"];
  if (!safety.is_object() || !undo.is_object()) {
    return text;
  }
  const std::string safety_text = safety.value("path", std::string());
  text += say(kSafetyKept, {platform::escape_unprintable(safety_text)}) + "\n";
  const std::string parts_list = verbs::parts_list(Parts{undo.value("restorePlugins", false),
                                                         undo.value("restoreShortcuts", false),
                                                         undo.value("restoreEnv", false)});
  const std::string version = undo.value("suVersion", std::string());
  // By its full path where `tarn` would not find this program, as in a console opened before
  // the installer put it on the Path.
  const std::optional<std::string> program = platform::program_command("tarn");
  if (std::optional<std::string> quoted = platform::quote_for_shell(safety_text);
      quoted && program) {
    text += say(kUndoHint, {*program + " restore " + *quoted + " --to " + version + " --parts " +
                            parts_list + " --no-safety-backup"});
  } else {
    text += say(kUndoByHand, {version, parts_list});
  }
  return text + "\n";
}

constexpr Message kSafetyOption{
    "恢复前的安全备份（默认：当前文件夹中的 AutoBackup_BeforeRestore_SU<版本>_<日期>.tarn）",
    "where the safety backup of the target goes (default: "
    "AutoBackup_BeforeRestore_SU<V>_<YYMMDD>.tarn in the current folder)"};
constexpr Message kNoSafetyOption{"不做安全备份", "make no safety backup"};
constexpr Message kKillOption{
    "SketchUp 正在运行时结束它（先请它关闭，不关闭再强制结束）",
    "end SketchUp if it is running (asked to close first, then by force)"};
constexpr Message kYesOption{"不询问，直接进行", "go ahead without asking"};

} // namespace

int deploy(Run &run, const DeploymentOptions &options, const Deployment &deployment) {
  Result<json> preview = run.call(std::string(deployment.preview_command), deployment.preview_args);
  if (!preview) {
    return run.failed(preview.failure());
  }
  if (!options.yes && platform::is_terminal(platform::StandardStream::Input)) {
    std::cerr << preview_report(*preview, options.version) << "\n";
  }
  if (Result<void> agreed = run.confirm(question_text(options, deployment, *preview)); !agreed) {
    return run.failed(agreed.failure());
  }

  std::string safety_path;
  if (!options.no_safety_backup) {
    Result<std::filesystem::path> path = backup_destination(
        run, options.safety_backup,
        "AutoBackup_BeforeRestore_SU" + options.version + "_" + date_stamp_today());
    if (!path) {
      return run.failed(fail(restore_stage_failure::safety_backup, {path.failure()}));
    }
    safety_path = platform::path_text(*path);
  }

  // The whole run is the program's one workflow; this verb only words its steps.
  run.stages([&](const std::string &stage) -> std::optional<std::string> {
    if (stage == "reading_source") {
      return say(kReadingSource, {deployment.source});
    }
    if (stage == "verifying") {
      return say(kVerifying);
    }
    if (stage == "ending_sketchup") {
      return say(kEndingSketchUp);
    }
    if (stage == "safety_backup") {
      return say(kBackingUp, {options.version, platform::escape_unprintable(safety_path)});
    }
    if (stage == "restoring") {
      return say(kRestoring);
    }
    return std::nullopt;
  });
  json request = deployment.preview_args;
  request.update(deployment.run_args);
  request.update({{"safetyBackupPath", safety_path}, {"endSketchUp", options.kill_sketchup}});
  Result<json> ran = run.call(std::string(deployment.run_command), request);
  if (!ran) {
    return run.failed(ran.failure());
  }
  if (std::optional<Failure> why = why_stopped(*ran)) {
    return run.failed(*why);
  }
  json out = {{"result", ran->value("message", std::string())},
              {"safety_backup", (*ran)["safety_backup"].is_object()
                                    ? (*ran)["safety_backup"]["path"]
                                    : json(nullptr)},
              {"preview", *preview},
              {"end_forced", ran->value("end_forced", false)}};
  return run.done(out, done_text(options, deployment, *ran, *preview));
}

void add_deployment_options(CLI::App &app, DeploymentOptions &options) {
  add_target_option(app, options.version);
  add_parts_option(app, options.parts);
  auto *safety = app.add_option("--safety-backup", options.safety_backup, say(kSafetyOption))
                     ->type_name("FILE");
  auto *no_safety =
      app.add_flag("--no-safety-backup", options.no_safety_backup, say(kNoSafetyOption));
  safety->excludes(no_safety);
  no_safety->excludes(safety);
  app.add_flag("-y,--yes", options.yes, say(kYesOption));
  app.add_flag("--kill-sketchup", options.kill_sketchup, say(kKillOption));
}

} // namespace tarn::verbs
