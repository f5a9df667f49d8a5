#include "environment/ruby_compat.h"

#include "environment/extension_loader.h"
#include "environment/ruby_lexer.h"
#include "environment/su_folders.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <memory>
#include <set>

namespace tarn {

namespace fs = std::filesystem;

namespace {

// The Ruby each SketchUp release ships, from SketchUp's Ruby API release notes
// (https://ruby.sketchup.com/file.ReleaseNotes.html, kept in
// https://github.com/SketchUp/ruby-api-stubs/blob/main/pages/ReleaseNotes.md). They announce
// every Ruby upgrade; a release they list without one keeps the Ruby before it:
//   2014: "We have upgraded to Ruby 2.0.0 p247"; 2015 and 2016 announce no upgrade.
//   2017: "We have upgraded to Ruby version 2.2.4"; 2018 announces none.
//   2019: "Upgraded Ruby version from 2.2.4 to 2.5.1" (2019.2: 2.5.5); 2020 announces none.
//   2021.0: "upgraded ... from 2.5.5 to 2.7.1" (2021.1: 2.7.2); 2022 and 2023 announce none.
//   2024.0: "Upgrade Ruby to 3.2.2"; 2025 and 2026 update only OpenSSL.
// A later release is not guessed: it may ship a newer Ruby.
struct ReleaseRuby {
  int year;
  RubyVersion ruby;
};
constexpr std::array kReleaseRubies = {
    ReleaseRuby{2014, {2, 0}}, ReleaseRuby{2015, {2, 0}}, ReleaseRuby{2016, {2, 0}},
    ReleaseRuby{2017, {2, 2}}, ReleaseRuby{2018, {2, 2}}, ReleaseRuby{2019, {2, 5}},
    ReleaseRuby{2020, {2, 5}}, ReleaseRuby{2021, {2, 7}}, ReleaseRuby{2022, {2, 7}},
    ReleaseRuby{2023, {2, 7}}, ReleaseRuby{2024, {3, 2}}, ReleaseRuby{2025, {3, 2}},
    ReleaseRuby{2026, {3, 2}},
};

// An API of Ruby's that a Ruby release removed, as code names it: a constant path ({"File"},
// {"Digest", "HMAC"}) with an optional method called on it, or a method called on any receiver
// (no path). Only removals that make code fail to load or run are listed, and only forms that
// tell Ruby's API from another of the same name. From Ruby's NEWS files
// (https://github.com/ruby/ruby/tree/master/doc/NEWS) unless noted.
struct RemovedApi {
  RubyVersion removed_in;
  std::vector<std::string_view> path;
  std::string_view method;
  std::string_view shown;
};

const std::vector<RemovedApi> &removed_apis() {
  static const std::vector<RemovedApi> apis = {
      // NEWS-2.2.0: "Digest::HMAC has finally ceased to exist."
      {{2, 2}, {"Digest", "HMAC"}, "", "Digest::HMAC"},
      // Not in NEWS-2.5.0; SketchUp 2019's release notes: "Ruby 2.5 removed the method:
      // Dir::Tmpname.make_tmpname".
      {{2, 5}, {"Dir", "Tmpname"}, "make_tmpname", "Dir::Tmpname.make_tmpname"},
      // NEWS-2.6.0, BigDecimal: "The following methods are removed. BigDecimal.allocate,
      // BigDecimal.ver".
      {{2, 6}, {"BigDecimal"}, "allocate", "BigDecimal.allocate"},
      {{2, 6}, {"BigDecimal"}, "ver", "BigDecimal.ver"},
      // NEWS-2.7.0, RubyVM, Removed method: "RubyVM.resolve_feature_path moved to
      // $LOAD_PATH.resolve_feature_path".
      {{2, 7}, {"RubyVM"}, "resolve_feature_path", "RubyVM.resolve_feature_path"},
      // NEWS-3.0.0.md: "URI.escape and URI.unescape have been removed", "TRUE/FALSE/NIL
      // constants are no longer defined", "SortedSet has been removed".
      {{3, 0}, {"URI"}, "escape", "URI.escape"},
      {{3, 0}, {"URI"}, "unescape", "URI.unescape"},
      {{3, 0}, {"TRUE"}, "", "TRUE"},
      {{3, 0}, {"FALSE"}, "", "FALSE"},
      {{3, 0}, {"NIL"}, "", "NIL"},
      {{3, 0}, {"SortedSet"}, "", "SortedSet"},
      // NEWS-3.2.0.md, "Removed constants" and "Removed methods". Kernel#=~ and
      // Method#public? & co. are left out: the receiver's class cannot be told from the text.
      {{3, 2}, {"Fixnum"}, "", "Fixnum"},
      {{3, 2}, {"Bignum"}, "", "Bignum"},
      {{3, 2}, {"Random", "DEFAULT"}, "", "Random::DEFAULT"},
      {{3, 2}, {"Struct", "Group"}, "", "Struct::Group"},
      {{3, 2}, {"Struct", "Passwd"}, "", "Struct::Passwd"},
      {{3, 2}, {"Dir"}, "exists?", "Dir.exists?"},
      {{3, 2}, {"File"}, "exists?", "File.exists?"},
      {{3, 2}, {}, "taint", "taint"},
      {{3, 2}, {}, "untaint", "untaint"},
      {{3, 2}, {}, "tainted?", "tainted?"},
      {{3, 2}, {}, "trust", "trust"},
      {{3, 2}, {}, "untrust", "untrust"},
      {{3, 2}, {}, "untrusted?", "untrusted?"},
  };
  return apis;
}

using Tokens = std::vector<ruby::Token>;

bool is_punct(const Tokens &tokens, std::size_t at, std::string_view text) {
  return at < tokens.size() && tokens[at].kind == ruby::TokenKind::Punct && tokens[at].text == text;
}

bool is_name(const Tokens &tokens, std::size_t at, std::string_view text) {
  return at < tokens.size() && tokens[at].kind == ruby::TokenKind::Name && tokens[at].text == text;
}

bool is_call_dot(const Tokens &tokens, std::size_t at) {
  return is_punct(tokens, at, ".") || is_punct(tokens, at, "&.");
}

// The token after `at`, line breaks passed over: Ruby continues an expression across them
// around "." and "::".
std::size_t next_token(const Tokens &tokens, std::size_t at) {
  ++at;
  while (at < tokens.size() && tokens[at].kind == ruby::TokenKind::Newline) {
    ++at;
  }
  return at;
}

// The token before `at`, line breaks passed over; tokens.size() when there is none.
std::size_t previous_token(const Tokens &tokens, std::size_t at) {
  while (at > 0) {
    --at;
    if (tokens[at].kind != ruby::TokenKind::Newline) {
      return at;
    }
  }
  return tokens.size();
}

// Whether the constant at `at` is looked up from the top: not a method of that name called on
// something, and not a constant inside another namespace (`Foo::File`). `::File` is the top's.
bool starts_at_top(const Tokens &tokens, std::size_t at) {
  const std::size_t before = previous_token(tokens, at);
  if (before == tokens.size()) {
    return true;
  }
  if (is_call_dot(tokens, before)) {
    return false;
  }
  if (!is_punct(tokens, before, "::") || tokens[before].space_before) {
    return true;
  }
  const std::size_t owner = previous_token(tokens, before);
  if (owner == tokens.size()) {
    return true;
  }
  const ruby::Token &token = tokens[owner];
  const bool is_operand =
      token.kind == ruby::TokenKind::Constant || token.kind == ruby::TokenKind::Name ||
      token.kind == ruby::TokenKind::Variable ||
      (token.kind == ruby::TokenKind::Punct && (token.text == ")" || token.text == "]"));
  return !is_operand;
}

// Whether the constant path starting at `at` is being defined rather than used (`class Fixnum`,
// `Fixnum = Integer`, `Fixnum ||= Integer`), or only asked about (`defined?(Fixnum)`).
bool defines_or_asks(const Tokens &tokens, std::size_t at, std::size_t path_end) {
  const std::size_t before = previous_token(tokens, at);
  if (is_name(tokens, before, "class") || is_name(tokens, before, "module") ||
      is_name(tokens, before, "defined?")) {
    return true;
  }
  if (is_punct(tokens, before, "(") &&
      is_name(tokens, previous_token(tokens, before), "defined?")) {
    return true;
  }
  return is_punct(tokens, path_end, "=") || is_punct(tokens, path_end, "||=");
}

// Where the constant path `path` ends when it stands at `at` (the token after its last
// constant); nothing when it does not stand there.
std::optional<std::size_t> match_path(const Tokens &tokens, std::size_t at,
                                      const std::vector<std::string_view> &path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      if (!is_punct(tokens, at, "::")) {
        return std::nullopt;
      }
      at = next_token(tokens, at);
    }
    if (at >= tokens.size() || tokens[at].kind != ruby::TokenKind::Constant ||
        tokens[at].text != path[i]) {
      return std::nullopt;
    }
    at = next_token(tokens, at);
  }
  return at;
}

// The line where `api` is used from the token at `at`, when it is.
std::optional<int> use_at(const Tokens &tokens, std::size_t at, const RemovedApi &api) {
  if (api.path.empty()) {
    // A method on any receiver: called after "." or "&.", not defined (`def self.taint`) and
    // not its writer (`x.taint = 1` calls taint=).
    if (!is_name(tokens, at, api.method)) {
      return std::nullopt;
    }
    const std::size_t dot = previous_token(tokens, at);
    if (!is_call_dot(tokens, dot)) {
      return std::nullopt;
    }
    const std::size_t receiver = previous_token(tokens, dot);
    if (receiver == tokens.size() || is_name(tokens, previous_token(tokens, receiver), "def") ||
        is_punct(tokens, next_token(tokens, at), "=")) {
      return std::nullopt;
    }
    return tokens[at].line;
  }
  const std::optional<std::size_t> path_end = match_path(tokens, at, api.path);
  if (!path_end || !starts_at_top(tokens, at)) {
    return std::nullopt;
  }
  if (api.method.empty()) {
    if (defines_or_asks(tokens, at, *path_end)) {
      return std::nullopt;
    }
    return tokens[previous_token(tokens, *path_end)].line;
  }
  // A method called on the constant, "." or "::" between; `def File.exists?` defines one.
  if (!is_call_dot(tokens, *path_end) && !is_punct(tokens, *path_end, "::")) {
    return std::nullopt;
  }
  const std::size_t method = next_token(tokens, *path_end);
  if (!is_name(tokens, method, api.method) || is_name(tokens, previous_token(tokens, at), "def")) {
    return std::nullopt;
  }
  return tokens[method].line;
}

std::string lower_suffix_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  return platform::ascii_lower(path.substr(dot));
}

// A Ruby file's first kLoaderReadLimit bytes; what could be read when a read fails.
std::string read_ruby_text(const ByteSource &source) {
  std::uint64_t offset = 0;
  return read_loader_text([&](std::span<std::byte> piece) -> std::optional<std::size_t> {
           const std::size_t got = source(offset, piece);
           offset += got;
           return got;
         })
      .value_or(std::string());
}

// Smaller than a DOS header: no Windows library.
constexpr std::uint64_t kSmallestImage = 64;

struct NativeLibrary {
  std::string file;
  std::string ruby_dll;
  RubyVersion ruby;
};

// The Ruby a file is built for, when it is a Windows library that imports a Ruby DLL.
std::optional<NativeLibrary> native_library(const std::string &path, const ByteSource &source) {
  std::array<std::byte, 2> first{};
  if (source(0, first) != first.size() || !starts_like_pe(first)) {
    return std::nullopt;
  }
  const std::optional<std::vector<std::string>> imports = read_pe_imports(source);
  if (!imports) {
    return std::nullopt;
  }
  for (const std::string &dll : *imports) {
    if (const std::optional<std::string> version = ruby_version_of_dll(dll)) {
      if (const std::optional<RubyVersion> ruby = RubyVersion::parse(*version)) {
        return NativeLibrary{path, dll, *ruby};
      }
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<RubyVersion> RubyVersion::parse(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) {
    return std::nullopt;
  }
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    if (digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const std::optional<int> major = number(text.substr(0, dot));
  const std::optional<int> minor = number(text.substr(dot + 1));
  if (!major || !minor) {
    return std::nullopt;
  }
  return RubyVersion{*major, *minor};
}

std::string RubyVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::optional<RubyVersion> sketchup_release_ruby(std::string_view su_version) {
  if (!is_su_version_name(su_version)) {
    return std::nullopt;
  }
  const std::string_view year_text = su_version.substr(0, su_version.find(' '));
  int year = 0;
  const auto [end, error] =
      std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
  if (error != std::errc() || end != year_text.data() + year_text.size()) {
    return std::nullopt;
  }
  for (const ReleaseRuby &release : kReleaseRubies) {
    if (release.year == year) {
      return release.ruby;
    }
  }
  return std::nullopt;
}

std::optional<RubyVersion> program_folder_ruby(const fs::path &program_folder) {
  std::error_code ec;
  const std::vector<platform::DirEntry> entries = platform::list_directory(program_folder, ec);
  if (ec) {
    return std::nullopt;
  }
  std::set<RubyVersion> found;
  for (const platform::DirEntry &entry : entries) {
    if (entry.is_directory) {
      continue;
    }
    const std::optional<std::string> name = platform::path_utf8(entry.path.filename());
    if (!name) {
      continue;
    }
    if (const std::optional<std::string> version = ruby_version_of_dll(*name)) {
      if (const std::optional<RubyVersion> ruby = RubyVersion::parse(*version)) {
        found.insert(*ruby);
      }
    }
  }
  if (found.size() != 1) {
    return std::nullopt;
  }
  return *found.begin();
}

std::optional<fs::path> sketchup_program_folder(std::string_view su_version) {
  if (!is_su_version_name(su_version)) {
    return std::nullopt;
  }
  const std::optional<fs::path> program_files = platform::program_files_folder();
  if (!program_files) {
    return std::nullopt;
  }
  return *program_files / "SketchUp" /
         platform::path_from_utf8("SketchUp " + std::string(su_version));
}

std::optional<RubyVersion> sketchup_ruby_version(std::string_view su_version) {
  if (const std::optional<fs::path> folder = sketchup_program_folder(su_version)) {
    if (const std::optional<RubyVersion> installed = program_folder_ruby(*folder)) {
      return installed;
    }
  }
  return sketchup_release_ruby(su_version);
}

bool compatibility_check_applies(std::string_view archive_su_version,
                                 std::string_view target_su_version) {
  return archive_su_version != target_su_version;
}

std::vector<IncompatibilityReason> find_removed_ruby_apis(std::string_view text,
                                                          const std::string &file,
                                                          RubyVersion source, RubyVersion target) {
  std::vector<const RemovedApi *> relevant;
  for (const RemovedApi &api : removed_apis()) {
    if (source < api.removed_in && api.removed_in <= target) {
      relevant.push_back(&api);
    }
  }
  std::vector<IncompatibilityReason> reasons;
  if (relevant.empty()) {
    return reasons;
  }
  text = text.substr(0, kLoaderReadLimit);
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  const Tokens tokens = ruby::tokenize(text);
  for (std::size_t at = 0; at < tokens.size(); ++at) {
    for (const RemovedApi *api : relevant) {
      if (const std::optional<int> line = use_at(tokens, at, *api)) {
        reasons.push_back({IncompatibilityReason::Kind::RemovedApi, file, *line,
                           std::string(api->shown), api->removed_in, target});
      }
    }
  }
  return reasons;
}

PluginsFileOpener plugins_folder_opener(const fs::path &plugins) {
  return [plugins](const std::string &path) -> ByteSource {
    std::error_code ec;
    auto file = std::make_shared<platform::InputFile>(
        platform::InputFile::open(plugins / platform::path_from_utf8(path), ec));
    if (ec) {
      return {};
    }
    return [file](std::uint64_t offset, std::span<std::byte> out) -> std::size_t {
      std::error_code read_error;
      const std::size_t got = file->read_at(out, offset, read_error);
      return read_error ? 0 : got;
    };
  };
}

std::vector<PluginsFile> extension_files(const ExtensionRecord &extension,
                                         const std::vector<PluginsFile> &plugins_files) {
  const std::string folder_prefix = extension.folder.empty() ? "" : extension.folder + "/";
  std::vector<PluginsFile> files;
  for (const PluginsFile &file : plugins_files) {
    if (file.path == extension.loader ||
        (!folder_prefix.empty() && file.path.starts_with(folder_prefix))) {
      files.push_back(file);
    }
  }
  return files;
}

ExtensionVerdict check_extension(const ExtensionRecord &extension,
                                 const std::vector<PluginsFile> &files,
                                 const PluginsFileOpener &open, std::optional<RubyVersion> source,
                                 std::optional<RubyVersion> target) {
  ExtensionVerdict verdict;
  if (source && target && *source == *target) {
    return verdict;
  }
  bool encrypted = extension.encrypted;
  std::vector<NativeLibrary> libraries;
  bool has_target_build = false;
  for (const PluginsFile &file : files) {
    const std::string suffix = lower_suffix_of(file.path);
    if (suffix == ".rbe" || suffix == ".rbs") {
      encrypted = true;
      continue;
    }
    if (!target || (suffix == ".rb" && !source)) {
      continue;
    }
    if (suffix != ".rb" && file.size < kSmallestImage) {
      continue;
    }
    const ByteSource bytes = open(file.path);
    if (!bytes) {
      continue;
    }
    if (suffix == ".rb") {
      std::vector<IncompatibilityReason> found =
          find_removed_ruby_apis(read_ruby_text(bytes), file.path, *source, *target);
      verdict.reasons.insert(verdict.reasons.end(), found.begin(), found.end());
    } else if (std::optional<NativeLibrary> library = native_library(file.path, bytes)) {
      has_target_build = has_target_build || library->ruby == *target;
      libraries.push_back(std::move(*library));
    }
  }
  if (!has_target_build) {
    for (const NativeLibrary &library : libraries) {
      verdict.reasons.push_back({IncompatibilityReason::Kind::NativeCode, library.file, 0,
                                 library.ruby_dll, library.ruby, *target});
    }
  }
  if (!verdict.reasons.empty()) {
    verdict.kind = ExtensionVerdict::Kind::MaybeIncompatible;
  } else if (encrypted) {
    verdict.kind = ExtensionVerdict::Kind::CannotCheck;
  }
  return verdict;
}

std::string reason_text(const IncompatibilityReason &reason, Language language) {
  // Names from an archive are shown, never acted on by a terminal or a message box.
  const std::string file = platform::escape_unprintable(reason.file);
  switch (reason.kind) {
  case IncompatibilityReason::Kind::NativeCode:
    return verdict_words::native_code.say(language,
                                          {file, reason.ruby.text(), reason.target.text()});
  case IncompatibilityReason::Kind::RemovedApi:
    break;
  }
  return verdict_words::removed_api.say(
      language, {file, std::to_string(reason.line), reason.ruby.text(), reason.detail});
}

const Message &verdict_label(ExtensionVerdict::Kind kind) {
  switch (kind) {
  case ExtensionVerdict::Kind::Compatible:
    return verdict_words::compatible;
  case ExtensionVerdict::Kind::CannotCheck:
    return verdict_words::cannot_check;
  case ExtensionVerdict::Kind::MaybeIncompatible:
    break;
  }
  return verdict_words::maybe_incompatible;
}

std::string verdict_text(const ExtensionVerdict &verdict, Language language) {
  const std::string label = verdict_label(verdict.kind).say(language);
  if (verdict.kind != ExtensionVerdict::Kind::MaybeIncompatible) {
    return label;
  }
  std::string reasons;
  for (std::size_t i = 0; i < verdict.reasons.size(); ++i) {
    reasons += (i == 0 ? "" : verdict_words::reason_separator.say(language)) +
               reason_text(verdict.reasons[i], language);
  }
  return verdict_words::with_reasons.say(language, {label, reasons});
}

} // namespace tarn
