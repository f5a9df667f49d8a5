/*
 * Turns the JSON answers of the backup, info, verify, preview and extension-listing commands into
 * aligned terminal text, worded in the chosen language through say() and the two-language Message
 * constants. Fields are reached through member() and text_or(), which give a shared null or a
 * fallback when an object, key or value is missing, so a field that is absent or of the wrong type
 * prints a placeholder such as "?" or "-". Strings taken from an answer pass through printable()
 * before they are shown. The reports share helpers: aligned() for label and value rows, table()
 * for columns, name_group() and preview_line() for indented preview lists, and verdict_of() to
 * reword each compatibility verdict it recognizes.
 */
#include "app/verbs/reports.h"

#include "app/verbs/texts.h"
#include "environment/ruby_compat.h"
#include "platform/text.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::verbs {

namespace {

using nlohmann::json;

// The archive's fields.
constexpr Message kCreatorLabel{"创建程序", "Made by"};
constexpr Message kVersionLabel{"SketchUp", "SketchUp"};
constexpr Message kDateLabel{"创建日期", "Created"};
constexpr Message kNoteLabel{"备注", "Note"};
constexpr Message kPluginsLabel{"插件", "Extensions"};
constexpr Message kShortcutsLabel{"快捷键", "Shortcuts"};
constexpr Message kEnvLabel{"环境设置", "Settings"};
constexpr Message kUnknown{"未知", "unknown"};
constexpr Message kUnknownVersion{"未知版本", "unknown version"};
constexpr Message kNoNote{"无备注说明", "(none)"};
constexpr Message kNotIncluded{"未包含", "not included"};
constexpr Message kIncluded{"包含", "included"};
constexpr Message kPluginsCount{"{} 个第三方插件", "{} third-party extensions"};
constexpr Message kShortcutsCount{"{} 个系统快捷键", "{} shortcuts"};
constexpr Message kEnvWithItems{"系统设置 + {} 个模板/样式", "settings + {} templates/styles"};
constexpr Message kEnvOnly{"系统设置", "settings"};
// Takes the place of the note field for every v1 archive, whatever the archive itself records.
constexpr Message kLegacyNote{"松禾集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。",
                              "An archive of the old format: it is restored in compatibility "
                              "mode, which needs a network connection."};
// The whole field block of the info report when the engine is neither "v2" nor "v1".
constexpr Message kUnknownEngine{"无法识别的备份格式",
                                 "an archive format this program does not know"};

// The check.
constexpr Message kSound{"✓ 备份完整，校验通过（{} 个条目）",
                         "✓ The archive is sound ({} entries checked)."};
// Filled with the size of the problems array, or 0 when problems is not an array.
constexpr Message kDamaged{"✗ 备份已损坏，发现 {} 处问题：",
                           "✗ The archive is damaged (problems found: {}):"};
constexpr Message kWarning{"注意：{}: {}", "Note: {}: {}"};

// The preview.
constexpr Message kPreviewTarget{"恢复至 SketchUp {}", "Restoring onto SketchUp {}"};
// Shown under a preview section whose part in the answer is missing or not an object.
constexpr Message kNotRestored{"本次不恢复此项，保持原样", "not restored: stays as it is"};
constexpr Message kAdded{"新增文件", "files added"};
constexpr Message kReplaced{"替换文件", "files replaced"};
constexpr Message kRemoved{"移除文件", "files removed"};
constexpr Message kExtensionsAdded{"新增插件", "extensions added"};
constexpr Message kExtensionsReplaced{"替换插件", "extensions replaced"};
constexpr Message kExtensionsRemoved{"移除插件", "extensions removed"};
constexpr Message kTemplatesAdded{"新增模板", "templates added"};
constexpr Message kTemplatesRemoved{"移除模板", "templates removed"};
constexpr Message kStylesAdded{"新增样式", "styles added"};
constexpr Message kStylesRemoved{"移除样式", "styles removed"};
// Used only when the changed count is a number above zero; otherwise kShortcutsSame is shown.
constexpr Message kShortcutsChanged{"将变更 {} 个快捷键", "{} shortcuts will change"};
constexpr Message kShortcutsSame{"快捷键没有变化", "no shortcut changes"};
constexpr Message kSettingsChanged{"将变更 {} 项设置", "{} settings will change"};
constexpr Message kSettingsSame{"设置没有变化", "no setting changes"};
// Used when default_template is present and not empty; a missing or empty name gives
// kTemplateSame.
constexpr Message kTemplateSet{"默认模板将设为 {}", "the default template becomes {}"};
constexpr Message kTemplateSame{"默认模板不变", "the default template stays"};
constexpr Message kPreviewPlugins{"插件", "Extensions"};
constexpr Message kPreviewShortcuts{"快捷键", "Shortcuts"};
constexpr Message kPreviewEnv{"偏好与模板", "Preferences and templates"};

// The compatibility check before a restore from another SketchUp version.
constexpr Message kCompatibilityTitle{"兼容性（SketchUp {} → {}，Ruby {} → {}）",
                                      "Compatibility (SketchUp {} → {}, Ruby {} → {})"};
// Filled in order with the incompatible count, then the target SketchUp version.
constexpr Message kIncompatibleCount{
    "{} 个插件在 SketchUp {} 中可能无法正常使用（仅供参考，不影响恢复）",
    "{} extensions may not work in SketchUp {} (advice only: the restore is not held back)"};
constexpr Message kVerdictLine{"{}：{}", "{}: {}"};
constexpr Message kNoneIncompatible{"未发现不兼容的插件", "no extension found incompatible"};

// An installed version's or an archive's extensions.
constexpr Message kNameColumn{"名称", "Name"};
constexpr Message kVersionColumn{"版本", "Version"};
constexpr Message kCreatorColumn{"作者", "Creator"};
constexpr Message kFilesColumn{"文件", "Files"};
constexpr Message kSizeColumn{"大小", "Size"};
constexpr Message kNoExtensions{"没有第三方插件", "no third-party extensions"};
// Filled with the file count, their total size and the names joined by ", ".
constexpr Message kOtherFiles{"其他文件（{} 个，{}）：{}", "Other files ({}, {}): {}"};
constexpr Message kArchiveExtensions{"备份中的插件：", "Extensions in the archive:"};

// A backup.
constexpr Message kBackedUp{"已备份 SketchUp {} 到 {}（{}）", "Backed up SketchUp {} to {} ({})"};
// Makes up the whole backup report when the answer's "skipped" is true.
constexpr Message kSkipped{"SketchUp {} 自上次备份以来没有变化，已跳过",
                           "SketchUp {} is unchanged since the last backup; skipped"};
constexpr Message kRemovedOld{"已删除较旧的备份 {}", "Removed the older backup {}"};
constexpr Message kNotRemoved{"未能删除较旧的备份 {}，它仍在原处：{}",
                              "could not remove the older backup {}; it stays where it is: {}"};

// Picked by part_word(); any part name other than "plugins" or "shortcuts" gets kPartEnv.
constexpr Message kPartPlugins{"插件", "extensions"};
constexpr Message kPartShortcuts{"快捷键", "shortcuts"};
constexpr Message kPartEnv{"系统设置与模板", "settings, templates and styles"};

// Names and notes come from archives and folders: a control character among them would act on
// the terminal instead of showing, so everything taken from an answer is made printable.
std::string printable(const json &value) {
  // A value that is not a string is shown as its JSON text, so a number 3 reads "3" and a null
  // reads "null".
  return platform::escape_unprintable(value.is_string() ? value.get<std::string>() : value.dump());
}

// Missing, null and empty fields read alike, as on the page.
std::string text_or(const json &object, const char *key, const std::string &fallback) {
  if (!object.is_object()) {
    return fallback;
  }
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return fallback;
  }
  // Non-string values keep their JSON text here; only a result that is empty after escaping falls
  // back.
  std::string text = printable(*found);
  return text.empty() ? fallback : text;
}

// Gives back a function-local static null for a non-object or a missing key, so calls can be
// chained, as in member(member(info, "data"), "payload"), and typed with is_*() without checks in
// between.
const json &member(const json &object, const char *key) {
  static const json kNull;
  if (!object.is_object()) {
    return kNull;
  }
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// Only a JSON boolean true counts; a string "true" or a number 1 read as false.
bool is_true(const json &object, const char *key) {
  const json &value = member(object, key);
  return value.is_boolean() && value.get<bool>();
}

// A count as recorded: "?" when absent or not a count.
std::string count_text(const json &value) { return value.is_number_integer() ? value.dump() : "?"; }

// Pads after each colon so every value starts in one column: with labels 4 and 8 columns wide, the
// first gets 8 - 4 + 2 = 6 spaces and the second 2. Widths come from display_width, not byte
// counts, so multibyte labels line up by the columns they take on screen.
std::string aligned(const std::vector<std::pair<std::string, std::string>> &rows) {
  std::size_t widest = 0;
  for (const auto &[label, value] : rows) {
    widest = std::max(widest, display_width(label));
  }
  std::string out;
  for (const auto &[label, value] : rows) {
    out += label + ":" + std::string(widest - display_width(label) + 2, ' ') + value + "\n";
  }
  return out;
}

// A list that is not an array gives no names; each element goes through printable(), so a
// non-string element shows as its JSON text.
std::vector<std::string> names(const json &list) {
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const json &name : list) {
      out.push_back(printable(name));
    }
  }
  return out;
}

// An empty text still yields an indented line of its own, as when incompatible_count_line has
// nothing to say.
void preview_line(std::string &out, const std::string &text) { out += "  " + text + "\n"; }

// "  files added 2" and the names under it.
void name_group(std::string &out, const Message &title, const std::vector<std::string> &listed) {
  // The count is the size of the list, so a group with no names still prints its title followed by
  // 0.
  out += "  " + say(title) + " " + std::to_string(listed.size()) + "\n";
  for (const std::string &name : listed) {
    out += "    " + name + "\n";
  }
}

// Reads plain names from a JSON array before grouping them.
void name_group(std::string &out, const Message &title, const json &list) {
  name_group(out, title, names(list));
}

// Each item's user text ("Stair Tools 1.0 → 1.2").
std::vector<std::string> item_texts(const json &list) {
  // Each item shows its "text", else its "name", else "?"; a list that is not an array gives
  // nothing.
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const json &item : list) {
      out.push_back(text_or(item, "text", text_or(item, "name", "?")));
    }
  }
  return out;
}

// "Stair Tools 1.2", or the name alone when its version is not known.
std::string extension_label(const json &extension) {
  // An empty or missing version leaves the bare name, with no trailing space.
  const std::string name = text_or(extension, "name", "?");
  const std::string version = text_or(extension, "version", "");
  return version.empty() ? name : name + " " + version;
}

// A verdict as the command answers it, read back to be worded in the chosen language; nothing
// for one it does not know, whose own text is shown then.
std::optional<ExtensionVerdict> verdict_of(const json &extension) {
  // Maps the answer's verdict spelling to its Kind; any other spelling has no entry here.
  static const std::map<std::string, ExtensionVerdict::Kind, std::less<>> kinds = {
      {"compatible", ExtensionVerdict::Kind::Compatible},
      {"maybe_incompatible", ExtensionVerdict::Kind::MaybeIncompatible},
      {"cannot_check", ExtensionVerdict::Kind::CannotCheck}};
  // A missing or unknown verdict returns nullopt, so the caller shows the extension's own "text".
  const auto kind = kinds.find(text_or(extension, "verdict", ""));
  if (kind == kinds.end()) {
    return std::nullopt;
  }
  ExtensionVerdict verdict{kind->second, {}};
  const json &reasons = member(extension, "reasons");
  // A missing or non-array "reasons" leaves the list empty while keeping the verdict.
  for (const json &item : reasons.is_array() ? reasons : json::array()) {
    const std::string reason_kind = text_or(item, "kind", "");
    const std::optional<RubyVersion> ruby = RubyVersion::parse(text_or(item, "ruby", ""));
    const std::optional<RubyVersion> target = RubyVersion::parse(text_or(item, "target", ""));
    const json &line = member(item, "line");
    // A single reason with an unknown kind, an unparsable Ruby version or a non-integer line
    // discards the whole verdict, so the answer's own text is shown instead of a partial list.
    if ((reason_kind != "native_code" && reason_kind != "removed_api") || !ruby || !target ||
        !line.is_number_integer()) {
      return std::nullopt;
    }
    // Fields in order: kind, file, line, detail, archive Ruby, target Ruby; file and detail
    // default to "?".
    verdict.reasons.push_back({reason_kind == "native_code"
                                   ? IncompatibilityReason::Kind::NativeCode
                                   : IncompatibilityReason::Kind::RemovedApi,
                               text_or(item, "file", "?"), line.get<int>(),
                               text_or(item, "detail", "?"), *ruby, *target});
  }
  return verdict;
}

// The verdict on one extension in the chosen language.
std::string verdict_text(const json &extension) {
  const std::optional<ExtensionVerdict> verdict = verdict_of(extension);
  // Qualified with tarn:: so the call reaches the outer verdict_text that takes a verdict and a
  // language, not this local function of the same name.
  return verdict ? tarn::verdict_text(*verdict, language()) : text_or(extension, "text", "?");
}

std::string incompatible_count_line(const json &compatibility) {
  // Only an integer count is worded; anything else gives an empty line.
  const json &count = member(compatibility, "incompatible");
  if (!count.is_number_unsigned() && !count.is_number_integer()) {
    return "";
  }
  // Zero or a negative count reads as none incompatible; a count of 3 gives the line naming 3
  // extensions and the target version.
  if (count.get<double>() <= 0) {
    return say(kNoneIncompatible);
  }
  return say(kIncompatibleCount, {count.dump(), text_or(compatibility, "target_su_version", "?")});
}

// The verdict on each extension the archive brings, under a line that counts those that may
// not work; maybe-incompatible ones are marked so that they stand out in a long list.
void compatibility_section(std::string &out, const json &compatibility) {
  // Heads the section with the archive and target SketchUp and Ruby versions, then the count line,
  // then a line per extension.
  const std::string target_ruby = text_or(compatibility, "target_ruby", "?");
  // Appended piece by piece: mingw's GCC 12 sees an overlap in "\n" + a temporary that is none.
  out += '\n';
  out += say(kCompatibilityTitle, {text_or(compatibility, "archive_su_version", "?"),
                                   text_or(compatibility, "target_su_version", "?"),
                                   text_or(compatibility, "archive_ruby", "?"), target_ruby});
  out += '\n';
  preview_line(out, incompatible_count_line(compatibility));
  // Without an extensions array the section ends after the count line.
  const json &extensions = member(compatibility, "extensions");
  if (!extensions.is_array()) {
    return;
  }
  for (const json &extension : extensions) {
    // Flagged lines start with "  ! ", the rest with four spaces, so every label starts in the
    // same column.
    const bool flagged = text_or(extension, "verdict", "") == "maybe_incompatible";
    out += std::string(flagged ? "  ! " : "    ") +
           say(kVerdictLine, {extension_label(extension), verdict_text(extension)}) + "\n";
  }
}

// Rows of cells in columns as wide as their widest cell; the columns in `right` lined up on
// their right edge, as numbers are.
std::string table(const std::vector<std::vector<std::string>> &rows,
                  const std::vector<bool> &right) {
  // One width per entry of `right`, each the widest display width of that column over all rows,
  // header included.
  std::vector<std::size_t> widths(right.size(), 0);
  for (const auto &row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  }
  std::string out;
  for (const auto &row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string pad(widths[i] - display_width(row[i]), ' ');
      // Columns are joined by two spaces; a right-aligned cell gets its padding before the text, a
      // left-aligned one after it.
      line += (i == 0 ? "" : "  ") + (right[i] ? pad + row[i] : row[i] + pad);
    }
    // Drops the padding after the last column; for a line of blanks alone find_last_not_of gives
    // npos, npos + 1 wraps to 0 and the whole line is cleared.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

// The archive's extensions, a line each, below its fields.
std::string archive_extensions(const json &info) {
  // Empty when there is no list, so info_report then ends at the fields.
  const json &extensions = member(info, "extensions");
  if (!extensions.is_array() || extensions.empty()) {
    return "";
  }
  std::string out = "\n";
  out += say(kArchiveExtensions);
  out += '\n';
  for (const json &extension : extensions) {
    out += "  " + extension_label(extension) + "\n";
  }
  return out;
}

std::string info_fields(const json &info) {
  // The engine decides the field layout: v2 reads its parts from data.payload, v1 from data
  // itself.
  const std::string engine = text_or(info, "engine", "");
  const json &data = member(info, "data");
  if (engine == "v2") {
    const json &payload = member(data, "payload");
    // A count that is missing or not an integer shows as "?" while the part still reads as
    // included.
    const std::string plugins =
        is_true(payload, "has_plugins")
            ? say(kPluginsCount, {count_text(member(payload, "plugins_count"))})
            : say(kNotIncluded);
    const std::string shortcuts =
        is_true(payload, "has_shortcuts")
            ? say(kShortcutsCount, {count_text(member(payload, "shortcuts_count"))})
            : say(kNotIncluded);
    const json &env_count = member(payload, "env_count");
    // Only a count above zero adds the templates and styles to the settings line.
    const bool env_items = env_count.is_number() && env_count.get<double>() > 0;
    const std::string env = !is_true(payload, "has_env") ? say(kNotIncluded)
                            : env_items                  ? say(kEnvWithItems, {env_count.dump()})
                                                         : say(kEnvOnly);
    // The creator row puts a fixed program name before creator_version; the date goes through
    // local_date_text, which gets an empty string when created_at is missing.
    return aligned({{say(kCreatorLabel), "dezoza " + text_or(data, "creator_version", "dezoza")},
                    {say(kVersionLabel), text_or(data, "su_version", say(kUnknown))},
                    {say(kDateLabel), local_date_text(text_or(data, "created_at", ""))},
                    {say(kNoteLabel), text_or(data, "description", say(kNoNote))},
                    {say(kPluginsLabel), plugins},
                    {say(kShortcutsLabel), shortcuts},
                    {say(kEnvLabel), env}});
  }
  if (engine == "v1") {
    // A v1 archive is treated as always holding extensions and never holding settings; only
    // shortcuts depend on a flag.
    return aligned(
        {{say(kCreatorLabel), "松禾集 " + text_or(data, "manager_version", say(kUnknownVersion))},
         {say(kVersionLabel), text_or(data, "sketchup_version", say(kUnknown))},
         {say(kDateLabel), local_date_text(text_or(data, "created_at", ""))},
         {say(kNoteLabel), say(kLegacyNote)},
         {say(kPluginsLabel), say(kIncluded)},
         {say(kShortcutsLabel),
          is_true(data, "includes_shortcuts") ? say(kIncluded) : say(kNotIncluded)},
         {say(kEnvLabel), say(kNotIncluded)}});
  }
  return say(kUnknownEngine) + "\n";
}

} // namespace

// Fields first, then the archive's extension list, which may be empty.
std::string info_report(const json &info) { return info_fields(info) + archive_extensions(info); }

// Follows the same rules as info_fields: v2 reads each part's flag, v1 always has plugins,
// shortcuts by flag and never env; any other engine leaves Parts as default-constructed.
Parts parts_held(const json &info) {
  const std::string engine = text_or(info, "engine", "");
  const json &data = member(info, "data");
  Parts parts;
  if (engine == "v2") {
    const json &payload = member(data, "payload");
    parts.plugins = is_true(payload, "has_plugins");
    parts.shortcuts = is_true(payload, "has_shortcuts");
    parts.env = is_true(payload, "has_env");
  } else if (engine == "v1") {
    parts.plugins = true;
    parts.shortcuts = is_true(data, "includes_shortcuts");
  }
  return parts;
}

// Sound only when "sound" is a boolean true; anything else prints the damaged line with the
// problem count and each problem's entry and reason.
std::string verify_report(const json &check) {
  std::string out;
  if (is_true(check, "sound")) {
    out += say(kSound, {count_text(member(check, "entry_count"))}) + "\n";
  } else {
    const json &problems = member(check, "problems");
    out += say(kDamaged, {std::to_string(problems.is_array() ? problems.size() : 0)}) + "\n";
    if (problems.is_array()) {
      for (const json &problem : problems) {
        out += "  " + text_or(problem, "entry", "-") + ": " + text_or(problem, "reason", "") + "\n";
      }
    }
  }
  // Warnings are listed after either outcome.
  const json &warnings = member(check, "warnings");
  if (warnings.is_array()) {
    for (const json &warning : warnings) {
      out += say(kWarning, {text_or(warning, "entry", "-"), text_or(warning, "reason", "")}) + "\n";
    }
  }
  return out;
}

std::string preview_report(const json &preview, const std::string &version) {
  std::string out = say(kPreviewTarget, {version}) + "\n";
  // Each section appends a blank line and its title, then either the not-restored line or what
  // render writes from that part.
  auto section = [&](const Message &title, const char *key, auto render) {
    out += '\n';
    out += say(title);
    out += '\n';
    const json &part = member(preview, key);
    if (!part.is_object()) {
      preview_line(out, say(kNotRestored));
    } else {
      render(part);
    }
  };
  section(kPreviewPlugins, "plugins", [&](const json &part) {
    // Extension changes come from the preview's top-level "extensions", not from the plugins part,
    // and are listed only when the plugins part is present, ahead of the file groups.
    if (const json &extensions = member(preview, "extensions"); extensions.is_object()) {
      name_group(out, kExtensionsAdded, item_texts(member(extensions, "added")));
      name_group(out, kExtensionsReplaced, item_texts(member(extensions, "replaced")));
      name_group(out, kExtensionsRemoved, item_texts(member(extensions, "removed")));
    }
    name_group(out, kAdded, member(part, "added"));
    name_group(out, kReplaced, member(part, "replaced"));
    name_group(out, kRemoved, member(part, "removed"));
  });
  section(kPreviewShortcuts, "shortcuts", [&](const json &part) {
    const json &changed = member(part, "changed");
    // A number above zero gives the changed count; anything else reads as no change.
    const bool any = changed.is_number() && changed.get<double>() > 0;
    preview_line(out, any ? say(kShortcutsChanged, {changed.dump()}) : say(kShortcutsSame));
  });
  section(kPreviewEnv, "env", [&](const json &part) {
    name_group(out, kTemplatesAdded, member(part, "templates_added"));
    name_group(out, kTemplatesRemoved, member(part, "templates_removed"));
    name_group(out, kStylesAdded, member(part, "styles_added"));
    name_group(out, kStylesRemoved, member(part, "styles_removed"));
    const json &changed = member(part, "settings_changed");
    const bool any = changed.is_number() && changed.get<double>() > 0;
    preview_line(out, any ? say(kSettingsChanged, {changed.dump()}) : say(kSettingsSame));
    const std::string template_name = text_or(part, "default_template", "");
    preview_line(out,
                 template_name.empty() ? say(kTemplateSame) : say(kTemplateSet, {template_name}));
  });
  // The compatibility section follows the three parts only when the answer carries one as an
  // object.
  if (const json &compatibility = member(preview, "compatibility"); compatibility.is_object()) {
    compatibility_section(out, compatibility);
  }
  return out;
}

std::string incompatibility_warning(const json &preview) {
  const json &compatibility = member(preview, "compatibility");
  const json &count = member(compatibility, "incompatible");
  // A missing, non-numeric or non-positive count gives an empty warning.
  if (!count.is_number() || count.get<double>() <= 0) {
    return "";
  }
  return incompatible_count_line(compatibility);
}

std::string extensions_report(const json &extensions, const json &others) {
  std::string out;
  // A header row, then a row per extension; the files and size columns are right-aligned as
  // numbers.
  if (extensions.is_array() && !extensions.empty()) {
    std::vector<std::vector<std::string>> rows = {{say(kNameColumn), say(kVersionColumn),
                                                   say(kCreatorColumn), say(kFilesColumn),
                                                   say(kSizeColumn)}};
    for (const json &extension : extensions) {
      const json &bytes = member(extension, "bytes");
      rows.push_back({text_or(extension, "name", "?"), text_or(extension, "version", "-"),
                      text_or(extension, "creator", "-"), count_text(member(extension, "files")),
                      bytes.is_number() ? size_text(bytes.get<double>()) : "?"});
    }
    out += table(rows, {false, false, false, true, true});
  } else {
    out += say(kNoExtensions) + "\n";
  }
  // Other files are reported only when their count is a number above zero; missing bytes show as
  // size 0.
  const json &files = member(others, "files");
  if (files.is_number() && files.get<double>() > 0) {
    std::string listed;
    for (const std::string &name : names(member(others, "names"))) {
      listed += (listed.empty() ? "" : ", ") + name;
    }
    const json &bytes = member(others, "bytes");
    out += say(kOtherFiles,
               {files.dump(), size_text(bytes.is_number() ? bytes.get<double>() : 0), listed}) +
           "\n";
  }
  return out;
}

std::string backup_report(const json &answer) {
  const std::string version = printable(member(answer, "su_version"));
  // A skipped backup reports that one line alone, without removals.
  if (answer.value("skipped", false)) {
    return say(kSkipped, {version}) + "\n";
  }
  const json &bytes = member(answer, "bytes");
  std::string text = say(kBackedUp, {version, printable(member(answer, "path")),
                                     size_text(bytes.is_number() ? bytes.get<double>() : 0)}) +
                     "\n";
  // Each removed older archive, then each one that stayed, with its path and the system's reason.
  for (const json &removed : member(answer, "removed")) {
    text += say(kRemovedOld, {printable(removed)}) + "\n";
  }
  for (const json &kept : member(answer, "not_removed")) {
    text += say(kNotRemoved, {printable(member(kept, "path")), printable(member(kept, "reason"))}) +
            "\n";
  }
  return text;
}

// Any part name other than "plugins" or "shortcuts", unknown ones included, gets the settings
// wording.
const Message &part_word(std::string_view part) {
  if (part == "plugins") {
    return kPartPlugins;
  }
  if (part == "shortcuts") {
    return kPartShortcuts;
  }
  return kPartEnv;
}

// The same choice as part_word, worded in the chosen language.
std::string part_name(std::string_view part) { return say(part_word(part)); }

} // namespace tarn::verbs
