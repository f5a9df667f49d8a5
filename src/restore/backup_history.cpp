#include "restore/backup_history.h"

#include "archive/manifest.h"
#include "environment/su_folders.h"
#include "platform/fs.h"
#include "restore/executor.h"
#include "restore/inspect.h"
#include "restore/verify.h"

#include <algorithm>
#include <chrono>

namespace tarn {

namespace fs = std::filesystem;

namespace {

// The number the digits at text[at, at + count) spell, or nothing.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (const char digit : text.substr(at, count)) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    value = value * 10 + (digit - '0');
  }
  return value;
}

std::optional<bool> flag(const nlohmann::json &payload, const char *key) {
  const auto found = payload.find(key);
  if (found == payload.end() || !found->is_boolean()) {
    return std::nullopt;
  }
  return found->get<bool>();
}

// The archive at path as a kept archive of the version, or nothing when it is not one or its
// manifest cannot be read whole.
std::optional<KeptArchive> read_kept_archive(const fs::path &path, std::string_view su_version) {
  Result<nlohmann::json> info = read_backup_info(platform::path_text(path));
  if (!info || info->value("engine", "") != "v2") {
    return std::nullopt;
  }
  const nlohmann::json &manifest = (*info)["data"];
  if (!manifest.is_object() ||
      manifest.value("creator", nlohmann::json()) != BackupManifest{}.creator ||
      manifest.value("su_version", nlohmann::json()) != su_version) {
    return std::nullopt;
  }
  const auto created = manifest.find("created_at");
  const auto payload = manifest.find("payload");
  if (created == manifest.end() || !created->is_string() || payload == manifest.end() ||
      !payload->is_object()) {
    return std::nullopt;
  }
  std::optional<std::int64_t> created_ns =
      rfc3339_nanoseconds(created->get_ref<const std::string &>());
  std::optional<bool> plugins = flag(*payload, "has_plugins");
  std::optional<bool> shortcuts = flag(*payload, "has_shortcuts");
  std::optional<bool> env = flag(*payload, "has_env");
  if (!created_ns || !plugins || !shortcuts || !env) {
    return std::nullopt;
  }
  KeptArchive kept;
  kept.path = path;
  kept.created_at = created->get<std::string>();
  kept.created_ns = *created_ns;
  kept.has_plugins = *plugins;
  kept.has_shortcuts = *shortcuts;
  kept.has_env = *env;
  if (const auto digest = manifest.find("content_digest");
      digest != manifest.end() && digest->is_string()) {
    kept.content_digest = digest->get<std::string>();
  }
  if (const auto description = manifest.find("description");
      description != manifest.end() && description->is_string()) {
    kept.description = description->get<std::string>();
  }
  kept.bytes = platform::file_size_or_zero(path);
  return kept;
}

// kept_archives, with the failure to list the folder in ec.
std::vector<KeptArchive> list_kept_archives(const fs::path &folder, std::string_view su_version,
                                            std::error_code &ec) {
  std::vector<KeptArchive> kept;
  for (const platform::DirEntry &entry : platform::list_directory(folder, ec)) {
    if (entry.is_symlink || entry.is_directory || !platform::is_file(entry.path)) {
      continue;
    }
    if (std::optional<KeptArchive> archive = read_kept_archive(entry.path, su_version)) {
      kept.push_back(std::move(*archive));
    }
  }
  std::sort(kept.begin(), kept.end(), [](const KeptArchive &a, const KeptArchive &b) {
    if (a.created_ns != b.created_ns) {
      return a.created_ns < b.created_ns;
    }
    return a.path.filename() < b.path.filename();
  });
  return kept;
}

} // namespace

std::optional<std::int64_t> rfc3339_nanoseconds(std::string_view text) {
  using namespace std::chrono;
  const std::optional<int> year = digits_at(text, 0, 4);
  const std::optional<int> month = digits_at(text, 5, 2);
  const std::optional<int> day = digits_at(text, 8, 2);
  const std::optional<int> hour = digits_at(text, 11, 2);
  const std::optional<int> minute = digits_at(text, 14, 2);
  const std::optional<int> second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  if (!date.ok()) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t fraction_ns = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    std::int64_t scale = 100'000'000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      fraction_ns += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (at == first || at - first > 9) {
      return std::nullopt;
    }
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const std::optional<int> offset_hours = digits_at(text, at + 1, 2);
    const std::optional<int> offset_rest = digits_at(text, at + 4, 2);
    if (!offset_hours || !offset_rest || text[at + 3] != ':' || *offset_hours > 23 ||
        *offset_rest > 59) {
      return std::nullopt;
    }
    offset_minutes = (*offset_hours * 60 + *offset_rest) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  const seconds local = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) +
                        seconds(*second) - minutes(offset_minutes);
  return duration_cast<nanoseconds>(local).count() + fraction_ns;
}

std::vector<KeptArchive> kept_archives(const fs::path &folder, std::string_view su_version) {
  std::error_code ec;
  return list_kept_archives(folder, su_version, ec);
}

Result<std::vector<KeptArchive>> backup_history(const fs::path &folder,
                                                std::string_view su_version) {
  static constexpr Message kCannotList{"无法读取备份文件夹 {}: {}",
                                       "cannot read the backup folder {}: {}"};
  if (Status named = check_su_version_name(su_version); !named) {
    return named.failure();
  }
  std::error_code ec;
  std::vector<KeptArchive> kept = list_kept_archives(folder, su_version, ec);
  if (ec) {
    return fail(kCannotList, {platform::path_text(folder), platform::error_text(ec)});
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

nlohmann::json KeptBackupOutcome::to_json() const {
  nlohmann::json removed_json = nlohmann::json::array();
  for (const fs::path &path : removed) {
    removed_json.push_back(platform::path_text(path));
  }
  nlohmann::json not_removed_json = nlohmann::json::array();
  for (const auto &[path, reason] : not_removed) {
    not_removed_json.push_back({{"path", platform::path_text(path)}, {"reason", reason}});
  }
  nlohmann::json answer = {
      {"skipped", !written},
      {"path", written ? nlohmann::json(platform::path_text(written->path)) : nullptr},
      {"removed", std::move(removed_json)},
      {"not_removed", std::move(not_removed_json)},
  };
  if (unchanged_since) {
    answer["unchanged_since"] = platform::path_text(*unchanged_since);
  }
  if (written) {
    answer.update({{"plugins_count", written->plugins_count},
                   {"shortcuts_count", written->shortcuts_count},
                   {"env_count", written->env_count}});
  }
  return answer;
}

Result<KeptBackupOutcome> back_up_into_history(BackupRequest request,
                                               std::optional<std::uint64_t> keep) {
  static constexpr Message kUnsound{
      "新备份 {} 未通过检查（{}），已删除这个新备份，未删除任何旧备份",
      "the new backup {} failed its check ({}); it was deleted, and no earlier backup was removed"};
  static constexpr Message kUnsoundLeft{
      "新备份 {} 未通过检查（{}），且无法删除（{}），请手动删除它；未删除任何旧备份",
      "the new backup {} failed its check ({}) and could not be deleted ({}): delete it by hand; "
      "no earlier backup was removed"};
  static constexpr Message kEntryProblem{"{}: {}", "{}: {}"};
  if (keep == 0) {
    return fail(kKeepAtLeastOne);
  }
  const fs::path output = platform::path_from_utf8(request.output_path);
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  const std::vector<KeptArchive> before = kept_archives(folder, request.su_version);
  // Only an archive that records what it was made from can show that nothing changed.
  if (!before.empty() && before.back().content_digest) {
    const KeptArchive &newest = before.back();
    const bool same_parts = newest.has_plugins == request.backup_plugins &&
                            newest.has_shortcuts == request.backup_shortcuts &&
                            newest.has_env == request.backup_env;
    // The newest archive stands in for this run only while it still reads whole: a history
    // whose latest archive has rotted must get a sound one again, unchanged or not.
    request.skip_when = [same_parts, &newest](const std::string &digest) {
      if (!same_parts || digest != *newest.content_digest) {
        return false;
      }
      const Result<ArchiveCheck> check = verify_backup(platform::path_text(newest.path), nullptr);
      return check && check->problems.empty();
    };
  }
  Result<BackupOutcome> made = back_up_su_version(request);
  if (!made) {
    return made.failure();
  }
  KeptBackupOutcome outcome;
  if (made->skipped) {
    outcome.unchanged_since = before.back().path;
    return outcome;
  }
  // An archive that fails its check must not stay in the folder: the next run would take its
  // digest as proof that nothing changed.
  Result<ArchiveCheck> check = verify_backup(platform::path_text(made->path), nullptr);
  if (!check || !check->problems.empty()) {
    FailureDetail why =
        check ? FailureDetail(Failure(
                    kEntryProblem, {check->problems.front().entry, check->problems.front().reason}))
              : FailureDetail(check.failure());
    std::error_code ec;
    platform::remove_tree(made->path, ec);
    if (ec) {
      return fail(kUnsoundLeft,
                  {platform::path_text(made->path), std::move(why), platform::error_text(ec)});
    }
    return fail(kUnsound, {platform::path_text(made->path), std::move(why)});
  }
  if (!keep) {
    outcome.written = std::move(*made);
    return outcome;
  }
  const std::optional<platform::FileIdentity> written = platform::file_identity(made->path);
  std::vector<KeptArchive> earlier = kept_archives(folder, request.su_version);
  std::erase_if(earlier, [&](const KeptArchive &archive) {
    return !written || platform::file_identity(archive.path) == written;
  });
  const std::uint64_t room = *keep - 1;
  const std::size_t excess =
      earlier.size() > room ? static_cast<std::size_t>(earlier.size() - room) : 0;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ec;
    platform::remove_tree(earlier[i].path, ec);
    if (ec) {
      outcome.not_removed.emplace_back(earlier[i].path, platform::error_text(ec));
    } else {
      outcome.removed.push_back(earlier[i].path);
    }
  }
  outcome.written = std::move(*made);
  return outcome;
}

} // namespace tarn
