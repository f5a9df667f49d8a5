#include "app/verbs/verb.h"

#include "app/verbs/reports.h"

#include <memory>

namespace tarn::verbs {

namespace {

using nlohmann::json;

struct ExtensionsOptions {
  std::string version; // --version
  std::string archive;
};

constexpr Message kVersionOption{"列出此已安装 SketchUp 版本的插件，例如 2024",
                                 "list the extensions of this installed SketchUp version, e.g. "
                                 "2024"};
constexpr Message kArchiveOption{"列出此备份文件（.tarn）中的插件",
                                 "list the extensions in this archive (.tarn)"};
constexpr Message kOneSource{"请给出 --version 或备份文件之一",
                             "give either --version or an archive"};

json member(const json &answer, const char *key) {
  return answer.is_object() ? answer.value(key, json()) : json();
}

int run_extensions(Run &run, const ExtensionsOptions &options) {
  if (!options.archive.empty()) {
    Result<json> info = run.call("read_backup_info", {{"filePath", options.archive}});
    if (!info) {
      return run.failed(info.failure());
    }
    // The same member as a version's answer, so that one reader serves both.
    const json extensions = member(*info, "extensions");
    return run.done({{"extensions", extensions}}, extensions_report(extensions, json()));
  }
  if (Result<void> installed = check_installed(run, options.version); !installed) {
    return run.failed(installed.failure());
  }
  Result<json> listed = run.call("list_extensions", {{"suVersion", options.version}});
  if (!listed) {
    return run.failed(listed.failure());
  }
  return run.done(*listed,
                  extensions_report(member(*listed, "extensions"), member(*listed, "others")));
}

VerbBody define_extensions(CLI::App &app) {
  auto options = std::make_shared<ExtensionsOptions>();
  CLI::Option *version =
      app.add_option("--version", options->version, say(kVersionOption))->type_name("V");
  CLI::Option *archive =
      app.add_option("ARCHIVE", options->archive, say(kArchiveOption))->type_name("FILE");
  version->excludes(archive);
  archive->excludes(version);
  // Neither is a usage error like any other the command line makes, before any work.
  app.callback([version, archive] {
    if (version->count() == 0 && archive->count() == 0) {
      throw CLI::ValidationError(say(kOneSource));
    }
  });
  return body_of<ExtensionsOptions>(options, run_extensions);
}

} // namespace

const Verb kExtensionsVerb{
    "extensions",
    {"列出一个 SketchUp 版本或备份文件中的插件",
     "list the extensions of a SketchUp version or an archive"},
    "extensions (--version V | ARCHIVE) [--json]",
    define_extensions,
};

} // namespace tarn::verbs
