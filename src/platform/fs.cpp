#include "platform/fs.h"

#include "platform/interrupted.h"
#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarn::platform {

namespace {

std::mutex hook_mutex;
FaultHook fault_hook;
std::atomic<bool> hook_installed{false};

std::error_code last_error() { return {errno, std::generic_category()}; }

} // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(hook_mutex);
  fault_hook = std::move(hook);
  hook_installed = static_cast<bool>(fault_hook);
}

void clear_fault_hook() { set_fault_hook(nullptr); }

bool fault_injected(FsOp op, const fs::path &path, std::error_code &ec) {
  ec.clear();
  if (!hook_installed.load(std::memory_order_relaxed)) {
    return false;
  }
  std::lock_guard lock(hook_mutex);
  if (std::optional<std::error_code> fault = fault_hook ? fault_hook(op, path) : std::nullopt) {
    ec = *fault;
    return true;
  }
  return false;
}

std::string error_text(const std::error_code &ec) { return ec.message(); }

// ---- InputFile ----

InputFile InputFile::open(const fs::path &path, std::error_code &ec) {
  if (fault_injected(FsOp::OpenRead, path, ec)) {
    return {};
  }
  UniqueFd fd(retry_if_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.is_open()) {
    ec = last_error();
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return {};
  }
  return InputFile(std::move(fd), path);
}

std::size_t InputFile::read(std::span<std::byte> buffer, std::error_code &ec) {
  if (fault_injected(FsOp::Read, path_, ec)) {
    return 0;
  }
  ssize_t n = retry_if_interrupted([&] { return ::read(fd_.get(), buffer.data(), buffer.size()); });
  if (n < 0) {
    ec = last_error();
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::size_t InputFile::read_at(std::span<std::byte> buffer, std::uint64_t offset,
                               std::error_code &ec) {
  if (fault_injected(FsOp::Read, path_, ec)) {
    return 0;
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return 0;
  }
  ssize_t n = retry_if_interrupted(
      [&] { return ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
  if (n < 0) {
    ec = last_error();
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::uint64_t InputFile::size(std::error_code &ec) const {
  ec.clear();
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    ec = last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// ---- OutputFile ----

OutputFile OutputFile::create(const fs::path &path, bool exclusive, std::error_code &ec) {
  if (fault_injected(FsOp::OpenWrite, path, ec)) {
    return {};
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  UniqueFd fd(retry_if_interrupted([&] { return ::open(path.c_str(), flags, 0644); }));
  if (!fd.is_open()) {
    ec = last_error();
    return {};
  }
  return OutputFile(std::move(fd), path);
}

void OutputFile::write(std::span<const std::byte> data, std::error_code &ec) {
  if (fault_injected(FsOp::Write, path_, ec)) {
    return;
  }
  while (!data.empty()) {
    ssize_t n = retry_if_interrupted([&] { return ::write(fd_.get(), data.data(), data.size()); });
    if (n < 0) {
      ec = last_error();
      return;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

void OutputFile::write(std::string_view text, std::error_code &ec) {
  write(std::as_bytes(std::span(text.data(), text.size())), ec);
}

void OutputFile::seek(std::uint64_t offset, std::error_code &ec) {
  if (fault_injected(FsOp::Write, path_, ec)) {
    return;
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    ec = last_error();
  }
}

void OutputFile::sync(std::error_code &ec) {
  if (fault_injected(FsOp::Flush, path_, ec)) {
    return;
  }
  if (::fsync(fd_.get()) != 0) {
    ec = last_error();
  }
}

void OutputFile::close(std::error_code &ec) {
  ec.clear();
  if (fd_.is_open() && ::close(fd_.release()) != 0) {
    ec = last_error();
  }
}

// ---- whole files ----

std::optional<std::string> read_file(const fs::path &path, std::error_code &ec) {
  InputFile file = InputFile::open(path, ec);
  if (ec) {
    return std::nullopt;
  }
  std::string content;
  std::byte buffer[1 << 16];
  for (;;) {
    std::size_t n = file.read(buffer, ec);
    if (ec) {
      return std::nullopt;
    }
    if (n == 0) {
      return content;
    }
    content.append(reinterpret_cast<const char *>(buffer), n);
  }
}

namespace {

constexpr std::string_view atomic_write_tag = "tmp";

// Appended in place: GCC 12 at -O2 and above takes `"." + std::string(...)` for an
// overlapping copy (-Wrestrict).
std::string sibling_prefix(const fs::path &target, std::string_view tag) {
  std::string prefix;
  prefix.append(".").append(target.filename().string()).append(".").append(tag).append(".");
  return prefix;
}

} // namespace

std::string unique_name_part(char separator) {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  std::string part = std::to_string(::getpid());
  part.append(1, separator)
      .append(std::to_string(counter++))
      .append(1, separator)
      .append(std::to_string(device() & 0xffffff));
  return part;
}

fs::path unique_sibling_path(const fs::path &target, std::string_view tag) {
  return target.parent_path() / (sibling_prefix(target, tag) + unique_name_part('.'));
}

void remove_interrupted_writes(const fs::path &target) {
  const std::string prefix = sibling_prefix(target, atomic_write_tag);
  std::error_code ec;
  for (const DirEntry &entry : list_directory(target.parent_path(), ec)) {
    if (!entry.is_directory && entry.path.filename().string().starts_with(prefix)) {
      remove_tree(entry.path, ec);
    }
  }
}

void write_file_atomically(const fs::path &target, std::string_view content, std::error_code &ec) {
  fs::path temp = unique_sibling_path(target, atomic_write_tag);
  OutputFile out = OutputFile::create(temp, true, ec);
  if (ec) {
    return;
  }
  out.write(content, ec);
  if (!ec) {
    out.sync(ec);
  }
  if (!ec) {
    out.close(ec);
  }
  if (!ec) {
    rename_path(temp, target, ec);
  }
  if (ec) {
    std::error_code ignored;
    out.close(ignored);
    ::unlink(temp.c_str());
  }
}

void rename_path(const fs::path &from, const fs::path &to, std::error_code &ec) {
  if (fault_injected(FsOp::Rename, from, ec)) {
    return;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ec = last_error();
  }
}

void rename_path_no_replace(const fs::path &from, const fs::path &to, std::error_code &ec) {
  if (fault_injected(FsOp::Rename, from, ec)) {
    return;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    ec = last_error();
  }
}

void remove_tree(const fs::path &path, std::error_code &ec) {
  if (fault_injected(FsOp::RemoveAll, path, ec)) {
    return;
  }
  fs::remove_all(path, ec);
}

void make_directories(const fs::path &path, std::error_code &ec) {
  if (fault_injected(FsOp::CreateDirectory, path, ec)) {
    return;
  }
  fs::create_directories(path, ec);
}

bool is_folder(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t file_size_or_zero(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileIdentity> file_identity(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_writable(const fs::path &path) { return ::access(path.c_str(), W_OK) == 0; }

// ---- listing and walking ----

namespace {

// RAII over a DIR stream.
class DirStream {
public:
  explicit DirStream(const fs::path &folder) : dir_(::opendir(folder.c_str())) {}
  ~DirStream() {
    if (dir_ != nullptr) {
      ::closedir(dir_);
    }
  }
  DirStream(const DirStream &) = delete;
  DirStream &operator=(const DirStream &) = delete;
  bool ok() const { return dir_ != nullptr; }
  DIR *get() const { return dir_; }

private:
  DIR *dir_;
};

// Lists entries; each is described without following links.
bool read_entries(const fs::path &folder, std::vector<DirEntry> &entries, std::error_code &ec) {
  if (fault_injected(FsOp::ListDirectory, folder, ec)) {
    return false;
  }
  DirStream stream(folder);
  if (!stream.ok()) {
    ec = last_error();
    return false;
  }
  int dir_fd = ::dirfd(stream.get());
  for (;;) {
    errno = 0;
    dirent *item = ::readdir(stream.get());
    if (item == nullptr) {
      break; // end, or a read error: what was read so far stands
    }
    std::string_view name = item->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st {};
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue; // an entry that cannot be read is skipped
    }
    DirEntry entry;
    entry.path = folder / std::string(name);
    entry.is_symlink = S_ISLNK(st.st_mode);
    entry.is_directory = S_ISDIR(st.st_mode);
    entries.push_back(std::move(entry));
  }
  return true;
}

bool walk_folder(const fs::path &folder, const std::function<WalkStep(const DirEntry &)> &visit) {
  std::vector<DirEntry> entries;
  std::error_code ec;
  if (!read_entries(folder, entries, ec)) {
    return true; // unreadable folder: skipped, the walk goes on
  }
  for (const DirEntry &entry : entries) {
    WalkStep step = visit(entry);
    if (step == WalkStep::Stop) {
      return false;
    }
    if (step == WalkStep::Continue && entry.is_directory && !entry.is_symlink) {
      if (!walk_folder(entry.path, visit)) {
        return false;
      }
    }
  }
  return true;
}

} // namespace

std::vector<DirEntry> list_directory(const fs::path &folder, std::error_code &ec) {
  std::vector<DirEntry> entries;
  read_entries(folder, entries, ec);
  return entries;
}

void walk_tree(const fs::path &root, const std::function<WalkStep(const DirEntry &)> &visit) {
  walk_folder(root, visit);
}

std::string path_text(const fs::path &path) { return utf8_or_replacement(path.native()); }

fs::path read_link(const fs::path &path, std::error_code &ec) {
  if (fault_injected(FsOp::OpenRead, path, ec)) {
    return {};
  }
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      ec = std::error_code(errno, std::system_category());
      return {};
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2); // the target may have been cut short
  }
}

} // namespace tarn::platform
