// A preview against what the restore then really does to the same target.
#include "restore/preview.h"

#include "archive/backup_writer.h"
#include "environment/inventory.h"
#include "restore/executor.h"
#include "restore/extension_preview.h"
#include "restore/restore_journal.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <set>

namespace tarn::test {
namespace {

using tarn::test::PrintTo;

using nlohmann::json;

// The environment every archive is made from.
void install_source(SuFixture &su) {
  // Source private preferences: two enabled extensions, a language and units, an empty
  // DefaultTemplate23, and a Fonts section that the overlapping target also holds unchanged.
  const json source_private = {
      {"This Computer Only",
       {{"Extensions", {{"tool", {{"enabled", true}}}, {"shared", {{"enabled", true}}}}},
        {"Preferences", {{"UILanguage", "zh-CN"}, {"Units", 4}, {"DefaultTemplate23", ""}}},
        {"Fonts", {{"Locale", "zh"}}}}}};
  // Source shared preferences: two shortcuts and two environment settings.
  const json source_shared = {
      {"Windows Only", {{"Settings", {{"Shortcut0", "Ctrl+Q"}, {"Shortcut1", "Ctrl+E"}}}}},
      {"Shared for All Computers", {{"Preferences", {{"AutoSave", true}, {"Grid", 5}}}}}};
  su.install("2023", source_shared.dump(), source_private.dump());
  const fs::path from = su.roaming("2023");
  // The private file is rewritten with DefaultTemplate23 pointing at the source's own
  // Templates/Plan.skp. Every env preview therefore expects default_template to be Plan.skp.
  json with_template = source_private;
  with_template["This Computer Only"]["Preferences"]["DefaultTemplate23"] =
      (from / "Templates" / "Plan.skp").string();
  // Private preferences live under the local folder and shared ones under the roaming folder. The
  // parameterised test reads each from its own place.
  write_file(su.local("2023") / "PrivatePreferences.json", with_template.dump());
  write_file(from / "Plugins" / "tool.rb", "require 'tool/main'");
  write_file(from / "Plugins" / "tool" / "main.rb", "tool");
  // shared.rb declares an extension at version 2.0, while the overlapping target holds the same
  // extension at 1.0.
  write_file(from / "Plugins" / "shared.rb",
             "e = SketchupExtension.new('Shared Tools', 'shared/x')\ne.version = '2.0'\n");
  // Templates include a nested file, so added and removed lists must carry relative paths with
  // folders.
  write_file(from / "Templates" / "Plan.skp", "plan");
  write_file(from / "Templates" / "more" / "Deep.skp", "deep");
  write_file(from / "Styles" / "Mine.style", "mine");
}

// The three kinds of 2024 install that the archive is restored onto.
enum class Target {
  Overlapping, // other and shared names, built-in extensions, other settings
  Bare,        // just installed: empty Plugins, empty preference files, nothing else
  Same,        // already what the archive holds
};

void install_target(SuFixture &su, Target kind) {
  const fs::path to = su.roaming("2024");
  switch (kind) {
  // Differences from the source: Shortcut0 is Ctrl+W, the old extension stands where tool and
  // shared will be, language and units differ, and DefaultTemplate24 points elsewhere. Plugins,
  // Templates and Styles also hold entries the source lacks.
  case Target::Overlapping:
    su.install("2024",
               json{{"Windows Only", {{"Settings", {{"Shortcut0", "Ctrl+W"}}}, {"Window", 3}}},
                    {"Shared for All Computers", {{"Preferences", {{"AutoSave", true}}}}}}
                   .dump(),
               json{{"This Computer Only",
                     {{"Extensions", {{"old", {{"enabled", false}}}}},
                      {"Preferences",
                       {{"UILanguage", "en-US"},
                        {"Units", 1},
                        {"DefaultTemplate24", "C:/Elsewhere/Old.skp"}}},
                      {"Fonts", {{"Locale", "zh"}}}}}}
                   .dump());
    write_file(to / "Plugins" / "shared.rb",
               "e = SketchupExtension.new('Shared Tools', 'shared/x')\ne.version = '1.0'\n");
    // gone.rb and its folder exist only here, so a plugins restore removes them.
    write_file(to / "Plugins" / "gone.rb", "gone");
    write_file(to / "Plugins" / "gone" / "main.rb", "gone");
    // top_names skips the su_sandbox entries as built in, so they must appear in none of the
    // preview's plugin lists.
    write_file(to / "Plugins" / "su_sandbox" / "main.rb", "SketchUp's own");
    write_file(to / "Plugins" / "su_sandbox.rb", "SketchUp's own");
    // Plan.skp differs from the source's copy; Old.skp and sub/Old.style exist only in the target.
    write_file(to / "Templates" / "Plan.skp", "older plan");
    write_file(to / "Templates" / "Old.skp", "old");
    write_file(to / "Styles" / "sub" / "Old.style", "old");
    break;
  case Target::Bare:
    // Just installed: the folders and preference files SketchUp makes, nothing of the user's.
    su.install("2024");
    break;
  // Matches the source's content, with DefaultTemplate24 already pointing at this install's
  // Plan.skp. Only shared.rb differs in content.
  case Target::Same:
    su.install(
        "2024",
        json{{"Windows Only", {{"Settings", {{"Shortcut0", "Ctrl+Q"}, {"Shortcut1", "Ctrl+E"}}}}},
             {"Shared for All Computers", {{"Preferences", {{"AutoSave", true}, {"Grid", 5}}}}}}
            .dump(),
        json{{"This Computer Only",
              {{"Extensions", {{"tool", {{"enabled", true}}}, {"shared", {{"enabled", true}}}}},
               {"Preferences",
                {{"UILanguage", "zh-CN"},
                 {"Units", 4},
                 {"DefaultTemplate24", (to / "Templates").string() + "/Plan.skp"}}},
               {"Fonts", {{"Locale", "zh"}}}}}}
            .dump());
    write_file(to / "Plugins" / "tool.rb", "require 'tool/main'");
    write_file(to / "Plugins" / "tool" / "main.rb", "tool");
    write_file(to / "Plugins" / "shared.rb", "new shared");
    write_file(to / "Templates" / "Plan.skp", "plan");
    write_file(to / "Templates" / "more" / "Deep.skp", "deep");
    write_file(to / "Styles" / "Mine.style", "mine");
    break;
  }
}

// Which of the three parts are involved. Each case uses one Parts for what the archive holds and
// another for what the restore asks for.
struct Parts {
  bool plugins = false;
  bool shortcuts = false;
  bool env = false;
};

struct PreviewCase {
  const char *label;
  Target target;
  Parts archived;
  Parts restored;
};

// Returns the top-level names of a snapshot, leaving built-in extensions out. For example,
// tool/main.rb and tool.rb give tool and tool.rb. A path without a slash keeps its whole name,
// because find returns npos and substr then takes everything.
std::set<std::string> top_names(const TreeSnapshot &tree) {
  std::set<std::string> names;
  for (const auto &[path, content] : tree) {
    const std::string top = path.substr(0, path.find('/'));
    if (!is_builtin_extension(fs::path(top))) {
      names.insert(top);
    }
  }
  return names;
}

// Returns file paths only; the snapshot marks folders with the content <folder>.
std::set<std::string> file_paths(const TreeSnapshot &tree) {
  std::set<std::string> paths;
  for (const auto &[path, content] : tree) {
    if (content != "<folder>") {
      paths.insert(path);
    }
  }
  return paths;
}

// With keep false, returns the members of from that are absent from minus; with keep true, those
// present in both. For before {gone, gone.rb, shared.rb} and after {shared.rb, tool, tool.rb},
// removed is [gone, gone.rb] and replaced is [shared.rb]. The array follows the set's sorted
// order.
json listed(const std::set<std::string> &from, const std::set<std::string> &minus, bool keep) {
  json names = json::array();
  for (const std::string &name : from) {
    if (minus.contains(name) == keep) {
      names.push_back(name);
    }
  }
  return names;
}

// Every leaf of a preference file by its path of member names; an empty object inside is a
// leaf, an empty file none.
void flatten(const json &value, const std::string &path, std::map<std::string, json> &leaves) {
  // The root is always descended, even when empty, so an empty file yields no leaves. A nested
  // empty object, any array and any scalar each become one leaf, keyed like /This Computer
  // Only/Preferences/Units.
  if (value.is_object() && (!value.empty() || path.empty())) {
    for (const auto &[key, member] : value.items()) {
      flatten(member, path + "/" + key, leaves);
    }
  } else {
    leaves[path] = value;
  }
}

// How many leaves differ, among those whose path `counts`.
template <typename Filter>
std::size_t differing_leaves(const json &before, const json &after, Filter counts) {
  std::map<std::string, json> old_leaves;
  std::map<std::string, json> new_leaves;
  flatten(before, "", old_leaves);
  flatten(after, "", new_leaves);
  // Paths are gathered from both sides, so a leaf that was added or removed counts as well as one
  // whose value changed.
  std::set<std::string> paths;
  for (const auto &[path, value] : old_leaves) {
    paths.insert(path);
  }
  for (const auto &[path, value] : new_leaves) {
    paths.insert(path);
  }
  std::size_t count = 0;
  for (const std::string &path : paths) {
    auto old_leaf = old_leaves.find(path);
    auto new_leaf = new_leaves.find(path);
    // A path is unchanged only when both sides hold it with equal values. With is_shortcut,
    // Shortcut0 going from Ctrl+W to Ctrl+Q and Shortcut1 appearing make 2.
    const bool same = old_leaf != old_leaves.end() && new_leaf != new_leaves.end() &&
                      old_leaf->second == new_leaf->second;
    count += counts(path) && !same ? 1 : 0;
  }
  return count;
}

// A missing file reads as an empty object. json::parse throws on text it cannot parse, which fails
// the test.
json read_prefs(const fs::path &file) {
  return fs::exists(file) ? json::parse(read_file(file)) : json::object();
}

// Both predicates match the leaf paths built by flatten.
bool is_shortcut(const std::string &path) { return path.starts_with("/Windows Only/Settings/"); }
bool is_default_template(const std::string &path) {
  return path.starts_with("/This Computer Only/Preferences/DefaultTemplate");
}

class PreviewMatchesRestore : public ::testing::TestWithParam<PreviewCase> {};

// Every part of the source version, into dir/backup.tarn; its path, or "" when it failed.
std::string back_up_everything(const fs::path &dir) {
  // Backs up all three parts of 2023. Callers check for the empty path before going on.
  BackupRequest backup;
  backup.su_version = "2023";
  backup.backup_plugins = backup.backup_shortcuts = backup.backup_env = true;
  backup.output_path = (dir / "backup.tarn").string();
  return create_backup(backup).ok() ? backup.output_path : std::string();
}

// The whole temporary folder is snapshotted just before the preview and compared right after, so
// any file the preview writes fails the test. The restore then runs on the same request, and each
// part of the preview is checked against what it really changed.
TEST_P(PreviewMatchesRestore, AnswersWhatTheRestoreThenChanges) {
  const PreviewCase &c = GetParam();
  TempDir dir;
  SuFixture su(dir.path());
  install_source(su);
  BackupRequest backup;
  backup.su_version = "2023";
  backup.backup_plugins = c.archived.plugins;
  backup.backup_shortcuts = c.archived.shortcuts;
  backup.backup_env = c.archived.env;
  backup.output_path = (dir.path() / "backup.tarn").string();
  backup.creator_version = "0.5.6";
  ASSERT_TRUE(create_backup(backup).ok());
  install_target(su, c.target);

  const RestoreRequest request{backup.output_path, "2024", c.restored.plugins, c.restored.shortcuts,
                               c.restored.env};
  const fs::path to = su.roaming("2024");
  const fs::path private_file = su.local("2024") / "PrivatePreferences.json";
  const fs::path shared_file = to / "SharedPreferences.json";
  // These readings, taken before anything runs, are what the preview's lists and counts are
  // checked against.
  const TreeSnapshot everything = snapshot_tree(dir.path());
  const TreeSnapshot plugins_before = snapshot_tree(to / "Plugins");
  const TreeSnapshot templates_before = snapshot_tree(to / "Templates");
  const TreeSnapshot styles_before = snapshot_tree(to / "Styles");
  const json private_before = read_prefs(private_file);
  const json shared_before = read_prefs(shared_file);
  const ExtensionInventory extensions_before = plugins_folder_extensions(to / "Plugins");

  Result<json> preview = preview_restore(request);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(snapshot_tree(dir.path()), everything);

  // The restore runs on the very request that was previewed, and its effects are read back below.
  ASSERT_TRUE(execute_restore(request).ok());
  const TreeSnapshot plugins_after = snapshot_tree(to / "Plugins");
  const TreeSnapshot templates_after = snapshot_tree(to / "Templates");
  const TreeSnapshot styles_after = snapshot_tree(to / "Styles");
  const json private_after = read_prefs(private_file);
  const json shared_after = read_prefs(shared_file);

  const json &plugins = (*preview)["plugins"];
  // Plugins are previewed only when the archive holds them and the restore asks for them.
  // Otherwise plugins, extensions and compatibility must be null, and Plugins must stay as it was.
  if (c.archived.plugins && c.restored.plugins) {
    const std::set<std::string> before = top_names(plugins_before);
    const std::set<std::string> after = top_names(plugins_after);
    // Added lists names found only after, removed names found only before, and replaced every name
    // on both sides, whether or not its content changed.
    EXPECT_EQ(plugins, (json{{"added", listed(after, before, false)},
                             {"removed", listed(before, after, false)},
                             {"replaced", listed(before, after, true)}}));
    // The extensions read from the archive are those the folder then holds.
    EXPECT_EQ((*preview)["extensions"],
              extension_changes_json(compare_extensions(
                  extensions_before, plugins_folder_extensions(to / "Plugins"))));
    // From 2023 to 2024: each extension the archive brings has its verdict.
    EXPECT_EQ((*preview)["compatibility"]["extensions"].size(),
              plugins_folder_extensions(to / "Plugins").extensions.size());
  } else {
    EXPECT_TRUE(plugins.is_null()) << plugins;
    EXPECT_TRUE((*preview)["extensions"].is_null());
    EXPECT_TRUE((*preview)["compatibility"].is_null());
    EXPECT_EQ(plugins_after, plugins_before);
  }

  const json &env = (*preview)["env"];
  // Env covers templates, styles and the preference leaves of both files that are neither
  // shortcuts nor the default template.
  if (c.archived.env && c.restored.env) {
    json expected = json::object();
    // Templates and styles are compared by file path, so a file whose content changes but whose
    // path stays counts in neither list.
    for (auto [key, before, after] : {std::tuple{"templates", &templates_before, &templates_after},
                                      std::tuple{"styles", &styles_before, &styles_after}}) {
      const std::set<std::string> old_files = file_paths(*before);
      const std::set<std::string> new_files = file_paths(*after);
      expected[std::string(key) + "_added"] = listed(new_files, old_files, false);
      expected[std::string(key) + "_removed"] = listed(old_files, new_files, false);
    }
    // Shortcut leaves are counted by the shortcuts section, and the default-template member is
    // rewritten by the restore. Both are therefore kept out of settings_changed.
    const auto setting = [](const std::string &path) {
      return !is_shortcut(path) && !is_default_template(path);
    };
    expected["settings_changed"] = differing_leaves(private_before, private_after, setting) +
                                   differing_leaves(shared_before, shared_after, setting);
    expected["default_template"] = "Plan.skp";
    EXPECT_EQ(env, expected);
    // The restore points DefaultTemplate24 at this install's Templates folder, with a forward
    // slash before the file name.
    EXPECT_EQ(private_after["This Computer Only"]["Preferences"]["DefaultTemplate24"],
              (to / "Templates").string() + "/Plan.skp");
  } else {
    // Without env, templates and styles must be left untouched.
    EXPECT_TRUE(env.is_null()) << env;
    EXPECT_EQ(templates_after, templates_before);
    EXPECT_EQ(styles_after, styles_before);
  }

  const json &shortcuts = (*preview)["shortcuts"];
  if (c.archived.shortcuts && c.restored.shortcuts) {
    // changed counts the shortcut leaves of the shared file that differ after the restore.
    EXPECT_EQ(shortcuts,
              (json{{"changed", differing_leaves(shared_before, shared_after, is_shortcut)}}));
  } else {
    EXPECT_TRUE(shortcuts.is_null()) << shortcuts;
    // Without the shortcuts part no shortcut leaf may change, even when env rewrites the same
    // shared file.
    EXPECT_EQ(differing_leaves(shared_before, shared_after, is_shortcut), 0u);
  }
}

constexpr Parts kAll{true, true, true};

// The overlapping cases vary what the archive holds and what is restored, while the bare and same
// targets cover the two extremes. The label names each instance.
INSTANTIATE_TEST_SUITE_P(
    Targets, PreviewMatchesRestore,
    ::testing::Values(
        PreviewCase{"OverlappingAll", Target::Overlapping, kAll, kAll},
        PreviewCase{"OverlappingPluginsOnly", Target::Overlapping, kAll, {true, false, false}},
        PreviewCase{"OverlappingEnvAndShortcuts", Target::Overlapping, kAll, {false, true, true}},
        PreviewCase{"OverlappingNothingChosen", Target::Overlapping, kAll, {}},
        PreviewCase{"ArchiveWithoutPlugins", Target::Overlapping, {false, true, true}, kAll},
        PreviewCase{"ArchiveWithoutEnv", Target::Overlapping, {true, true, false}, kAll},
        PreviewCase{"ArchiveWithoutShortcuts", Target::Overlapping, {true, false, true}, kAll},
        PreviewCase{"BareTarget", Target::Bare, kAll, kAll},
        PreviewCase{"SameTarget", Target::Same, kAll, kAll}),
    [](const auto &info) { return std::string(info.param.label); });

// The counts above are checked against a second reading of the files; these are the numbers
// worked out by hand for the overlapping target.
TEST(PreviewRestore, CountsTheOverlappingTargetsSettingsByHand) {
  TempDir dir;
  SuFixture su(dir.path());
  install_source(su);
  const std::string archive = back_up_everything(dir.path());
  ASSERT_FALSE(archive.empty());
  install_target(su, Target::Overlapping);

  Result<json> preview = preview_restore({archive, "2024", true, true, true});
  ASSERT_TRUE(preview.ok()) << preview.error();
  // Shortcut0 changes and Shortcut1 is new.
  EXPECT_EQ((*preview)["shortcuts"], (json{{"changed", 2}}));
  // Extensions: old goes, tool and shared come (3); UILanguage and Units... only the language
  // member travels (1); Grid is new in the shared preferences (1).
  EXPECT_EQ((*preview)["env"]["settings_changed"], 5);
  // shared.rb is replaced because both sides hold it, and the su_sandbox entries appear in no
  // list.
  EXPECT_EQ((*preview)["plugins"], (json{{"added", {"tool", "tool.rb"}},
                                         {"removed", {"gone", "gone.rb"}},
                                         {"replaced", {"shared.rb"}}}));
}

struct FailureCase {
  const char *label;
  // Spoils the installed target or the archive.
  void (*spoil)(const fs::path &roaming, const fs::path &local, const fs::path &archive);
};

class PreviewFailsLikeRestore : public ::testing::TestWithParam<FailureCase> {};

// The spoiling happens before the snapshot, so the check is that the preview adds nothing on top
// of it. The restore must then fail with exactly the text the preview gave.
TEST_P(PreviewFailsLikeRestore, WithTheSameTextAndNothingChanged) {
  TempDir dir;
  SuFixture su(dir.path());
  install_source(su);
  const std::string archive = back_up_everything(dir.path());
  ASSERT_FALSE(archive.empty());
  install_target(su, Target::Overlapping);
  GetParam().spoil(su.roaming("2024"), su.local("2024"), archive);

  const RestoreRequest request{archive, "2024", true, true, true};
  const TreeSnapshot everything = snapshot_tree(dir.path());
  const std::optional<std::string> previewed = failure_of(preview_restore(request));
  ASSERT_TRUE(previewed);
  EXPECT_EQ(snapshot_tree(dir.path()), everything);
  EXPECT_EQ(failure_of(execute_restore(request)), previewed);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PreviewFailsLikeRestore,
    ::testing::Values(FailureCase{"MissingArchive",
                                  [](const fs::path &, const fs::path &, const fs::path &archive) {
                                    fs::remove(archive);
                                  }},
                      FailureCase{"NotAZip",
                                  [](const fs::path &, const fs::path &, const fs::path &archive) {
                                    write_file(archive, "not a zip archive at all");
                                  }},
                      FailureCase{"DamagedPrivatePreferences",
                                  [](const fs::path &, const fs::path &local, const fs::path &) {
                                    // The private file is cut off in the middle of an object.
                                    write_file(local / "PrivatePreferences.json", "{\"a\": ");
                                  }},
                      FailureCase{"DamagedSharedPreferences",
                                  [](const fs::path &roaming, const fs::path &, const fs::path &) {
                                    // Leading bytes make the shared file unreadable.
                                    write_file(roaming / "SharedPreferences.json", "\xff\xfe{}");
                                  }},
                      FailureCase{"UnrecognisedRecordOfAnEarlierRun",
                                  [](const fs::path &roaming, const fs::path &, const fs::path &) {
                                    // A record beside Templates whose content the program cannot
                                    // read.
                                    write_file(roaming / "Templates_tarnbak_journal.json",
                                               "not a record");
                                  }},
                      FailureCase{"UnexplainedSetAsideCopy",
                                  [](const fs::path &roaming, const fs::path &, const fs::path &) {
                                    // A set-aside copy of Styles with no record that explains it.
                                    write_file(roaming / "Styles_tarnbak_temp" / "x.style", "x");
                                  }}),
    [](const auto &info) { return std::string(info.param.label); });

// An earlier run was cut short while it wrote the Plugins folder and the shared preferences:
// the old ones are set aside and the restore puts them back before it starts, so the preview
// answers from those.
TEST(PreviewRestore, AnswersFromTheFolderAnEarlierRunSetAside) {
  // Each call builds its own temporary install, so the interrupted run and the clean run share
  // nothing on disk.
  const auto previewed = [](bool interrupted) {
    TempDir dir;
    SuFixture su(dir.path());
    install_source(su);
    const std::string archive = back_up_everything(dir.path());
    EXPECT_FALSE(archive.empty());
    install_target(su, Target::Overlapping);
    if (interrupted) {
      // Simulates a Plugins replacement stopped at the Replacing stage. The record is written, the
      // old folder is moved to its set-aside path, and a half-written folder is left in its place.
      const ReplacementPaths paths(su.roaming("2024") / "Plugins");
      EXPECT_TRUE(write_replacement_record(paths, ReplacementStage::Replacing, true).ok());
      fs::rename(paths.target, paths.set_aside);
      write_file(paths.target / "half_written.rb", "half");
      // The shared preferences too were being rewritten: their old content is the copy.
      const ReplacementPaths shared(su.roaming("2024") / "SharedPreferences.json");
      EXPECT_TRUE(write_replacement_record(shared, ReplacementStage::Replacing, true).ok());
      // For the shared file, the old content is copied rather than moved, and the target is
      // overwritten with half-written shortcuts.
      fs::copy_file(shared.target, shared.set_aside);
      write_file(shared.target, R"({"Windows Only": {"Settings": {"Half": "written"}}})");
    }
    const TreeSnapshot everything = snapshot_tree(dir.path());
    Result<json> preview = preview_restore({archive, "2024", true, true, true});
    EXPECT_EQ(snapshot_tree(dir.path()), everything);
    // A failure is returned as its text, so the comparison below still shows what went wrong.
    return preview ? *preview : json(preview.error());
  };
  const json clean = previewed(false);
  EXPECT_EQ(clean["plugins"]["removed"], (json{"gone", "gone.rb"}));
  // The interrupted install must preview exactly like the clean one, with none of the half-written
  // content showing.
  EXPECT_EQ(previewed(true), clean);
}

// An archive in an older layout: a metadata file, Plugins entries including a built-in one, a data
// folder, and shortcuts in a top-level file of their own.
void write_legacy_archive(const fs::path &path) {
  write_zip(path, {{"metadata.json", R"({"manager_version":"3.1.0","includes_shortcuts":true})"},
                   {"Plugins/kept.rb", "kept"},
                   {"Plugins/su_sandbox.rb", "not the user's"},
                   {"Plugins/tool/main.rb", "tool"},
                   {"data/settings.json", "{}"},
                   {"shortcuts_settings.json", R"({"Shortcut0": "Ctrl+Q", "Shortcut9": "F9"})"}});
}

TEST(PreviewRestore, AnswersAnOlderArchiveFromWhatItCarries) {
  TempDir dir;
  SuFixture su(dir.path());
  install_target(su, Target::Overlapping);
  const fs::path archive = dir.path() / "old.tarn";
  write_legacy_archive(archive);
  // The download base is set only for the length of this test.
  ScopedEnv base("TARN_DOWNLOAD_BASE", "https://example.invalid");

  const TreeSnapshot everything = snapshot_tree(dir.path());
  Result<json> preview = preview_restore({archive.string(), "2024", true, true, true});
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(snapshot_tree(dir.path()), everything);
  // Its description names no SketchUp version, so the check is made.
  const json compatibility = preview->at("compatibility");
  // The archive records no version, so archive_su_version is null and the first extension is
  // judged compatible.
  EXPECT_EQ(compatibility.at("archive_su_version"), nullptr);
  EXPECT_EQ(compatibility.at("extensions").at(0).at("verdict"), "compatible");
  const json changes = preview->at("extensions");
  EXPECT_EQ(changes.at("added").at(0).at("text"), "kept");
  EXPECT_EQ(changes.at("removed").size(), 2u);
  preview->erase("compatibility");
  preview->erase("extensions");
  // Shortcuts changed is 2: Shortcut0 goes from Ctrl+W to Ctrl+Q and Shortcut9 is new. replaced is
  // empty because no non-built-in name is on both sides, and shared.rb is removed because the
  // archive lacks it.
  EXPECT_EQ(*preview, (json{{"env", nullptr},
                            {"plugins",
                             {{"added", {"Tallpine_Manager", "kept.rb", "tool"}},
                              {"removed", {"gone", "gone.rb", "shared.rb"}},
                              {"replaced", json::array()}}},
                            {"shortcuts", {{"changed", 2}}}}));
}

// Only plugins are chosen. With this download base the preview must fail without touching the
// folder, and the restore must fail with the same text.
TEST(PreviewRestore, RefusesAnOlderArchivesUnsafeDownloadLikeTheRestore) {
  TempDir dir;
  SuFixture su(dir.path());
  install_target(su, Target::Overlapping);
  const fs::path archive = dir.path() / "old.tarn";
  write_legacy_archive(archive);
  ScopedEnv base("TARN_DOWNLOAD_BASE", "http://example.com");

  const RestoreRequest request{archive.string(), "2024", true, false, false};
  const TreeSnapshot everything = snapshot_tree(dir.path());
  const std::optional<std::string> previewed = failure_of(preview_restore(request));
  ASSERT_TRUE(previewed);
  EXPECT_EQ(snapshot_tree(dir.path()), everything);
  EXPECT_EQ(failure_of(execute_restore(request)), previewed);
}

} // namespace
} // namespace tarn::test
