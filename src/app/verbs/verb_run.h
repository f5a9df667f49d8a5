// What the verbs share once their command line is read: the run (the commands, the answer, the
// questions, the stages shown on a terminal) and the steps more than one verb takes.
#pragma once

#include "app/verbs/command_client.h"
#include "app/verbs/progress_bar.h"
#include "app/verbs/texts.h"
#include "app/verbs/verb_support.h"
#include "platform/result.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::verbs {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsageError = 2;

// What every verb is given besides its own options.
struct VerbContext {
  std::string verb;
  bool json = false; // --json
  std::vector<std::string> process_args;
};

// A verb's run: the commands, and where it writes.
class Run {
public:
  // yes: the verb's --yes, where it has one.
  Run(const VerbContext &context, bool yes = false);

  bool wants_json() const { return json_; }

  Result<nlohmann::json> call(const std::string &command,
                              const nlohmann::json &args = nlohmann::json::object()) {
    return commands_.call(command, args);
  }

  // A failure of the work: its text in the chosen language on standard error, and exit
  // status 1; for work the user cancelled, the system's status for that
  // (platform::stopped_exit_status).
  int failed(const Failure &failure) const;

  // A failure beside the work that leaves its outcome as it is: said on standard error as
  // failed() says one.
  void warn(const Failure &failure) const;

  // The answer: JSON for --json, else the text for people.
  int done(const nlohmann::json &answer, const std::string &text) const;

  // Says what is being done, on a terminal only: a log or a pipe gets the outcome alone.
  void stage(const Message &message, std::initializer_list<std::string_view> values = {}) const;
  // Says, the same way, what each step of a command made of several is: `say` words a step's
  // name (nothing for a step not worth a line).
  void stages(std::function<std::optional<std::string>(const std::string &stage)> say);

  // Whether the user agrees: --yes does; otherwise the question is asked on the terminal, and
  // without a terminal to ask on the answer is no.
  Result<void> confirm(const std::string &question) const;

  // From now on Ctrl+C cancels the command under way where it can be, instead of ending the
  // program (see CommandClient). Once per run, after the questions: a question waiting for its
  // answer would not see it.
  void cancel_on_stop_request() { commands_.cancel_on_stop_request(); }

private:
  std::string verb_;
  bool json_;
  bool yes_;
  bool terminal_;
  ProgressBar bar_;
  CommandClient commands_;
};

inline constexpr Message kVerifying{"正在校验备份完整性...", "Checking the archive..."};
inline constexpr Message kBackingUp{"正在备份 SketchUp {} 到 {}", "Backing up SketchUp {} to {}"};

// The installed versions, or why they cannot be listed.
Result<std::vector<std::string>> installed_versions(Run &run);

Result<void> check_installed(Run &run, const std::string &version);

// A path as given on the command line, made absolute against the current folder (the
// commands answer and record absolute paths).
std::filesystem::path absolute_path(const std::string &given);

// Where a backup goes: the file the user named (a folder: the proposed name in it), asking
// before an existing file is replaced; else the proposed name in the current folder, never
// replacing anything.
Result<std::filesystem::path> backup_destination(const Run &run, const std::string &given,
                                                 const std::string &stem);

// A backup of the version's parts to path, through the page's own command. Answers the counts
// the archive's manifest records, read back from it.
Result<nlohmann::json> write_backup(Run &run, const std::string &version, const Parts &parts,
                                    const std::filesystem::path &path,
                                    const std::string &description, bool compressed);

// The parts a preview or a restore covers: those asked for, all of which the archive must
// hold; by default all it holds. The target version must be installed.
Result<Parts> parts_to_restore(Run &run, const std::string &archive, const std::string &version,
                               const std::optional<Parts> &asked);

nlohmann::json restore_args(const std::string &archive, const std::string &version,
                            const Parts &parts);

// The options more than one verb takes, bound to the verb's own fields.
void add_archive_argument(CLI::App &app, std::string &archive);
void add_parts_option(CLI::App &app, std::string &parts);
void add_target_option(CLI::App &app, std::string &version);
// The hidden --log of a scheduled run: its outcome goes to the schedule log as well.
void add_log_option(CLI::App &app, bool &log);
// The parts --parts named; nothing when it was not given.
std::optional<Parts> asked_parts(const std::string &given);

} // namespace tarn::verbs
