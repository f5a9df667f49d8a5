// The conversation a restore and a migration share on the command line: the preview and the
// question, the safety backup's place, the run through the program's one workflow worded step
// by step, and what undoes it.
#pragma once

#include "app/verbs/verb_run.h"
#include "app/verbs/verb_support.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarn::verbs {

// The options both verbs take.
struct DeploymentOptions {
  bool yes = false;
  std::string version; // --to
  std::string parts;   // empty when not given
  std::string safety_backup;
  bool no_safety_backup = false;
  bool kill_sketchup = false;
};

// --to, --parts, --safety-backup | --no-safety-backup, --yes and --kill-sketchup.
void add_deployment_options(CLI::App &app, DeploymentOptions &options);

// What is deployed, and through which commands.
struct Deployment {
  // The source as the user reads it: the archive's path or "SketchUp 2023", shown escaped.
  std::string source;
  Parts parts;
  // The preview's command and arguments; the run takes the same arguments and its own.
  std::string_view preview_command;
  nlohmann::json preview_args;
  std::string_view run_command;
  nlohmann::json run_args;
  // "用 {source} 替换 SketchUp {target} 中的{parts}？" and "已将 {source} 恢复到 SketchUp
  // {target}".
  const Message &question;
  const Message &done;
};

int deploy(Run &run, const DeploymentOptions &options, const Deployment &deployment);

} // namespace tarn::verbs
