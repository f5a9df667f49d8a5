// A verb as the command line knows it. Each verb's file defines one; verbs.cpp lists them.
#pragma once

#include "app/verbs/texts.h"
#include "app/verbs/verb_run.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string_view>

namespace tarn::verbs {

// The verb's work on the options its command line gave.
using VerbBody = std::function<int(const VerbContext &context)>;

struct Verb {
  std::string_view name;
  Message summary;
  // For the program's own usage text, always in English like the rest of it.
  std::string_view synopsis;
  // Defines the verb's own options on app (--json and --help are every verb's) and answers the
  // work to do once app has read them.
  VerbBody (*define)(CLI::App &app);
};

// The body that does work on the options app reads into options; a verb's --yes is its
// options' field yes.
template <typename Options>
VerbBody body_of(std::shared_ptr<const Options> options, int (*work)(Run &, const Options &)) {
  return [options = std::move(options), work](const VerbContext &context) {
    bool yes = false;
    if constexpr (requires { options->yes; }) {
      yes = options->yes;
    }
    Run run(context, yes);
    return work(run, *options);
  };
}

extern const Verb kVersionsVerb;
extern const Verb kExtensionsVerb;
extern const Verb kBackupVerb;
extern const Verb kInfoVerb;
extern const Verb kVerifyVerb;
extern const Verb kPreviewVerb;
extern const Verb kRestoreVerb;
extern const Verb kMigrateVerb;
extern const Verb kScheduleVerb;

} // namespace tarn::verbs
