#include "app/verbs/verb.h"

#include "app/verbs/deployment.h"
#include "platform/text.h"

#include <memory>

namespace tarn::verbs {

namespace {

using nlohmann::json;

struct RestoreOptions : DeploymentOptions {
  std::string archive;
};

constexpr Message kRestoreQuestion{"用 {} 替换 SketchUp {} 中的{}？",
                                   "Restore {} onto SketchUp {}, replacing its {}?"};
constexpr Message kRestored{"已将 {} 恢复到 SketchUp {}", "Restored {} onto SketchUp {}"};

int run_restore(Run &run, const RestoreOptions &options) {
  Result<Parts> parts =
      parts_to_restore(run, options.archive, options.version, asked_parts(options.parts));
  if (!parts) {
    return run.failed(parts.failure());
  }
  return deploy(run, options,
                Deployment{platform::escape_unprintable(options.archive),
                           *parts,
                           "preview_restore",
                           restore_args(options.archive, options.version, *parts),
                           "run_restore",
                           {{"verifyArchive", true}},
                           kRestoreQuestion,
                           kRestored});
}

VerbBody define_restore(CLI::App &app) {
  auto options = std::make_shared<RestoreOptions>();
  add_archive_argument(app, options->archive);
  add_deployment_options(app, *options);
  return body_of<RestoreOptions>(options, run_restore);
}

} // namespace

const Verb kRestoreVerb{
    "restore",
    {"把备份恢复到一个 SketchUp 版本", "restore an archive onto a SketchUp version"},
    "restore ARCHIVE --to V [--parts LIST] [--safety-backup FILE | --no-safety-backup]\n"
    "               [--yes] [--kill-sketchup]",
    define_restore,
};

} // namespace tarn::verbs
