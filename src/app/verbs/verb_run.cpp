#include "app/verbs/verb_run.h"

#include "app/verbs/reports.h"
#include "archive/backup_writer.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stop_signal.h"
#include "platform/text.h"

#include <algorithm>
#include <iostream>

namespace tarn::verbs {

using nlohmann::json;

namespace {

constexpr Message kCannotAsk{
    "标准输入不是终端，无法确认。确认无误后请加上 --yes 再运行",
    "cannot ask for confirmation: standard input is not a terminal; run again with --yes"};
constexpr Message kCancelled{"已取消，未做任何更改", "cancelled; nothing was changed"};
constexpr Message kNotInstalled{"没有安装 SketchUp {}。已安装的版本：{}",
                                "SketchUp {} is not installed here; installed versions: {}"};
constexpr Message kNone{"无", "none"};
constexpr Message kOverwrite{"{} 已存在，要替换它吗？", "{} exists. Replace it?"};
constexpr Message kPartMissing{"备份中没有{}，无法恢复此项", "the archive holds no {} to restore"};
constexpr Message kNothingToRestore{"备份中没有可恢复的内容",
                                    "the archive holds nothing to restore"};
constexpr Message kArchiveHelp{"备份文件（.tarn）", "the archive (.tarn)"};
constexpr Message kPartsHelp{"要包含的内容，以逗号分隔：{}", "the parts, separated by commas: {}"};
constexpr Message kLogHelp{"把结果记入计划备份日志（计划任务使用）",
                           "add the outcome to the schedule log (for scheduled runs)"};
constexpr Message kToOption{"目标 SketchUp 版本，例如 2025",
                            "the target SketchUp version, e.g. 2025"};

std::filesystem::path current_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : folder;
}

} // namespace

Run::Run(const VerbContext &context, bool yes)
    : verb_(context.verb), json_(context.json), yes_(yes),
      terminal_(platform::is_terminal(platform::StandardStream::Error)),
      bar_(std::cerr, platform::terminal_columns()),
      commands_(context.process_args, terminal_ ? &bar_ : nullptr) {}

void Run::stages(std::function<std::optional<std::string>(const std::string &stage)> say) {
  if (!terminal_) {
    return;
  }
  commands_.on_stage([say = std::move(say)](const std::string &stage) {
    if (std::optional<std::string> line = say(stage)) {
      std::cerr << *line << "\n";
    }
  });
}

void Run::warn(const Failure &failure) const {
  std::cerr << "tarn " << verb_ << ": " << failure.text(language()) << "\n";
}

int Run::failed(const Failure &failure) const {
  warn(failure);
  return failure.kind() == kBackupCancelled ? platform::stopped_exit_status() : kFailed;
}

int Run::done(const json &answer, const std::string &text) const {
  if (json_) {
    std::cout << answer.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    std::cout << text;
  }
  std::cout.flush();
  return kDone;
}

void Run::stage(const Message &message, std::initializer_list<std::string_view> values) const {
  if (terminal_) {
    std::cerr << say(message, values) << "\n";
  }
}

Result<void> Run::confirm(const std::string &question) const {
  if (yes_) {
    return {};
  }
  if (!platform::is_terminal(platform::StandardStream::Input)) {
    return fail(kCannotAsk);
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
  return fail(kCancelled);
}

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
  return fail(kNotInstalled, {version, list.empty() ? FailureDetail(kNone) : FailureDetail(list)});
}

std::filesystem::path absolute_path(const std::string &given) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(platform::path_from_utf8(given), ec);
  return ec ? platform::path_from_utf8(given) : absolute.lexically_normal();
}

Result<std::filesystem::path> backup_destination(const Run &run, const std::string &given,
                                                 const std::string &stem) {
  if (given.empty()) {
    return unused_archive_path(current_folder(), stem);
  }
  std::filesystem::path path = absolute_path(given);
  if (platform::is_folder(path)) {
    return unused_archive_path(path, stem);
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

Result<json> write_backup(Run &run, const std::string &version, const Parts &parts,
                          const std::filesystem::path &path, const std::string &description,
                          bool compressed) {
  Result<json> app_version = run.call("get_app_version");
  if (!app_version) {
    return app_version.failure();
  }
  // The archive counts what it holds; the counts a caller may pass are not needed.
  const json request = {{"suVersion", version},
                        {"backupPlugins", parts.plugins},
                        {"backupShortcuts", parts.shortcuts},
                        {"backupEnv", parts.env},
                        {"desc", description},
                        {"outputPath", platform::path_text(path)},
                        {"creatorVersion", *app_version},
                        {"useCompression", compressed},
                        {"pluginsCount", 0},
                        {"shortcutsCount", 0},
                        {"envCount", 0}};
  run.stage(kBackingUp, {version, platform::escape_unprintable(platform::path_text(path))});
  run.cancel_on_stop_request();
  if (Result<json> made = run.call("create_backup", request); !made) {
    return made.failure();
  }
  Result<json> info = run.call("read_backup_info", {{"filePath", platform::path_text(path)}});
  if (!info) {
    return info.failure();
  }
  const json payload = (*info)["data"].value("payload", json::object());
  auto count = [&payload](const char *key) { return payload.value(key, std::uint64_t{0}); };
  return json{{"plugins_count", count("plugins_count")},
              {"shortcuts_count", count("shortcuts_count")},
              {"env_count", count("env_count")}};
}

Result<Parts> parts_to_restore(Run &run, const std::string &archive, const std::string &version,
                               const std::optional<Parts> &asked) {
  if (Result<void> installed = check_installed(run, version); !installed) {
    return installed.failure();
  }
  Result<json> info = run.call("read_backup_info", {{"filePath", archive}});
  if (!info) {
    return info.failure();
  }
  const Parts held = parts_held(*info);
  if (!asked) {
    if (!held.any()) {
      return fail(kNothingToRestore);
    }
    return held;
  }
  const Parts missing{asked->plugins && !held.plugins, asked->shortcuts && !held.shortcuts,
                      asked->env && !held.env};
  if (missing.any()) {
    return fail(kPartMissing, {part_word(part_names(missing).front())});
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

void add_archive_argument(CLI::App &app, std::string &archive) {
  app.add_option("ARCHIVE", archive, say(kArchiveHelp))->required()->type_name("FILE");
}

void add_parts_option(CLI::App &app, std::string &parts) {
  auto parts_check = [](const std::string &list) {
    return parse_parts(list) ? std::string() : say(kUnknownParts, {list, kPartNames});
  };
  app.add_option("--parts", parts, say(kPartsHelp, {kPartNames}))
      ->check(parts_check)
      ->type_name("LIST");
}

void add_target_option(CLI::App &app, std::string &version) {
  app.add_option("--to", version, say(kToOption))->required()->type_name("V");
}

void add_log_option(CLI::App &app, bool &log) {
  app.add_flag("--log", log, say(kLogHelp))->group("");
}

std::optional<Parts> asked_parts(const std::string &given) {
  return given.empty() ? std::nullopt : parse_parts(given);
}

} // namespace tarn::verbs
