#include "platform/fs.h"
#include "platform/fs_system.h"
#include "platform/interrupted.h"
#include "platform/text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

} // namespace

std::string error_text(const std::error_code &ec) { return ec.message(); }

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::optional<std::string> path_utf8(const fs::path &path) {
  if (!is_valid_utf8(path.native())) {
    return std::nullopt;
  }
  return path.native();
}

std::string path_text(const fs::path &path) { return utf8_or_replacement(path.native()); }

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

namespace {

FileIdentity identity_of(const struct stat &st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

std::optional<FileIdentity> file_identity(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return identity_of(st);
}

bool is_writable(const fs::path &path) { return ::access(path.c_str(), W_OK) == 0; }

namespace detail {

SystemFile open_for_reading(const fs::path &path, std::error_code &ec) {
  // Opening a FIFO for reading waits for a writer unless it is non-blocking; on a regular file
  // the flag changes nothing, so it stays.
  UniqueFd fd(retry_if_interrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.is_open()) {
    ec = last_error();
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    ec = last_error();
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    ec = not_a_regular_file();
    return {};
  }
  return fd;
}

SystemFile open_for_writing(const fs::path &path, bool exclusive, std::error_code &ec) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  UniqueFd fd(retry_if_interrupted([&] { return ::open(path.c_str(), flags, 0644); }));
  if (!fd.is_open()) {
    ec = last_error();
  }
  return fd;
}

std::size_t read_some_at(const SystemFile &file, std::span<std::byte> buffer, std::uint64_t offset,
                         std::error_code &ec) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return 0;
  }
  ssize_t n = retry_if_interrupted([&] {
    return ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
  });
  if (n < 0) {
    ec = last_error();
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::uint64_t open_file_size(const SystemFile &file, std::error_code &ec) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    ec = last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t write_some(const SystemFile &file, std::span<const std::byte> data,
                       std::error_code &ec) {
  ssize_t n = retry_if_interrupted([&] { return ::write(file.get(), data.data(), data.size()); });
  if (n < 0) {
    ec = last_error();
    return 0;
  }
  return static_cast<std::size_t>(n);
}

void seek_to(const SystemFile &file, std::uint64_t offset, std::error_code &ec) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    ec = last_error();
  }
}

void flush_to_disk(const SystemFile &file, std::error_code &ec) {
  if (::fsync(file.get()) != 0) {
    ec = last_error();
  }
}

void close_file(SystemFile &file, std::error_code &ec) {
  if (file.is_open() && ::close(file.release()) != 0) {
    ec = last_error();
  }
}

void rename_replacing(const fs::path &from, const fs::path &to, std::error_code &ec) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ec = last_error();
  }
}

void rename_not_replacing(const fs::path &from, const fs::path &to, std::error_code &ec) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    ec = last_error();
  }
}

void remove_all(const fs::path &path, std::error_code &ec) { fs::remove_all(path, ec); }

void create_folders(const fs::path &path, std::error_code &ec) { fs::create_directories(path, ec); }

void remove_file_quietly(const fs::path &path) { ::unlink(path.c_str()); }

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

} // namespace

bool list_entries(const fs::path &folder, bool measure, WalkMemo &,
                  std::vector<SizedEntry> &entries, std::error_code &ec) {
  DirStream stream(folder);
  if (!stream.ok()) {
    ec = last_error();
    return false;
  }
  const int dir_fd = ::dirfd(stream.get());
  for (;;) {
    dirent *item = ::readdir(stream.get());
    if (item == nullptr) {
      break; // end, or a read error: what was read so far stands
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    SizedEntry entry;
    struct stat st {};
    bool have_followed = false;
    if (item->d_type == DT_UNKNOWN) {
      // Some file systems do not tell the kind in the listing.
      if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue; // an entry that cannot be read is skipped
      }
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      have_followed = !entry.is_symlink;
    } else {
      entry.is_symlink = item->d_type == DT_LNK;
      entry.is_directory = item->d_type == DT_DIR;
    }
    if (measure && !entry.is_directory) {
      if (!have_followed) {
        have_followed = ::fstatat(dir_fd, item->d_name, &st, 0) == 0;
      }
      if (have_followed) {
        entry.is_file = S_ISREG(st.st_mode);
        entry.size = static_cast<std::uint64_t>(st.st_size);
        entry.identity = identity_of(st);
        if (entry.is_file) {
          entry.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                              static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        }
      }
    }
    entry.path = folder / fs::path(name);
    entries.push_back(std::move(entry));
  }
  return true;
}

fs::path link_target(const fs::path &path, std::error_code &ec) {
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

} // namespace detail

} // namespace tarn::platform
