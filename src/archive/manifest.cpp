#include "archive/manifest.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarn {

namespace {

constexpr const char *payload_key = "payload";
constexpr const char *has_plugins_key = "has_plugins";
constexpr const char *has_env_key = "has_env";
constexpr const char *default_template_key = "default_template";

bool is_true(const nlohmann::json &object, const char *key) {
  auto value = object.find(key);
  return value != object.end() && value->is_boolean() && value->get<bool>();
}

} // namespace

nlohmann::json BackupManifest::to_json() const {
  nlohmann::json payload_json = {
      {"env_count", payload.env_count},         {has_env_key, payload.has_env},
      {has_plugins_key, payload.has_plugins},   {"has_shortcuts", payload.has_shortcuts},
      {"plugins_count", payload.plugins_count}, {"shortcuts_count", payload.shortcuts_count},
  };
  if (payload.default_template) {
    payload_json[default_template_key] = *payload.default_template;
  }
  return {
      {"created_at", created_at},
      {"creator", creator},
      {"creator_version", creator_version},
      {"description", description},
      {payload_key, payload_json},
      {"su_version", su_version},
      {"version", version},
  };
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

std::string rfc3339_local(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  auto whole_seconds = floor<seconds>(moment);
  auto nanos = duration_cast<nanoseconds>(moment - whole_seconds).count();
  std::time_t seconds_since_epoch = system_clock::to_time_t(whole_seconds);
  std::optional<platform::CalendarTime> known = platform::local_time(seconds_since_epoch);
  if (!known) {
    known = platform::utc_time(seconds_since_epoch);
  }
  const platform::CalendarTime local = known.value_or(platform::CalendarTime{});

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.year,
                             local.month, local.day, local.hour, local.minute, local.second);
  std::string result(text, static_cast<std::size_t>(length));
  if (nanos != 0) {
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
  long offset = local.utc_offset;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  length =
      std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  result.append(text, static_cast<std::size_t>(length));
  return result;
}

} // namespace tarn
