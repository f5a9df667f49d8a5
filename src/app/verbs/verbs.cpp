#include "app/verbs/verbs.h"

#include "app/verbs/command_client.h"
#include "app/verbs/progress_bar.h"
#include "app/verbs/reports.h"
#include "app/verbs/texts.h"
#include "app/verbs/verb_support.h"
#include "platform/console.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

namespace tarn {

namespace {

using nlohmann::json;
using verbs::Message;
using verbs::Parts;
using verbs::say;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// What every verb may be given; each verb binds the options it takes.
struct Options {
  bool json = false;
  bool yes = false;
  std::string version;     // backup: the version to back up; preview, restore: the target
  std::string archive;     // info, verify, preview, restore
  std::string output;      // backup -o
  std::string parts;       // --parts, empty when not given
  bool store = false;      // backup: no compression
  std::string description; // backup
  std::string safety_backup;
  bool no_safety_backup = false;
  bool kill_sketchup = false;
};

// A verb's run: its options, the commands, and where it writes.
class Run {
public:
  Run(std::string verb, Options options, const std::vector<std::string> &process_args)
      : verb_(std::move(verb)), options_(std::move(options)),
        terminal_(platform::is_terminal(platform::StandardStream::Error)),
        bar_(std::cerr, platform::terminal_columns()),
        commands_(process_args, terminal_ ? &bar_ : nullptr) {}

  const Options &options() const { return options_; }

  Result<json> call(const std::string &command, const json &args = json::object()) {
    return commands_.call(command, args);
  }

  // A failure of the work: its text on standard error, and exit status 1. Texts may carry
  // names from archives (a damaged entry's); a control character among them would act on the
  // terminal instead of showing.
  int failed(const std::string &text) const {
    std::cerr << "tarn " << verb_ << ": " << platform::escape_unprintable(text) << "\n";
    return kFailed;
  }

  // The answer: JSON for --json, else the text for people.
  int done(const json &answer, const std::string &text) const {
    if (options_.json) {
      std::cout << answer.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    } else {
      std::cout << text;
    }
    std::cout.flush();
    return kDone;
  }

  // Says what is being done, on a terminal only: a log or a pipe gets the outcome alone.
  void stage(const Message &message, std::initializer_list<std::string_view> values = {}) const {
    if (terminal_) {
      std::cerr << say(message, values) << "\n";
    }
  }

  // Whether the user agrees: --yes does; otherwise the question is asked on the terminal, and
  // without a terminal to ask on the answer is no.
  Result<void> confirm(const std::string &question) const;

private:
  std::string verb_;
  Options options_;
  bool terminal_;
  verbs::ProgressBar bar_;
  verbs::CommandClient commands_;
};

constexpr Message kCannotAsk{
    "标准输入不是终端，无法确认。确认无误后请加上 --yes 再运行",
    "cannot ask for confirmation: standard input is not a terminal; run again with --yes"};
constexpr Message kCancelled{"已取消，未做任何更改", "cancelled; nothing was changed"};

Result<void> Run::confirm(const std::string &question) const {
  if (options_.yes) {
    return {};
  }
  if (!platform::is_terminal(platform::StandardStream::Input)) {
    return fail(say(kCannotAsk));
  }
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cerr << "\n";
  }
  answer.erase(0, answer.find_first_not_of(" \t"));
  answer.erase(answer.find_last_not_of(" \t\r") + 1);
  const std::string lowered = platform::ascii_lower(answer);
  if (lowered == "y" || lowered == "yes" || answer == "是") {
    return {};
  }
  return fail(say(kCancelled));
}

// ---- Shared steps ----

constexpr Message kNotInstalled{"没有安装 SketchUp {}。已安装的版本：{}",
                                "SketchUp {} is not installed here; installed versions: {}"};
constexpr Message kNone{"无", "none"};

// The installed versions, or why they cannot be listed.
Result<std::vector<std::string>> installed_versions(Run &run) {
  Result<json> answer = run.call("detect_su_versions");
  if (!answer) {
    return answer.failure();
  }
  std::vector<std::string> versions;
  for (const json &version : *answer) {
    if (version.is_string()) {
      versions.push_back(version.get<std::string>());
    }
  }
  return versions;
}

Result<void> check_installed(Run &run, const std::string &version) {
  Result<std::vector<std::string>> versions = installed_versions(run);
  if (!versions) {
    return versions.failure();
  }
  if (std::find(versions->begin(), versions->end(), version) != versions->end()) {
    return {};
  }
  std::string list;
  for (const std::string &installed : *versions) {
    if (!list.empty()) {
      list += ", ";
    }
    list += installed;
  }
  return fail(say(kNotInstalled,
                  {platform::escape_unprintable(version), list.empty() ? say(kNone) : list}));
}

std::filesystem::path current_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : folder;
}

// A path as given on the command line, made absolute against the current folder (the
// commands answer and record absolute paths).
std::filesystem::path absolute_path(const std::string &given) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(platform::path_from_utf8(given), ec);
  return ec ? platform::path_from_utf8(given) : absolute.lexically_normal();
}

constexpr Message kOverwrite{"{} 已存在，要替换它吗？", "{} exists. Replace it?"};

// Where a backup goes: the file the user named (a folder: the proposed name in it), asking
// before an existing file is replaced; else the proposed name in the current folder, never
// replacing anything.
Result<std::filesystem::path> backup_destination(const Run &run, const std::string &given,
                                                 const std::string &stem) {
  if (given.empty()) {
    return verbs::unused_archive_path(current_folder(), stem);
  }
  std::filesystem::path path = absolute_path(given);
  if (platform::is_folder(path)) {
    return verbs::unused_archive_path(path, stem);
  }
  if (platform::path_exists(path)) {
    if (Result<void> agreed =
            run.confirm(say(kOverwrite, {platform::escape_unprintable(platform::path_text(path))}));
        !agreed) {
      return agreed.failure();
    }
  }
  return path;
}

constexpr Message kBackingUp{"正在备份 SketchUp {} 到 {}", "Backing up SketchUp {} to {}"};

// A backup of the version's parts to path, through the page's own two commands (the counts,
// then the archive). Answers the counts the manifest recorded.
Result<json> write_backup(Run &run, const std::string &version, const Parts &parts,
                          const std::filesystem::path &path, const std::string &description,
                          bool compressed) {
  const json selection = {{"suVersion", version},
                          {"backupPlugins", parts.plugins},
                          {"backupShortcuts", parts.shortcuts},
                          {"backupEnv", parts.env}};
  Result<json> counts = run.call("calculate_env_size", selection);
  if (!counts) {
    return counts.failure();
  }
  Result<json> app_version = run.call("get_app_version");
  if (!app_version) {
    return app_version.failure();
  }
  auto count = [&counts](const char *key) { return counts->value(key, std::uint64_t{0}); };
  json request = selection;
  request.update({{"desc", description},
                  {"outputPath", platform::path_text(path)},
                  {"creatorVersion", *app_version},
                  {"useCompression", compressed},
                  {"pluginsCount", count("plugins_count")},
                  {"shortcutsCount", count("shortcuts_count")},
                  {"envCount", count("env_count")}});
  run.stage(kBackingUp, {version, platform::escape_unprintable(platform::path_text(path))});
  Result<json> made = run.call("create_backup", request);
  if (!made) {
    return made.failure();
  }
  return json{{"plugins_count", count("plugins_count")},
              {"shortcuts_count", count("shortcuts_count")},
              {"env_count", count("env_count")}};
}

// ---- The verbs ----

constexpr Message kNoVersions{"没有找到已安装的 SketchUp（查找位置：{}）",
                              "No installed SketchUp version found (looked in {})"};
constexpr Message kNowhere{"无法确定应用数据文件夹", "no application-data folder is known"};

int run_versions(Run &run) {
  Result<std::vector<std::string>> versions = installed_versions(run);
  if (!versions) {
    return run.failed(versions.error());
  }
  if (versions->empty() && !run.options().json) {
    const auto roaming = platform::roaming_appdata_folder();
    std::cerr << say(kNoVersions,
                     {roaming ? platform::escape_unprintable(platform::path_text(*roaming))
                              : say(kNowhere)})
              << "\n";
  }
  std::string text;
  for (const std::string &version : *versions) {
    text += version + "\n";
  }
  return run.done(*versions, text);
}

constexpr Message kBackedUp{"已备份 SketchUp {} 到 {}（{}）", "Backed up SketchUp {} to {} ({})"};

int run_backup(Run &run, const Parts &parts) {
  const Options &options = run.options();
  if (Result<void> installed = check_installed(run, options.version); !installed) {
    return run.failed(installed.error());
  }
  Result<std::filesystem::path> path = backup_destination(
      run, options.output, "MyBackup_SU" + options.version + "_" + verbs::date_stamp_today());
  if (!path) {
    return run.failed(path.error());
  }
  Result<json> counts =
      write_backup(run, options.version, parts, *path, options.description, !options.store);
  if (!counts) {
    return run.failed(counts.error());
  }
  const std::uint64_t bytes = platform::file_size_or_zero(*path);
  json answer = *counts;
  answer.update({{"path", platform::path_text(*path)},
                 {"bytes", bytes},
                 {"su_version", options.version},
                 {"compressed", !options.store}});
  return run.done(answer, say(kBackedUp, {options.version,
                                          platform::escape_unprintable(platform::path_text(*path)),
                                          verbs::size_text(static_cast<double>(bytes))}) +
                              "\n");
}

int run_info(Run &run) {
  Result<json> info = run.call("read_backup_info", {{"filePath", run.options().archive}});
  if (!info) {
    return run.failed(info.error());
  }
  return run.done(*info, verbs::info_report(*info));
}

constexpr Message kVerifying{"正在校验备份完整性...", "Checking the archive..."};

int run_verify(Run &run) {
  run.stage(kVerifying);
  Result<json> check = run.call("verify_backup", {{"filePath", run.options().archive}});
  if (!check) {
    return run.failed(check.error());
  }
  run.done(*check, verbs::verify_report(*check));
  return check->value("sound", false) ? kDone : kFailed;
}

constexpr Message kPartMissing{"备份中没有{}，无法恢复此项", "the archive holds no {} to restore"};
constexpr Message kNothingToRestore{"备份中没有可恢复的内容",
                                    "the archive holds nothing to restore"};

// The parts a preview or a restore covers: those asked for, all of which the archive must
// hold; by default all it holds. The target version must be installed.
Result<Parts> parts_to_restore(Run &run, const std::optional<Parts> &asked) {
  if (Result<void> installed = check_installed(run, run.options().version); !installed) {
    return installed.failure();
  }
  Result<json> info = run.call("read_backup_info", {{"filePath", run.options().archive}});
  if (!info) {
    return info.failure();
  }
  const Parts held = verbs::parts_held(*info);
  if (!asked) {
    if (!held.any()) {
      return fail(say(kNothingToRestore));
    }
    return held;
  }
  const Parts missing{asked->plugins && !held.plugins, asked->shortcuts && !held.shortcuts,
                      asked->env && !held.env};
  if (missing.any()) {
    return fail(say(kPartMissing, {verbs::part_name(verbs::part_names(missing).front())}));
  }
  return *asked;
}

json restore_args(const std::string &archive, const std::string &version, const Parts &parts) {
  return {{"filePath", archive},
          {"suVersion", version},
          {"restorePlugins", parts.plugins},
          {"restoreShortcuts", parts.shortcuts},
          {"restoreEnv", parts.env}};
}

int run_preview(Run &run, const std::optional<Parts> &asked) {
  const Options &options = run.options();
  Result<Parts> parts = parts_to_restore(run, asked);
  if (!parts) {
    return run.failed(parts.error());
  }
  Result<json> preview =
      run.call("preview_restore", restore_args(options.archive, options.version, *parts));
  if (!preview) {
    return run.failed(preview.error());
  }
  return run.done(*preview, verbs::preview_report(*preview, options.version));
}

constexpr Message kDamagedArchive{
    "备份文件已损坏，未做任何更改。{}: {}（共 {} 处问题，详见 tarn verify）",
    "the archive is damaged; nothing was changed. {}: {} (problems found: {}; see tarn verify)"};
constexpr Message kRestoreQuestion{"用 {} 替换 SketchUp {} 中的{}？",
                                   "Restore {} onto SketchUp {}, replacing its {}?"};
constexpr Message kRemovalWarning{"其中 {} 个现有插件将被移除（备份中没有它们）。",
                                  "{} extensions there will be removed (the archive lacks them)."};
constexpr Message kSketchUpRunning{
    "SketchUp 正在运行。请先关闭 SketchUp，或加上 --kill-sketchup 强制结束它",
    "SketchUp is running: close it first, or pass --kill-sketchup to end it"};
constexpr Message kSketchUpStays{"无法结束 SketchUp，请手动关闭后重试",
                                 "SketchUp could not be ended; close it and try again"};
constexpr Message kEndingSketchUp{"正在结束 SketchUp...", "Ending SketchUp..."};
constexpr Message kCheckFailed{"无法确认 SketchUp 是否正在运行，恢复未开始。错误: {}",
                               "cannot tell whether SketchUp is running; nothing was restored: {}"};
constexpr Message kSafetyFailed{"环境备份失败，为保护您的数据，恢复流程已终止。错误: {}",
                                "the safety backup failed, so nothing was restored: {}"};
constexpr Message kSafetyOverArchive{"安全备份不能覆盖要恢复的备份文件，请另选位置",
                                     "the safety backup cannot replace the archive being "
                                     "restored; choose another file"};
// The failure itself says whether anything could not be brought back.
constexpr Message kRestoreFailed{"部署过程中发生错误，已自动触发安全回滚。详情: {}",
                                 "the restore failed; what it had changed is rolled back: {}"};
constexpr Message kRestoring{"正在安全解压并部署环境...", "Restoring..."};
constexpr Message kRestored{"已将 {} 恢复到 SketchUp {}", "Restored {} onto SketchUp {}"};
constexpr Message kSafetyKept{"恢复前的环境已备份至: {}",
                              "The environment before the restore is in {}"};
constexpr Message kUndoHint{"撤销本次恢复: {}", "To undo this restore: {}"};
constexpr Message kUndoByHand{
    "撤销本次恢复: 用 tarn restore 把上面的安全备份恢复到 SketchUp {}（--parts {} "
    "--no-safety-backup）",
    "To undo this restore: tarn restore the safety backup above onto SketchUp {} (--parts {} "
    "--no-safety-backup)"};
constexpr std::string_view kSafetyDescription = "执行恢复操作前自动生成的安全备份";
// The restore's plain success answer; what follows it is a note for the user.
constexpr std::string_view kRestoreDoneText = "环境部署完毕";

// Waits for SketchUp to be closed: refuses while it runs, or ends it when allowed to.
Result<void> ensure_sketchup_closed(Run &run) {
  for (int attempt = 0;; ++attempt) {
    Result<json> running = run.call("check_su_running");
    if (!running) {
      return fail(say(kCheckFailed, {running.error()}));
    }
    if (*running != true) {
      return {};
    }
    if (!run.options().kill_sketchup) {
      return fail(say(kSketchUpRunning));
    }
    if (attempt > 0) {
      return fail(say(kSketchUpStays));
    }
    run.stage(kEndingSketchUp);
    if (Result<json> ended = run.call("kill_su_process"); !ended) {
      return ended.failure();
    }
    // As the page does: a second for the processes to go before looking again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

int run_restore(Run &run, const std::optional<Parts> &asked) {
  const Options &options = run.options();
  Result<Parts> parts = parts_to_restore(run, asked);
  if (!parts) {
    return run.failed(parts.error());
  }

  // Only a sound archive is deployed, as on the page.
  run.stage(kVerifying);
  Result<json> check = run.call("verify_backup", {{"filePath", options.archive}});
  if (!check) {
    return run.failed(check.error());
  }
  if (!check->value("sound", false)) {
    const json problems = check->value("problems", json::array());
    const json first = problems.empty() ? json::object() : problems.front();
    return run.failed(say(kDamagedArchive,
                          {first.value("entry", std::string("-")),
                           first.value("reason", std::string()), std::to_string(problems.size())}));
  }

  const json args = restore_args(options.archive, options.version, *parts);
  Result<json> preview = run.call("preview_restore", args);
  if (!preview) {
    return run.failed(preview.error());
  }
  if (!options.yes && platform::is_terminal(platform::StandardStream::Input)) {
    std::cerr << verbs::preview_report(*preview, options.version) << "\n";
  }
  std::string what;
  for (std::string_view name : verbs::part_names(*parts)) {
    if (!what.empty()) {
      what += verbs::language() == verbs::Language::Chinese ? "、" : ", ";
    }
    what += verbs::part_name(name);
  }
  std::string question =
      say(kRestoreQuestion, {platform::escape_unprintable(options.archive), options.version, what});
  const json removed = preview->contains("plugins") && (*preview)["plugins"].is_object()
                           ? (*preview)["plugins"].value("removed", json::array())
                           : json::array();
  if (!removed.empty()) {
    question = say(kRemovalWarning, {std::to_string(removed.size())}) + "\n" + question;
  }
  if (Result<void> agreed = run.confirm(question); !agreed) {
    return run.failed(agreed.error());
  }

  // Checked before the safety backup, which would otherwise be made for nothing, and again
  // after it, since SketchUp may have been started meanwhile.
  if (Result<void> closed = ensure_sketchup_closed(run); !closed) {
    return run.failed(closed.error());
  }
  std::optional<std::filesystem::path> safety;
  if (!options.no_safety_backup) {
    Result<std::filesystem::path> path = backup_destination(
        run, options.safety_backup,
        "AutoBackup_BeforeRestore_SU" + options.version + "_" + verbs::date_stamp_today());
    if (!path) {
      return run.failed(say(kSafetyFailed, {path.error()}));
    }
    // Written over the archive, the safety backup would leave nothing to restore from.
    const auto archive_identity = platform::file_identity(absolute_path(options.archive));
    if (archive_identity && archive_identity == platform::file_identity(*path)) {
      return run.failed(say(kSafetyOverArchive));
    }
    // Inside a folder the restore replaces, it would be deleted with that folder.
    json safety_args = args;
    safety_args["outputPath"] = platform::path_text(*path);
    if (Result<json> usable = run.call("check_safety_backup", safety_args); !usable) {
      return run.failed(say(kSafetyFailed, {usable.error()}));
    }
    // A safety copy must be quick and exact; it is never compressed.
    if (Result<json> made = write_backup(run, options.version, *parts, *path,
                                         std::string(kSafetyDescription), false);
        !made) {
      return run.failed(say(kSafetyFailed, {made.error()}));
    }
    safety = *path;
    if (Result<void> closed = ensure_sketchup_closed(run); !closed) {
      return run.failed(closed.error());
    }
  }

  run.stage(kRestoring);
  Result<json> restored = run.call("execute_restore", args);
  if (!restored) {
    return run.failed(say(kRestoreFailed, {restored.error()}));
  }
  const std::string answer = restored->is_string() ? restored->get<std::string>() : "";
  std::string text =
      say(kRestored, {platform::escape_unprintable(options.archive), options.version}) + "\n";
  if (answer.starts_with(kRestoreDoneText) && answer.size() > kRestoreDoneText.size()) {
    text += answer.substr(kRestoreDoneText.size()) + "\n";
  }
  if (safety) {
    const std::string safety_text = platform::path_text(*safety);
    text += say(kSafetyKept, {platform::escape_unprintable(safety_text)}) + "\n";
    const std::string parts_list = verbs::parts_list(*parts);
    if (std::optional<std::string> quoted = platform::quote_for_shell(safety_text)) {
      text += say(kUndoHint, {"tarn restore " + *quoted + " --to " + options.version + " --parts " +
                              parts_list + " --no-safety-backup"});
    } else {
      text += say(kUndoByHand, {options.version, parts_list});
    }
    text += "\n";
  }
  json out = {{"result", *restored},
              {"safety_backup", safety ? json(platform::path_text(*safety)) : json(nullptr)},
              {"preview", *preview}};
  return run.done(out, text);
}

// ---- The command line ----

constexpr Message kJsonHelp{"以 JSON 输出结果（供脚本使用）",
                            "print the answer as JSON, for scripts"};
constexpr Message kYesHelp{"不询问，直接替换", "replace without asking"};
constexpr Message kArchiveHelp{"备份文件（.tarn）", "the archive (.tarn)"};
constexpr Message kPartsHelp{"要包含的内容，以逗号分隔：{}", "the parts, separated by commas: {}"};
constexpr Message kBadParts{"无法识别的内容：{}（可选：{}）", "unknown parts: {} (choose from {})"};
constexpr Message kHelpHelp{"显示此帮助并退出", "show this help and exit"};
// The command-line library words its errors in English only.
constexpr Message kUsageErrorText{"命令行有误（{}）", "{}"};
constexpr Message kUsageHint{"用法见 tarn {} --help", "see tarn {} --help"};

struct VerbSpec {
  std::string_view name;
  Message summary;
  // For the program's own usage text, always in English like the rest of it.
  std::string_view synopsis;
};

constexpr VerbSpec kVerbs[] = {
    {"versions",
     {"列出已安装的 SketchUp 版本", "list the installed SketchUp versions"},
     "versions [--json]"},
    {"backup",
     {"把一个 SketchUp 版本的环境备份到 .tarn 文件", "back up a SketchUp version's environment"},
     "backup --version V [-o FILE] [--parts LIST] [--store] [--description TEXT] [--yes]"},
    {"info", {"显示备份文件的内容", "describe what an archive holds"}, "info ARCHIVE [--json]"},
    {"verify",
     {"校验备份文件是否完整", "check that an archive is whole"},
     "verify ARCHIVE [--json]"},
    {"preview",
     {"预览恢复将做的变更（不做任何更改）", "show what a restore would change, changing nothing"},
     "preview ARCHIVE --to V [--parts LIST] [--json]"},
    {"restore",
     {"把备份恢复到一个 SketchUp 版本", "restore an archive onto a SketchUp version"},
     "restore ARCHIVE --to V [--parts LIST] [--safety-backup FILE | --no-safety-backup]\n"
     "               [--yes] [--kill-sketchup]"},
};

const VerbSpec *find_verb(std::string_view name) {
  for (const VerbSpec &verb : kVerbs) {
    if (verb.name == name) {
      return &verb;
    }
  }
  return nullptr;
}

constexpr Message kVersionOption{"要备份的 SketchUp 版本，例如 2024",
                                 "the SketchUp version to back up, e.g. 2024"};
constexpr Message kOutputOption{"备份文件（默认：当前文件夹中的 MyBackup_SU<版本>_<日期>.tarn）",
                                "the archive to write (default: MyBackup_SU<V>_<YYMMDD>.tarn "
                                "in the current folder)"};
constexpr Message kStoreOption{"不压缩（更快，文件更大）",
                               "store without compression (faster, larger)"};
constexpr Message kDescriptionOption{"备注说明", "a note recorded in the archive"};
constexpr Message kToOption{"目标 SketchUp 版本，例如 2025",
                            "the target SketchUp version, e.g. 2025"};
constexpr Message kSafetyOption{
    "恢复前的安全备份（默认：当前文件夹中的 AutoBackup_BeforeRestore_SU<版本>_<日期>.tarn）",
    "where the safety backup of the target goes (default: "
    "AutoBackup_BeforeRestore_SU<V>_<YYMMDD>.tarn in the current folder)"};
constexpr Message kNoSafetyOption{"不做安全备份", "make no safety backup"};
constexpr Message kKillOption{"SketchUp 正在运行时强制结束它", "end SketchUp if it is running"};
constexpr Message kRestoreYesOption{"不询问，直接恢复", "restore without asking"};

// The verb's options, bound to fields of options.
void define_options(CLI::App &app, std::string_view verb, Options &options) {
  app.add_flag("--json", options.json, say(kJsonHelp));
  const std::string parts_help = say(kPartsHelp, {verbs::kPartNames});
  auto parts_check = [](const std::string &list) {
    return verbs::parse_parts(list) ? std::string() : say(kBadParts, {list, verbs::kPartNames});
  };
  if (verb == "backup") {
    app.add_option("--version", options.version, say(kVersionOption))->required()->type_name("V");
    app.add_option("-o,--output", options.output, say(kOutputOption))->type_name("FILE");
    app.add_option("--parts", options.parts, parts_help)->check(parts_check)->type_name("LIST");
    app.add_flag("--store", options.store, say(kStoreOption));
    app.add_option("--description", options.description, say(kDescriptionOption))
        ->type_name("TEXT");
    app.add_flag("-y,--yes", options.yes, say(kYesHelp));
  }
  if (verb == "info" || verb == "verify" || verb == "preview" || verb == "restore") {
    app.add_option("ARCHIVE", options.archive, say(kArchiveHelp))->required()->type_name("FILE");
  }
  if (verb == "preview" || verb == "restore") {
    app.add_option("--to", options.version, say(kToOption))->required()->type_name("V");
    app.add_option("--parts", options.parts, parts_help)->check(parts_check)->type_name("LIST");
  }
  if (verb == "restore") {
    auto *safety = app.add_option("--safety-backup", options.safety_backup, say(kSafetyOption))
                       ->type_name("FILE");
    auto *no_safety =
        app.add_flag("--no-safety-backup", options.no_safety_backup, say(kNoSafetyOption));
    safety->excludes(no_safety);
    no_safety->excludes(safety);
    app.add_flag("-y,--yes", options.yes, say(kRestoreYesOption));
    app.add_flag("--kill-sketchup", options.kill_sketchup, say(kKillOption));
  }
}

// CLI11 lines its help up by bytes; Chinese characters take three bytes and two columns.
class ColumnFormatter : public CLI::Formatter {
public:
  std::string make_option(const CLI::Option *option, bool is_positional) const override {
    const std::string name =
        "  " + make_option_name(option, is_positional) + make_option_opts(option);
    const std::string description = make_option_desc(option);
    const std::size_t column = get_column_width();
    const std::string indent(column, ' ');
    std::string out = name;
    if (!description.empty()) {
      const std::size_t width = verbs::display_width(name);
      out += width >= column ? "\n" + indent : std::string(column - width, ' ');
      for (char c : description) {
        out += c;
        if (c == '\n') {
          out += indent;
        }
      }
    }
    out += '\n';
    return out;
  }
};

void use_language_in_help(CLI::App &app) {
  auto formatter = std::make_shared<ColumnFormatter>();
  app.formatter(formatter);
  if (verbs::language() != verbs::Language::Chinese) {
    return;
  }
  formatter->label("Usage", "用法");
  formatter->label("OPTIONS", "选项");
  formatter->label("REQUIRED", "(必填)");
  formatter->label("Positionals", "参数");
  formatter->label("Excludes", "不能与之同用");
  formatter->label("TEXT", "文本");
}

} // namespace

bool is_verb(std::string_view word) { return find_verb(word) != nullptr; }

bool is_mistyped_verb(std::string_view word) {
  if (word.empty() || word.starts_with('-') || word.find_first_of("/\\") != word.npos ||
      platform::ascii_lower(word).ends_with(".tarn")) {
    return false;
  }
  return !platform::path_exists(platform::path_from_utf8(word));
}

std::string verbs_usage() {
  std::string text;
  for (const VerbSpec &verb : kVerbs) {
    text += "  tarn " + std::string(verb.synopsis) + "\n";
  }
  return text;
}

int run_verb(const std::vector<std::string> &args, const std::vector<std::string> &process_args) {
  verbs::set_language(platform::prefers_chinese() ? verbs::Language::Chinese
                                                  : verbs::Language::English);
  const VerbSpec *verb = find_verb(args.empty() ? std::string_view() : args[0]);
  if (verb == nullptr) {
    return kUsageError;
  }
  const std::string name(verb->name);

  Options options;
  CLI::App app(say(verb->summary), "tarn " + name);
  use_language_in_help(app);
  app.option_defaults()->group(verbs::language() == verbs::Language::Chinese ? "选项" : "Options");
  app.set_help_flag("-h,--help", say(kHelpHelp));
  define_options(app, name, options);
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    std::cout << app.help();
    return kDone;
  } catch (const CLI::ParseError &error) {
    std::cerr << "tarn " << name << ": " << say(kUsageErrorText, {error.what()}) << "\n"
              << say(kUsageHint, {name}) << "\n";
    return kUsageError;
  }
  const std::optional<Parts> parts =
      options.parts.empty() ? std::nullopt : verbs::parse_parts(options.parts);

  Run run(name, std::move(options), process_args);
  if (name == "versions") {
    return run_versions(run);
  }
  if (name == "backup") {
    return run_backup(run, parts.value_or(Parts{true, true, true}));
  }
  if (name == "info") {
    return run_info(run);
  }
  if (name == "verify") {
    return run_verify(run);
  }
  if (name == "preview") {
    return run_preview(run, parts);
  }
  return run_restore(run, parts);
}

} // namespace tarn
