// A private folder for one run's temporary files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarn::platform {

// A new folder under the user's temporary folder (see user_temp_folder) with a name nobody could
// have chosen beforehand and access for this user only, so that another account can neither
// plant nor link a file in it. Removed with its content on destruction. Move-only.
class PrivateTempFolder {
public:
  // `tag` becomes part of the name. Fails with the system's error.
  static std::optional<PrivateTempFolder> create(std::string_view tag, std::error_code &ec);

  PrivateTempFolder(PrivateTempFolder &&other) noexcept;
  PrivateTempFolder &operator=(PrivateTempFolder &&other) noexcept;
  PrivateTempFolder(const PrivateTempFolder &) = delete;
  PrivateTempFolder &operator=(const PrivateTempFolder &) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path &path() const { return path_; }

private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

// The user's temporary folder: on Linux $TMPDIR when it is set to an absolute path, else /tmp;
// on Windows the one GetTempPathW names (%TMP%, %TEMP%, the user's profile).
std::filesystem::path user_temp_folder();

namespace detail {
// Creates the folder `pattern` names, its trailing "XXXXXX" replaced with random characters,
// open to this user only; never reuses anything that stands under the name already.
std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path &pattern,
                                                           std::error_code &ec);
} // namespace detail

} // namespace tarn::platform
