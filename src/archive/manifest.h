// The record stored as manifest.json at the root of every backup archive.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

// What the user asked to back up, with the counts the page measured beforehand.
struct BackupPayload {
  // File name (no folder) of the version's default template, when one was found.
  std::optional<std::string> default_template;
  std::uint64_t env_count = 0;
  bool has_env = false;
  bool has_plugins = false;
  bool has_shortcuts = false;
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
};

struct BackupManifest {
  std::string created_at;
  std::string creator = "Tallpine Sync";
  std::string creator_version;
  std::string description;
  BackupPayload payload;
  std::string su_version;
  std::string version = "1.0";
  // The extensions the archive's Plugins entries hold, as extensions_to_json lists them; an
  // empty list when it holds none. Readers that do not know the member pass it by.
  nlohmann::json extensions = nlohmann::json::array();
  // "sha256:" and the digest of what the archive was made from (content_digest in
  // backup_writer.h), so that a later run can tell nothing changed without reading any file.
  // Absent from archives of earlier versions; written only when known.
  std::optional<std::string> content_digest;

  nlohmann::json to_json() const;
};

// What a restore takes from an archive's manifest, which it reads leniently: a flag that is
// missing or not a boolean counts as false, a template name that is not text as absent.
struct ManifestPayloadFlags {
  bool has_plugins = false;
  bool has_env = false;
  std::optional<std::string> default_template;
};
ManifestPayloadFlags read_payload_flags(const nlohmann::json &manifest);

// The payload exactly as a backup writes it, for checking an archive against its manifest: a
// member that is missing or of another type stays empty and is named in `wrong`
// ("payload.has_plugins"). Nothing when the manifest has no payload object at all.
struct RecordedPayload {
  std::optional<bool> has_plugins;
  std::optional<bool> has_shortcuts;
  std::optional<bool> has_env;
  std::optional<std::uint64_t> plugins_count;
  std::optional<std::uint64_t> shortcuts_count;
  std::optional<std::uint64_t> env_count;
  std::optional<std::string> default_template; // may be absent without being wrong
  std::vector<std::string> wrong;
};
std::optional<RecordedPayload> read_recorded_payload(const nlohmann::json &manifest);

// A moment as local wall-clock time in RFC 3339 form with the local offset, for example
// 2025-03-05T14:07:31.123+08:00: a fraction only when there is one (3, 6 or 9 digits, the
// fewest that hold it exactly), and +00:00 rather than Z for a zero offset.
std::string rfc3339_local(std::chrono::system_clock::time_point moment);

} // namespace tarn
