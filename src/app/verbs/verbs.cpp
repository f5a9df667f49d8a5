#include "app/verbs/verbs.h"

#include "app/verbs/texts.h"
#include "app/verbs/verb.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace tarn {

namespace {

using verbs::say;
using verbs::Verb;

// Every verb, in the order the usage text lists them.
constexpr const Verb *kVerbs[] = {
    &verbs::kVersionsVerb, &verbs::kExtensionsVerb, &verbs::kBackupVerb,
    &verbs::kInfoVerb,     &verbs::kVerifyVerb,     &verbs::kPreviewVerb,
    &verbs::kRestoreVerb,  &verbs::kMigrateVerb,    &verbs::kScheduleVerb};

constexpr Message kJsonHelp{"以 JSON 输出结果（供脚本使用）",
                            "print the answer as JSON, for scripts"};
constexpr Message kHelpHelp{"显示此帮助并退出", "show this help and exit"};
// The command-line library words its errors in English only.
constexpr Message kUsageErrorText{"命令行有误（{}）", "{}"};
constexpr Message kUsageHint{"用法见 tarn {} --help", "see tarn {} --help"};

const Verb *find_verb(std::string_view name) {
  for (const Verb *verb : kVerbs) {
    if (verb->name == name) {
      return verb;
    }
  }
  return nullptr;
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
  if (verbs::language() != Language::Chinese) {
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
  for (const Verb *verb : kVerbs) {
    text += "  tarn " + std::string(verb->synopsis) + "\n";
  }
  return text;
}

int run_verb(const std::vector<std::string> &args, const std::vector<std::string> &process_args) {
  verbs::set_language(platform::prefers_chinese() ? Language::Chinese : Language::English);
  const Verb *verb = find_verb(args.empty() ? std::string_view() : args[0]);
  if (verb == nullptr) {
    return verbs::kUsageError;
  }
  verbs::VerbContext context{std::string(verb->name), false, process_args};
  const std::string &name = context.verb;

  CLI::App app(say(verb->summary), "tarn " + name);
  use_language_in_help(app);
  app.option_defaults()->group(verbs::language() == Language::Chinese ? "选项" : "Options");
  app.set_help_flag("-h,--help", say(kHelpHelp));
  app.add_flag("--json", context.json, say(kJsonHelp));
  const verbs::VerbBody body = verb->define(app);
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    std::cout << app.help();
    return verbs::kDone;
  } catch (const CLI::ParseError &error) {
    std::cerr << "tarn " << name << ": " << say(kUsageErrorText, {error.what()}) << "\n"
              << say(kUsageHint, {name}) << "\n";
    return verbs::kUsageError;
  }
  return body(context);
}

} // namespace tarn
