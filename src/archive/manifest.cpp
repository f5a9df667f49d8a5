#include "archive/manifest.h"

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
  // localtime_r need not look at TZ again; tzset makes a changed zone count.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds_since_epoch, &local) == nullptr) {
    ::gmtime_r(&seconds_since_epoch, &local);
    local.tm_gmtoff = 0;
  }

  char text[64];
  int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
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
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  length =
      std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  result.append(text, static_cast<std::size_t>(length));
  return result;
}

} // namespace tarn
