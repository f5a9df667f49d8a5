#include "archive/backup_writer.h"

#include "environment/version_lock.h"

#include "archive/archive_format.h"
#include "archive/manifest.h"
#include "archive/prefs_snapshot.h"
#include "environment/extension_inventory.h"
#include "environment/inventory.h"
#include "environment/su_folders.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "json/json_parse.h"
#include "json/json_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;
namespace format = archive_format;

namespace {

// The last component of a stored Windows path ("\" and "/" both separate), or nothing for a
// path that ends in "..", a drive or a root.
std::optional<std::string> windows_last_component(std::string_view path) {
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view trimmed = path.substr(0, end + 1);
  std::size_t start = trimmed.find_last_of("\\/");
  std::string_view name = start == std::string_view::npos ? trimmed : trimmed.substr(start + 1);
  if (start == std::string_view::npos && name.size() >= 2 && name[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(name[0]))) {
    name.remove_prefix(2); // "C:" or "C:name", relative to a drive
  }
  // A NUL would cut the name short on its way to the file system and match another file.
  if (name.empty() || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

// The archive is first written under a short hidden name next to the output: short so that a
// long output name still leaves room, hidden so that it does not show up while the backup runs.
// Its writer holds a lock on it for as long as it writes (LockedFile::Written), and that lock
// alone tells a file still written from one a run ended part way left behind. The process id in
// the name only helps to make it unique: the systems give a gone process's id to new ones.
constexpr std::string_view partial_prefix = ".tarn-";
constexpr std::string_view partial_suffix = ".part";

fs::path partial_archive_path(const fs::path &output) {
  return output.parent_path() /
         platform::path_from_utf8(std::string(partial_prefix) + platform::unique_name_part('-') +
                                  std::string(partial_suffix));
}

// Whether a file of this name is a partial archive: the prefix, three numbers joined by "-" (as
// partial_archive_path makes them, and as every earlier version of the program did) and the
// suffix.
bool is_partial_archive_name(std::string_view name) {
  if (!name.starts_with(partial_prefix) || !name.ends_with(partial_suffix)) {
    return false;
  }
  const std::string_view middle = name.substr(
      partial_prefix.size(), name.size() - partial_prefix.size() - partial_suffix.size());
  int fields = 0;
  for (std::size_t start = 0; start <= middle.size(); ++fields) {
    const std::size_t end = std::min(middle.find('-', start), middle.size());
    const std::string_view field = middle.substr(start, end - start);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  return fields == 3;
}

// The unfinished archive and its writer's lock: the file is removed, the lock still held,
// unless the run got as far as renaming it into place.
class PartialFile {
public:
  PartialFile(fs::path path, platform::FileLock lock)
      : lock_(std::move(lock)), path_(std::move(path)) {}
  ~PartialFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      platform::remove_tree(path_, ignored);
    }
  }
  PartialFile(const PartialFile &) = delete;
  PartialFile &operator=(const PartialFile &) = delete;

  const fs::path &path() const { return path_; }
  void keep() { path_.clear(); }

private:
  platform::FileLock lock_;
  fs::path path_;
};

// Removes what backups ended part way (killed, power lost) left in the output's folder: the
// partial files nobody holds locked. Each is deleted while this run holds its lock, so no
// writer can be taking it meanwhile; a file it cannot lock stays.
void remove_stale_partial_archives(const fs::path &folder) {
  std::error_code ec;
  for (const platform::DirEntry &entry : platform::list_directory(folder, ec)) {
    if (entry.is_symlink || entry.is_directory ||
        !is_partial_archive_name(platform::path_text(entry.path.filename()))) {
      continue;
    }
    platform::LockAttempt abandoned =
        platform::try_lock_file(entry.path, platform::LockedFile::Written);
    if (abandoned.outcome == platform::LockOutcome::Locked) {
      std::error_code ignored;
      platform::remove_tree(entry.path, ignored);
    }
  }
}

// What creating outputPath itself would have answered, checked before any work is done.
std::optional<std::error_code> unusable_output(const fs::path &output) {
  if (platform::is_folder(output)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  if (output.filename().empty()) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  // Renaming would replace a file the user made read-only; writing into it would not.
  if (platform::path_exists(output) && !platform::is_writable(output)) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return std::nullopt;
}

// Tells the meter of each stretch of a file the writer hands to the archive, and of each part
// the archive moves into: the entry names show which part a file belongs to.
ZipWriter::FileProgress report_packing(ProgressMeter &meter) {
  return
      [&meter, current = std::string_view()](std::string_view entry, std::uint64_t bytes) mutable {
        const std::size_t slash = entry.find('/');
        const std::string_view top = entry.substr(0, slash);
        const std::string_view part =
            top == format::plugins_folder ? progress_part::plugins : progress_part::env;
        if (part != current) {
          current = part;
          meter.begin_part(part);
        }
        meter.advance(bytes, slash == std::string_view::npos ? entry : entry.substr(slash + 1));
      };
}

// A file chosen for the archive: its entry name, where it is, and its size when chosen.
struct PlannedEntry {
  std::string name;
  fs::path source;
  fs::path relative; // to the folder it was found in
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};

// Every regular file below folder (walk order, nothing sorted) as prefix + "/" + its relative
// path, skipping anything below a built-in extension and, when extension is given, files whose
// lower-cased extension differs. A file that is the same as skip_file (the archive being
// written) is left out.
std::vector<PlannedEntry> collect_folder_entries(const fs::path &folder, std::string_view prefix,
                                                 std::optional<std::string_view> extension,
                                                 std::optional<platform::FileIdentity> skip_file) {
  std::vector<PlannedEntry> entries;
  // A folder inside a built-in extension holds nothing of the user's, however deep.
  if (!platform::path_exists(folder) || has_builtin_component(folder)) {
    return entries;
  }
  // Sizes, kinds and identities come with the listing: a file is opened only to be read, and
  // reading it checks again what it is by then.
  platform::walk_tree_sized(folder, [&](const platform::SizedEntry &entry) {
    if (is_builtin_extension(entry.path)) {
      return platform::WalkStep::SkipChildren;
    }
    // Links are followed to what they lead to: a link to a folder, a pipe or a device is no
    // file to take.
    if (!entry.is_file || (extension && lower_extension(entry.path.filename()) != *extension)) {
      return platform::WalkStep::Continue;
    }
    // The archive being written may lie in the folder; reading it into itself would never
    // reach its end.
    if (skip_file && entry.identity == *skip_file) {
      return platform::WalkStep::Continue;
    }
    fs::path relative = entry.path.lexically_relative(folder);
    std::string name = std::string(prefix) + "/" + platform::entry_name_text(relative);
    std::replace(name.begin(), name.end(), '\\', '/');
    entries.push_back(
        {std::move(name), entry.path, std::move(relative), entry.size, entry.modified_ns});
    return platform::WalkStep::Continue;
  });
  return entries;
}

// The extensions the Plugins entries make up, their loaders read from where they were found.
nlohmann::json plugins_extensions(const std::vector<PlannedEntry> &plugins) {
  std::vector<PluginsFile> files;
  std::map<std::string, fs::path> loaders;
  for (const PlannedEntry &entry : plugins) {
    const std::string relative = entry.name.substr(format::plugins_folder.size() + 1);
    files.push_back({relative, entry.size});
    if (!entry.relative.has_parent_path()) {
      loaders.emplace(relative, entry.source);
    }
  }
  return extensions_to_json(group_extensions(files, [&](const std::string &path) {
    const auto found = loaders.find(path);
    return found == loaders.end() ? std::nullopt : read_loader_file(found->second);
  }));
}

// How many of the Plugins entries the plugin count counts: the loaders at the folder's top.
std::uint64_t count_plugin_loaders(const std::vector<PlannedEntry> &plugins) {
  std::uint64_t count = 0;
  for (const PlannedEntry &entry : plugins) {
    if (!entry.relative.has_parent_path() && is_plugin_file_name(entry.relative)) {
      ++count;
    }
  }
  return count;
}

// The digest BackupOutcome::content_digest describes. Entry names are sorted, since the walk's
// order is the file system's; the extracts' text is the one written form, so the same values
// always give the same text. A JSON text keeps any name, even one holding a newline, apart from
// the next. Fails when the system cannot hash: a digest made up would skip real changes.
Result<std::string> content_digest(const std::vector<const std::vector<PlannedEntry> *> &parts,
                                   const std::optional<nlohmann::json> &private_extract,
                                   const std::optional<nlohmann::json> &shared_extract,
                                   const std::optional<std::string> &default_template) {
  std::vector<const PlannedEntry *> files;
  for (const std::vector<PlannedEntry> *entries : parts) {
    for (const PlannedEntry &entry : *entries) {
      files.push_back(&entry);
    }
  }
  std::sort(files.begin(), files.end(),
            [](const PlannedEntry *a, const PlannedEntry *b) { return a->name < b->name; });
  nlohmann::json listed = nlohmann::json::array();
  for (const PlannedEntry *file : files) {
    listed.push_back({file->name, file->size, file->modified_ns});
  }
  const nlohmann::json described = {
      {"default_template", default_template ? nlohmann::json(*default_template) : nullptr},
      {"files", std::move(listed)},
      {"private_prefs", private_extract ? *private_extract : nullptr},
      {"shared_prefs", shared_extract ? *shared_extract : nullptr},
  };
  Result<std::string> digest = platform::sha256_hex(to_json_text(described));
  if (!digest) {
    return digest.failure();
  }
  return "sha256:" + *digest;
}

} // namespace

std::optional<std::string> find_default_template(const fs::path &local_folder,
                                                 const fs::path &templates_folder) {
  std::error_code ec;
  auto text = platform::read_file(local_folder / "PrivatePreferences.json", ec);
  if (!text) {
    return std::nullopt;
  }
  auto prefs = parse_json_strict(*text);
  if (!prefs) {
    return std::nullopt;
  }
  const nlohmann::json *section = format::find_part(*prefs, format::machine_preferences);
  if (section == nullptr || !section->is_object()) {
    return std::nullopt;
  }
  std::optional<std::string> answer;
  // Object members iterate in ascending byte order of their keys; a later hit wins.
  for (const auto &[key, value] : section->items()) {
    if (!key.starts_with(format::default_template_prefix) || !value.is_string()) {
      continue;
    }
    auto name = windows_last_component(value.get_ref<const std::string &>());
    if (name && platform::is_file(templates_folder / platform::path_from_utf8(*name))) {
      answer = std::move(name);
    }
  }
  return answer;
}

Result<BackupOutcome> create_backup(const BackupRequest &request) {
  if (Status named = check_su_version_name(request.su_version); !named) {
    return named.failure();
  }
  SuFolders folders = locate_su_folders(request.su_version);
  if (!folders.roaming) {
    return fail(
        Message{"无法找到系统 Roaming 目录", "cannot find the system's roaming app-data folder"});
  }
  if (!folders.local) {
    return fail(
        Message{"无法找到系统 Local 目录", "cannot find the system's local app-data folder"});
  }
  // No restore may change the version while it is read.
  Result<platform::FileLock> lock = lock_su_version(request.su_version);
  if (!lock) {
    return lock.failure();
  }

  const fs::path output = platform::path_from_utf8(request.output_path);
  if (auto problem = unusable_output(output)) {
    return fail(platform::error_text(*problem));
  }
  if (request.stop.stop_requested()) {
    return fail(kBackupCancelled);
  }
  std::error_code ec;
  remove_stale_partial_archives(output.has_parent_path() ? output.parent_path() : fs::path("."));
  // Locked, so that another backup in the folder does not take it for one a killed run left.
  std::optional<platform::LockedNewFile> created =
      platform::create_locked_file([&] { return partial_archive_path(output); }, ec);
  if (!created) {
    return fail(platform::error_text(ec));
  }
  std::optional<PartialFile> partial;
  partial.emplace(created->path, std::move(created->lock));
  std::optional<platform::FileIdentity> archive_identity = platform::file_identity(partial->path());

  Result<std::unique_ptr<ZipWriter>> opened = ZipWriter::open(std::move(created->file));
  if (!opened) {
    return opened.failure();
  }
  ZipWriter &writer = **opened;
  const EntryOptions options = make_entry_options(request.use_compression);

  std::optional<EnvFolders> env_folders;
  if (request.backup_env) {
    env_folders = locate_env_folders(folders);
  }

  // The files are chosen before anything is added, so that the manifest, which comes first,
  // records the counts of exactly the entries that follow it.
  std::optional<nlohmann::json> private_extract;
  if (request.backup_plugins) {
    private_extract = snapshot_private_prefs(*folders.local);
  }
  std::optional<nlohmann::json> shared_extract;
  if (request.backup_shortcuts || request.backup_env) {
    shared_extract =
        snapshot_shared_prefs(*folders.roaming, request.backup_shortcuts, request.backup_env);
  }
  std::vector<PlannedEntry> plugin_entries;
  if (request.backup_plugins) {
    plugin_entries = collect_folder_entries(*folders.roaming / format::plugins_folder,
                                            format::plugins_folder, std::nullopt, archive_identity);
  }
  std::vector<PlannedEntry> template_entries;
  std::vector<PlannedEntry> style_entries;
  if (env_folders) {
    template_entries = collect_folder_entries(env_folders->templates, format::templates_folder,
                                              "skp", archive_identity);
    style_entries = collect_folder_entries(env_folders->styles, format::styles_folder, "style",
                                           archive_identity);
  }

  BackupOutcome outcome;
  outcome.path = output;
  outcome.plugins_count = count_plugin_loaders(plugin_entries);
  outcome.shortcuts_count =
      request.backup_shortcuts && shared_extract ? recorded_shortcut_count(*shared_extract) : 0;
  outcome.env_count = template_entries.size() + style_entries.size();

  BackupManifest manifest;
  manifest.payload.has_plugins = request.backup_plugins;
  manifest.payload.has_shortcuts = request.backup_shortcuts;
  manifest.payload.has_env = request.backup_env;
  manifest.payload.plugins_count = outcome.plugins_count;
  manifest.payload.shortcuts_count = outcome.shortcuts_count;
  manifest.payload.env_count = outcome.env_count;
  if (env_folders) {
    manifest.payload.default_template =
        find_default_template(*folders.local, env_folders->templates);
  }
  manifest.creator_version = request.creator_version;
  manifest.su_version = request.su_version;
  manifest.description = request.description;
  manifest.extensions = plugins_extensions(plugin_entries);
  Result<std::string> digest =
      content_digest({&plugin_entries, &template_entries, &style_entries}, private_extract,
                     shared_extract, manifest.payload.default_template);
  if (!digest) {
    return digest.failure();
  }
  outcome.content_digest = std::move(*digest);
  manifest.content_digest = outcome.content_digest;
  if (request.skip_when && request.skip_when(outcome.content_digest)) {
    outcome.skipped = true;
    return outcome; // the partial file goes with `partial`
  }
  manifest.created_at = rfc3339_local(std::chrono::system_clock::now());

  Status added = writer.add_text(format::manifest_entry, to_json_text(manifest.to_json()), options);
  if (added && private_extract) {
    added = writer.add_text(format::private_prefs_entry, to_json_text(*private_extract), options);
  }
  if (added && shared_extract) {
    added = writer.add_text(format::shared_prefs_entry, to_json_text(*shared_extract), options);
  }
  for (const std::vector<PlannedEntry> *entries :
       {&plugin_entries, &template_entries, &style_entries}) {
    for (const PlannedEntry &entry : *entries) {
      if (!added) {
        break;
      }
      added = writer.add_file(entry.name, entry.source, entry.size, options);
    }
  }
  if (!added) {
    return added.failure();
  }
  ProgressMeter meter(request.progress);
  if (request.progress) {
    meter.set_total(writer.file_bytes());
    writer.set_progress(report_packing(meter));
  }
  writer.set_stop(request.stop);
  Status finished = writer.finish("写入压缩包失败: ");
  // A stop that comes once the archive is complete still comes before it is in place.
  if (request.stop.stop_requested()) {
    return fail(kBackupCancelled);
  }
  if (!finished) {
    return finished.failure();
  }
  meter.finish();
  platform::rename_path(partial->path(), output, ec);
  if (ec) {
    return fail(platform::error_text(ec));
  }
  partial->keep();
  return outcome;
}

} // namespace tarn
