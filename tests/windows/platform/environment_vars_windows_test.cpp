// The application-data folders on Windows: an empty or relative variable is passed over for the
// user's known folder, as if it were unset.
#include "platform/environment_vars.h"
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tarn::platform {
namespace {

// Sets a variable for the scope, and restores its value (or its absence) afterwards.
class ScopedWideEnv {
public:
  ScopedWideEnv(const wchar_t *name, const wchar_t *value) : name_(name) {
    wchar_t old[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, old, 32768);
    if (length > 0 && length < 32768) {
      old_ = std::wstring(old, length);
    }
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedWideEnv() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedWideEnv(const ScopedWideEnv &) = delete;
  ScopedWideEnv &operator=(const ScopedWideEnv &) = delete;

private:
  const wchar_t *name_;
  std::optional<std::wstring> old_;
};

TEST(WindowsAppDataFolders, AnEmptyOrRelativeVariableIsPassedOverForTheKnownFolder) {
  std::optional<fs::path> known_roaming;
  std::optional<fs::path> known_local;
  {
    ScopedWideEnv roaming(L"APPDATA", nullptr);
    ScopedWideEnv local(L"LOCALAPPDATA", nullptr);
    known_roaming = roaming_appdata_folder();
    known_local = local_appdata_folder();
  }
  ASSERT_TRUE(known_roaming && known_local);
  ASSERT_TRUE(known_roaming->is_absolute() && known_local->is_absolute());

  for (const wchar_t *value : {L"", L"AppData", L"C:AppData", L"\\AppData", L".\\Roaming"}) {
    ScopedWideEnv roaming(L"APPDATA", value);
    ScopedWideEnv local(L"LOCALAPPDATA", value);
    EXPECT_EQ(roaming_appdata_folder(), known_roaming) << path_text(value);
    EXPECT_EQ(local_appdata_folder(), known_local) << path_text(value);
  }
  ScopedWideEnv roaming(L"APPDATA", L"D:\\Profiles\\alice\\Roaming");
  EXPECT_EQ(roaming_appdata_folder(), fs::path(L"D:\\Profiles\\alice\\Roaming"));
}

} // namespace
} // namespace tarn::platform
