#include "app/verbs/verb.h"

#include "app/verbs/deployment.h"

#include <memory>

namespace tarn::verbs {

namespace {

struct MigrateOptions : DeploymentOptions {
  std::string from;
};

constexpr Message kMigrateQuestion{"用 {} 的内容替换 SketchUp {} 中的{}？",
                                   "Carry {} onto SketchUp {}, replacing its {}?"};
constexpr Message kMigrated{"已将 {} 迁移到 SketchUp {}", "Carried {} onto SketchUp {}"};
constexpr Message kFromOption{"源 SketchUp 版本，例如 2024",
                              "the installed SketchUp version to carry over, e.g. 2024"};

int run_migrate(Run &run, const MigrateOptions &options) {
  // Both must be installed; the command refuses the rest (the same version, no part).
  for (const std::string *version : {&options.from, &options.version}) {
    if (Result<void> installed = check_installed(run, *version); !installed) {
      return run.failed(installed.failure());
    }
  }
  const Parts parts = asked_parts(options.parts).value_or(Parts{true, true, true});
  const nlohmann::json args = {{"fromVersion", options.from},
                               {"toVersion", options.version},
                               {"migratePlugins", parts.plugins},
                               {"migrateShortcuts", parts.shortcuts},
                               {"migrateEnv", parts.env}};
  return deploy(run, options,
                Deployment{"SketchUp " + options.from, parts, "preview_migration", args,
                           "migrate_environment", nlohmann::json::object(), kMigrateQuestion,
                           kMigrated});
}

VerbBody define_migrate(CLI::App &app) {
  auto options = std::make_shared<MigrateOptions>();
  app.add_option("--from", options->from, say(kFromOption))->required()->type_name("V");
  add_deployment_options(app, *options);
  return body_of<MigrateOptions>(options, run_migrate);
}

} // namespace

const Verb kMigrateVerb{
    "migrate",
    {"把一个已安装版本的环境迁移到另一个版本",
     "carry one installed version's environment onto another"},
    "migrate --from A --to B [--parts LIST] [--safety-backup FILE | --no-safety-backup]\n"
    "               [--yes] [--kill-sketchup]",
    define_migrate,
};

} // namespace tarn::verbs
