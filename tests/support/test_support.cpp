#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write access behind; give it back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
  if (const char *old = std::getenv(name)) {
    old_ = old;
  }
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char &byte : bytes) {
    byte = static_cast<char>(generator() & 0xff);
  }
  return bytes;
}

void write_file(const fs::path &path, std::string_view content) {
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

SuFixture::SuFixture(const fs::path &root)
    : root_(root), appdata_("APPDATA", (root / "Roaming").string()),
      local_appdata_("LOCALAPPDATA", (root / "Local").string()) {
  fs::create_directories(roaming_appdata());
  fs::create_directories(local_appdata());
}

fs::path SuFixture::roaming(std::string_view version) const {
  return roaming_appdata() / "SketchUp" / ("SketchUp " + std::string(version)) / "SketchUp";
}

fs::path SuFixture::local(std::string_view version) const {
  return local_appdata() / "SketchUp" / ("SketchUp " + std::string(version)) / "SketchUp";
}

void SuFixture::install(std::string_view version, std::string_view shared_prefs,
                        std::string_view private_prefs) {
  fs::create_directories(roaming(version) / "Plugins");
  write_file(roaming(version) / "SharedPreferences.json", shared_prefs);
  write_file(local(version) / "PrivatePreferences.json", private_prefs);
}

RunResult run_program(const std::vector<std::string> &argv) {
  // stdout and stderr go to temporary files, which avoids juggling two pipes.
  TempDir capture;
  fs::path out_path = capture / "out";
  fs::path err_path = capture / "err";
  pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    FILE *out = std::fopen(out_path.c_str(), "w");
    FILE *err = std::fopen(err_path.c_str(), "w");
    if (out == nullptr || err == nullptr) {
      ::_exit(127);
    }
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(err), 2);
    std::vector<char *> args;
    for (const std::string &arg : argv) {
      args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::string tarn_binary() {
  if (const char *from_env = std::getenv("TARN_BINARY")) {
    return from_env;
  }
  return TARN_BINARY;
}

} // namespace tarn::test
