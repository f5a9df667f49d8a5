// Helpers shared by the tests: temporary folders, environment overrides, small files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const fs::path &relative) const { return path_ / relative; }

private:
  fs::path path_;
};

// Sets (or, with nothing, unsets) an environment variable for the scope.
class ScopedEnv {
public:
  ScopedEnv(const char *name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes a file, creating its folders.
void write_file(const fs::path &path, std::string_view content);
std::string read_file(const fs::path &path);
// Bytes that do not compress, the same for the same seed.
std::string random_bytes(std::size_t size, unsigned seed);

// A SketchUp data tree below root: root/Roaming and root/Local stand for APPDATA and
// LOCALAPPDATA. Points both variables at them for the fixture's life.
class SuFixture {
public:
  explicit SuFixture(const fs::path &root);
  fs::path roaming_appdata() const { return root_ / "Roaming"; }
  fs::path local_appdata() const { return root_ / "Local"; }
  // <Roaming>/SketchUp/SketchUp <v>/SketchUp and the local counterpart.
  fs::path roaming(std::string_view version) const;
  fs::path local(std::string_view version) const;
  // Creates Plugins/, SharedPreferences.json and PrivatePreferences.json so the version
  // counts as installed.
  void install(std::string_view version, std::string_view shared_prefs = "{}",
               std::string_view private_prefs = "{}");

private:
  fs::path root_;
  ScopedEnv appdata_;
  ScopedEnv local_appdata_;
};

// Runs a command line, capturing stdout and stderr.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult run_program(const std::vector<std::string> &argv);

// The built program.
std::string tarn_binary();

} // namespace tarn::test

#include "platform/result.h"

#include <ostream>

namespace tarn::test {

// A result's failure text, or nothing when it succeeded, so that a test can compare the whole
// outcome at once and see the text when it differs.
template <typename T> std::optional<std::string> failure_of(const Result<T> &result) {
  return result ? std::nullopt : std::optional<std::string>(result.error());
}

// Table cases that carry a label print as that label, so test names stay readable. A test
// file brings it in with `using tarn::test::PrintTo;` in the namespace of its case structs.
template <typename Case>
requires requires(const Case &c) { c.label; }
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

} // namespace tarn::test
