/*
 * Turns a BackupManifest into the JSON stored in an archive and reads the payload back in two
 * ways. read_payload_flags takes only what a restore needs and treats anything odd as false or
 * absent. read_recorded_payload keeps each member's exact value and lists those missing or
 * mistyped. One set of key names serves the writer and both readers.
 */
#include "archive/manifest.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarn {

namespace {

// Payload member names shared by to_json and both readers. Renaming one changes what is written
// and what is looked for, so archives written under the old name would read as lacking it.
constexpr const char *payload_key = "payload";
constexpr const char *has_plugins_key = "has_plugins";
constexpr const char *has_env_key = "has_env";
constexpr const char *default_template_key = "default_template";
constexpr const char *has_shortcuts_key = "has_shortcuts";
constexpr const char *plugins_count_key = "plugins_count";
constexpr const char *shortcuts_count_key = "shortcuts_count";
constexpr const char *env_count_key = "env_count";

// True only for a member that exists, is a JSON boolean and is true. A missing key, the string
// "true" or the number 1 all give false.
bool is_true(const nlohmann::json &object, const char *key) {
  auto value = object.find(key);
  return value != object.end() && value->is_boolean() && value->get<bool>();
}

} // namespace

nlohmann::json BackupManifest::to_json() const {
  nlohmann::json payload_json = {
      {env_count_key, payload.env_count},         {has_env_key, payload.has_env},
      {has_plugins_key, payload.has_plugins},     {has_shortcuts_key, payload.has_shortcuts},
      {plugins_count_key, payload.plugins_count}, {shortcuts_count_key, payload.shortcuts_count},
  };
  // Added only when a template was found, so the member is absent rather than null.
  // read_recorded_payload accepts it when absent but names a null as wrong.
  if (payload.default_template) {
    payload_json[default_template_key] = *payload.default_template;
  }
  nlohmann::json manifest = {
      {"created_at", created_at},           {"creator", creator},
      {"creator_version", creator_version}, {"description", description},
      {"extensions", extensions},           {payload_key, payload_json},
      {"su_version", su_version},           {"version", version},
  };
  // Left out when unknown, as in archives that carry no digest.
  if (content_digest) {
    manifest["content_digest"] = *content_digest;
  }
  return manifest;
}

ManifestPayloadFlags read_payload_flags(const nlohmann::json &manifest) {
  ManifestPayloadFlags flags;
  if (!manifest.is_object()) {
    return flags;
  }
  auto payload = manifest.find(payload_key);
  if (payload == manifest.end() || !payload->is_object()) {
    return flags;
  }
  flags.has_plugins = is_true(*payload, has_plugins_key);
  flags.has_env = is_true(*payload, has_env_key);
  if (auto name = payload->find(default_template_key);
      name != payload->end() && name->is_string()) {
    flags.default_template = name->get<std::string>();
  }
  return flags;
}

std::optional<RecordedPayload> read_recorded_payload(const nlohmann::json &manifest) {
  if (!manifest.is_object()) {
    return std::nullopt;
  }
  auto payload = manifest.find(payload_key);
  if (payload == manifest.end() || !payload->is_object()) {
    return std::nullopt;
  }
  RecordedPayload recorded;
  auto wrong = [&](const char *key) {
    recorded.wrong.push_back(std::string(payload_key) + "." + key);
  };
  auto flag = [&](const char *key, std::optional<bool> &into) {
    auto value = payload->find(key);
    if (value != payload->end() && value->is_boolean()) {
      into = value->get<bool>();
    } else {
      wrong(key);
    }
  };
  auto count = [&](const char *key, std::optional<std::uint64_t> &into) {
    auto value = payload->find(key);
    // Only a JSON unsigned integer passes; a negative number or one with a fraction, such as 3.5,
    // is named as wrong.
    if (value != payload->end() && value->is_number_unsigned()) {
      into = value->get<std::uint64_t>();
    } else {
      wrong(key);
    }
  };
  flag(has_plugins_key, recorded.has_plugins);
  flag(has_shortcuts_key, recorded.has_shortcuts);
  flag(has_env_key, recorded.has_env);
  count(plugins_count_key, recorded.plugins_count);
  count(shortcuts_count_key, recorded.shortcuts_count);
  count(env_count_key, recorded.env_count);
  if (auto name = payload->find(default_template_key); name != payload->end()) {
    if (name->is_string()) {
      recorded.default_template = name->get<std::string>();
    } else {
      wrong(default_template_key);
    }
  }
  return recorded;
}

std::string rfc3339_local(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // Flooring keeps the fraction between 0 and 999999999 ns even for moments before the epoch, so
  // whole seconds plus fraction always equal the moment.
  auto whole_seconds = floor<seconds>(moment);
  auto nanos = duration_cast<nanoseconds>(moment - whole_seconds).count();
  std::time_t seconds_since_epoch = system_clock::to_time_t(whole_seconds);
  std::optional<platform::CalendarTime> known = platform::local_time(seconds_since_epoch);
  // If local time cannot be had, the UTC calendar is used, and failing that a default
  // CalendarTime, so some text is always produced.
  if (!known) {
    known = platform::utc_time(seconds_since_epoch);
  }
  const platform::CalendarTime local = known.value_or(platform::CalendarTime{});

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.year,
                             local.month, local.day, local.hour, local.minute, local.second);
  std::string result(text, static_cast<std::size_t>(length));
  if (nanos != 0) {
    // Uses the fewest digit groups that hold the fraction exactly: 123000000 ns gives .123,
    // 123456000 gives .123456, and 123456789 gives .123456789.
    if (nanos % 1'000'000 == 0) {
      length =
          std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      length = std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      length = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(nanos));
    }
    result.append(text, static_cast<std::size_t>(length));
  }
  // The offset in seconds is split into hours and minutes of its magnitude: -18000 gives -05:00
  // and 19800 gives +05:30.
  long offset = local.utc_offset;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  length =
      std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  result.append(text, static_cast<std::size_t>(length));
  return result;
}

} // namespace tarn
