#include "restore/extension_preview.h"

#include "archive/archive_format.h"
#include "environment/su_folders.h"
#include "platform/text.h"
#include "restore/inspect.h"
#include "zip/zip_reader.h"

#include <map>
#include <set>

namespace tarn {

using nlohmann::json;

namespace {

json value_json(const LoaderValue &value) {
  return value.known() ? json(value.text) : json(nullptr);
}

std::string version_text(const LoaderValue &version) {
  return version.known() ? version.text : "?";
}

// "Stair Tools 1.2", or the name alone when its version is not known.
std::string label(const ExtensionRecord &record) {
  return record.version.known() ? record.name + " " + record.version.text : record.name;
}

std::string replaced_text(const ExtensionRecord &before, const ExtensionRecord &after) {
  if (before.name != after.name) {
    return label(before) + " → " + label(after);
  }
  if (before.version == after.version) {
    return label(after);
  }
  return after.name + " " + version_text(before.version) + " → " + version_text(after.version);
}

json record_json(const ExtensionRecord &record) {
  return {{"name", record.name},
          {"version", value_json(record.version)},
          {"creator", value_json(record.creator)},
          {"loader", record.loader},
          {"text", label(record)}};
}

using ByLoader = std::map<std::string, std::vector<const ExtensionRecord *>>;

ByLoader by_loader(const ExtensionInventory &inventory) {
  ByLoader grouped;
  for (const ExtensionRecord &record : inventory.extensions) {
    grouped[plugins_name_key(record.loader)].push_back(&record);
  }
  return grouped;
}

const char *verdict_kind(ExtensionVerdict::Kind kind) {
  switch (kind) {
  case ExtensionVerdict::Kind::MaybeIncompatible:
    return "maybe_incompatible";
  case ExtensionVerdict::Kind::CannotCheck:
    return "cannot_check";
  case ExtensionVerdict::Kind::Compatible:
    break;
  }
  return "compatible";
}

json ruby_json(const std::optional<RubyVersion> &ruby) {
  return ruby ? json(ruby->text()) : json(nullptr);
}

} // namespace

ExtensionChanges compare_extensions(const ExtensionInventory &before,
                                    const ExtensionInventory &after) {
  ExtensionChanges changes;
  std::set<const ExtensionRecord *> paired_olds;
  const ByLoader old_by_loader = by_loader(before);
  const ByLoader new_by_loader = by_loader(after);
  for (const ExtensionRecord &record : after.extensions) {
    const auto found = old_by_loader.find(plugins_name_key(record.loader));
    const ExtensionRecord *paired = nullptr;
    if (found != old_by_loader.end()) {
      const std::vector<const ExtensionRecord *> &olds = found->second;
      if (olds.size() == 1 && new_by_loader.at(found->first).size() == 1) {
        paired = olds.front();
      } else {
        for (const ExtensionRecord *old : olds) {
          if (old->name == record.name && !paired_olds.contains(old)) {
            paired = old;
            break;
          }
        }
      }
    }
    if (paired != nullptr) {
      paired_olds.insert(paired);
      changes.replaced.emplace_back(*paired, record);
    } else {
      changes.added.push_back(record);
    }
  }
  for (const ExtensionRecord &record : before.extensions) {
    if (!paired_olds.contains(&record)) {
      changes.removed.push_back(record);
    }
  }
  return changes;
}

json extension_changes_json(const ExtensionChanges &changes) {
  json added = json::array();
  json replaced = json::array();
  json removed = json::array();
  for (const ExtensionRecord &record : changes.added) {
    added.push_back(record_json(record));
  }
  for (const auto &[before, after] : changes.replaced) {
    json item = record_json(after);
    item["version_before"] = value_json(before.version);
    if (before.name != after.name) {
      item["name_before"] = before.name;
    }
    item["text"] = replaced_text(before, after);
    replaced.push_back(std::move(item));
  }
  for (const ExtensionRecord &record : changes.removed) {
    removed.push_back(record_json(record));
  }
  return {{"added", std::move(added)},
          {"replaced", std::move(replaced)},
          {"removed", std::move(removed)}};
}

std::optional<std::string> archive_su_version(ZipArchive &archive) {
  std::optional<archive_format::FormatRecord> record =
      archive_format::find_format_record(archive, archive_format::ProbeOrder::ManifestFirst);
  if (!record) {
    return std::nullopt;
  }
  EntryContent content = read_entry_content(record->record);
  if (!content.error.empty()) {
    return std::nullopt;
  }
  Result<json> description = parse_description(content.text);
  if (!description || !description->is_object()) {
    return std::nullopt;
  }
  const auto version = description->find("su_version");
  if (version == description->end() || !version->is_string() ||
      !is_su_version_name(version->get<std::string>())) {
    return std::nullopt;
  }
  return version->get<std::string>();
}

std::optional<CompatibilityCheck>
check_archive_compatibility(const ArchivePlugins &plugins, const ExtensionInventory &incoming,
                            const std::optional<std::string> &archive_su,
                            const std::string &target_su_version) {
  if (archive_su && !compatibility_check_applies(*archive_su, target_su_version)) {
    return std::nullopt;
  }
  CompatibilityCheck check;
  check.archive_su_version = archive_su;
  check.target_su_version = target_su_version;
  check.archive_ruby = archive_su ? sketchup_ruby_version(*archive_su) : std::nullopt;
  check.target_ruby = sketchup_ruby_version(target_su_version);
  for (const ExtensionRecord &record : incoming.extensions) {
    check.verdicts.emplace_back(
        record, check_extension(record, extension_files(record, plugins.files), plugins.open,
                                check.archive_ruby, check.target_ruby));
  }
  return check;
}

json compatibility_json(const CompatibilityCheck &check) {
  json extensions = json::array();
  std::uint64_t incompatible = 0;
  for (const auto &[record, verdict] : check.verdicts) {
    json reasons = json::array();
    for (const IncompatibilityReason &reason : verdict.reasons) {
      const bool native = reason.kind == IncompatibilityReason::Kind::NativeCode;
      reasons.push_back({{"kind", native ? "native_code" : "removed_api"},
                         {"file", platform::escape_unprintable(reason.file)},
                         {"line", reason.line},
                         {"detail", reason.detail},
                         {"ruby", reason.ruby.text()},
                         {"target", reason.target.text()},
                         {"text", reason_text(reason)}});
    }
    if (verdict.kind == ExtensionVerdict::Kind::MaybeIncompatible) {
      ++incompatible;
    }
    extensions.push_back({{"name", record.name},
                          {"version", value_json(record.version)},
                          {"loader", record.loader},
                          {"verdict", verdict_kind(verdict.kind)},
                          {"label", verdict_label(verdict.kind).chinese},
                          {"text", verdict_text(verdict)},
                          {"reasons", std::move(reasons)}});
  }
  return {{"archive_su_version",
           check.archive_su_version ? json(*check.archive_su_version) : json(nullptr)},
          {"target_su_version", check.target_su_version},
          {"archive_ruby", ruby_json(check.archive_ruby)},
          {"target_ruby", ruby_json(check.target_ruby)},
          {"incompatible", incompatible},
          {"extensions", std::move(extensions)}};
}

} // namespace tarn
