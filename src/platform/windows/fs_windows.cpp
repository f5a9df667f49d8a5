#include "platform/fs.h"
#include "platform/fs_system.h"
#include "platform/windows/win32_util.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include <winioctl.h>

namespace tarn::platform {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The largest transfer one ReadFile or WriteFile is asked for.
constexpr std::size_t max_transfer = 1u << 30;

DWORD transfer_size(std::size_t size) { return static_cast<DWORD>(std::min(size, max_transfer)); }

// Opens what the path names, links followed, for asking about it: no access to the content.
UniqueHandle open_for_query(const fs::path &path) {
  return UniqueHandle(::CreateFileW(win32::long_path(path).c_str(), 0, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// A FILETIME's count of 100-nanosecond ticks since 1601 as nanoseconds since 1970, the
// moment SizedEntry states on every system.
std::int64_t unix_nanoseconds(std::uint64_t ticks) {
  constexpr std::int64_t ticks_before_1970 = 116'444'736'000'000'000;
  return (static_cast<std::int64_t>(ticks) - ticks_before_1970) * 100;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION &info) {
  return {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow)};
}

// What the path names, links followed. Costly where it counts: besides opening the file, the
// volume's serial number is asked of the volume itself (under Wine, of another process), so
// nothing done once per file of a tree goes through here.
std::optional<BY_HANDLE_FILE_INFORMATION> followed_information(const fs::path &path) {
  UniqueHandle handle = open_for_query(path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.is_open() || !::GetFileInformationByHandle(handle.get(), &info)) {
    return std::nullopt;
  }
  return info;
}

// The attributes of what the path names, links followed; nothing when it cannot be examined.
// Asking for the attributes alone is much cheaper than opening, and answers for everything
// that is not a link.
std::optional<DWORD> followed_attributes(const fs::path &path) {
  DWORD attributes = ::GetFileAttributesW(win32::long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return attributes;
  }
  std::optional<BY_HANDLE_FILE_INFORMATION> info = followed_information(path);
  if (!info) {
    return std::nullopt;
  }
  return info->dwFileAttributes;
}

bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// RAII over a FindFirstFileExW search.
class FindHandle {
public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::FindClose(handle_);
    }
  }
  FindHandle(const FindHandle &) = delete;
  FindHandle &operator=(const FindHandle &) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

// Reparse data as the file system stores it for symbolic links and junctions (mount points).
struct ReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_name_offset;
  USHORT substitute_name_length;
  USHORT print_name_offset;
  USHORT print_name_length;
  // Symbolic links have a ULONG of flags here, junctions begin their names.
};

} // namespace

std::string error_text(const std::error_code &ec) {
  if (ec.category() == win32::error_category() || ec.category() == std::system_category()) {
    std::string text = win32::system_message(static_cast<DWORD>(ec.value()));
    if (!text.empty()) {
      return text;
    }
  }
  return ec.message();
}

fs::path path_from_utf8(std::string_view utf8) { return fs::path(win32::wide_from_utf8(utf8)); }

std::optional<std::string> path_utf8(const fs::path &path) {
  std::string text = win32::utf8_from_wide(path.native());
  // An unpaired surrogate came out as U+FFFD, which reads back as itself.
  if (win32::wide_from_utf8(text) != path.native()) {
    return std::nullopt;
  }
  return text;
}

std::string path_text(const fs::path &path) {
  fs::path shown = path;
  shown.make_preferred();
  return win32::utf8_from_wide(shown.native());
}

bool is_folder(const fs::path &path) {
  std::optional<DWORD> attributes = followed_attributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const fs::path &path) {
  std::optional<DWORD> attributes = followed_attributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool path_exists(const fs::path &path) { return followed_attributes(path).has_value(); }

std::uint64_t file_size_or_zero(const fs::path &path) {
  std::optional<BY_HANDLE_FILE_INFORMATION> info = followed_information(path);
  if (!info) {
    return 0;
  }
  return joined(info->nFileSizeHigh, info->nFileSizeLow);
}

std::optional<FileIdentity> file_identity(const fs::path &path) {
  std::optional<BY_HANDLE_FILE_INFORMATION> info = followed_information(path);
  if (!info) {
    return std::nullopt;
  }
  return identity_of(*info);
}

bool is_writable(const fs::path &path) {
  // Asking for write access (to a folder: for adding to it) checks the access rights the way a
  // real write would, without changing anything.
  const std::optional<DWORD> attributes = followed_attributes(path);
  if (!attributes) {
    return false;
  }
  const bool folder = (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder && (*attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false; // Windows refuses to write or replace it, whatever the access rights say
  }
  const DWORD access = folder ? FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY : GENERIC_WRITE;
  UniqueHandle handle(::CreateFileW(win32::long_path(path).c_str(), access, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.is_open();
}

namespace detail {

SystemFile open_for_reading(const fs::path &path, std::error_code &ec) {
  // Others may still write, rename or delete the file meanwhile, as they could on Linux; the
  // backup reads files that SketchUp may hold open.
  UniqueHandle file(::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ, share_all, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.is_open()) {
    ec = win32::last_error();
    return {};
  }
  // The standard information is the cheapest answer that tells a folder; it does not ask the
  // volume anything.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) &&
      standard.Directory) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return {};
  }
  // NUL, CON and named pipes open like files, but reading them waits or reads nothing real.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    ec = not_a_regular_file();
    return {};
  }
  return file;
}

SystemFile open_for_writing(const fs::path &path, bool exclusive, std::error_code &ec) {
  UniqueHandle file(::CreateFileW(win32::long_path(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                                  exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
  if (!file.is_open()) {
    ec = win32::last_error();
  }
  return file;
}

std::size_t read_some_at(const SystemFile &file, std::span<std::byte> buffer, std::uint64_t offset,
                         std::error_code &ec) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return 0;
  }
  // The read moves the handle's own position too, which nothing reads (InputFile keeps its own).
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(file.get(), buffer.data(), transfer_size(buffer.size()), &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF) {
      ec = win32::error(error);
    }
    return 0;
  }
  return got;
}

std::uint64_t open_file_size(const SystemFile &file, std::error_code &ec) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    ec = win32::last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t write_some(const SystemFile &file, std::span<const std::byte> data,
                       std::error_code &ec) {
  DWORD written = 0;
  if (!::WriteFile(file.get(), data.data(), transfer_size(data.size()), &written, nullptr)) {
    ec = win32::last_error();
    return 0;
  }
  if (written == 0) {
    ec = win32::error(ERROR_WRITE_FAULT); // never loop on a write that takes nothing
  }
  return written;
}

void seek_to(const SystemFile &file, std::uint64_t offset, std::error_code &ec) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN)) {
    ec = win32::last_error();
  }
}

void flush_to_disk(const SystemFile &file, std::error_code &ec) {
  if (!::FlushFileBuffers(file.get())) {
    ec = win32::last_error();
  }
}

void close_file(SystemFile &file, std::error_code &ec) {
  if (file.is_open() && !::CloseHandle(file.release())) {
    ec = win32::last_error();
  }
}

void rename_replacing(const fs::path &from, const fs::path &to, std::error_code &ec) {
  // Write-through: the call returns once the new name is on the disk, as the caller flushed
  // the content before.
  if (!::MoveFileExW(win32::long_path(from).c_str(), win32::long_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = win32::last_error();
  }
}

void rename_not_replacing(const fs::path &from, const fs::path &to, std::error_code &ec) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at `to`, an empty folder
  // included, and without MOVEFILE_COPY_ALLOWED it never copies to another volume.
  if (!::MoveFileExW(win32::long_path(from).c_str(), win32::long_path(to).c_str(), 0)) {
    ec = win32::last_error();
  }
}

namespace {

// Removes one file or (empty) folder, or a link itself; a read-only file is made writable
// first, as Windows refuses to delete it otherwise.
bool remove_one(const std::wstring &path, DWORD attributes, std::error_code &ec) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                           ? ::RemoveDirectoryW(path.c_str())
                           : ::DeleteFileW(path.c_str());
  if (!removed && !is_not_found(::GetLastError())) {
    ec = win32::last_error();
    return false;
  }
  return true;
}

bool remove_recursively(const std::wstring &path, DWORD attributes, std::error_code &ec) {
  // A link to a folder (a symbolic link or a junction) is a folder entry of its own: removing
  // it leaves its target alone. Only a real folder is emptied first.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW item{};
    FindHandle search(::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &item,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
    if (!search.ok() && !is_not_found(::GetLastError())) {
      ec = win32::last_error();
      return false;
    }
    for (bool more = search.ok(); more; more = ::FindNextFileW(search.get(), &item)) {
      const std::wstring_view name = item.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      if (!remove_recursively(path + L"\\" + item.cFileName, item.dwFileAttributes, ec)) {
        return false;
      }
    }
  }
  return remove_one(path, attributes, ec);
}

} // namespace

void remove_all(const fs::path &path, std::error_code &ec) {
  const std::wstring target = win32::long_path(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!is_not_found(::GetLastError())) {
      ec = win32::last_error();
    }
    return;
  }
  remove_recursively(target, attributes, ec);
}

void create_folders(const fs::path &path, std::error_code &ec) {
  if (path.empty() || is_folder(path)) {
    return;
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path && !is_folder(parent)) {
    create_folders(parent, ec);
    if (ec) {
      return;
    }
  }
  if (!::CreateDirectoryW(win32::long_path(path).c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS || !is_folder(path)) {
      ec = win32::error(error);
    }
  }
}

void remove_file_quietly(const fs::path &path) { ::DeleteFileW(win32::long_path(path).c_str()); }

bool list_entries(const fs::path &folder, bool measure, WalkMemo &memo,
                  std::vector<SizedEntry> &entries, std::error_code &ec) {
  // Listed through a handle of the folder rather than FindFirstFileExW: the same listing, with
  // each entry's file id, so that a file's identity needs no look of its own.
  UniqueHandle handle(::CreateFileW(win32::long_path(folder).c_str(), FILE_LIST_DIRECTORY,
                                    share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
  if (!handle.is_open()) {
    ec = win32::last_error();
    return false;
  }
  if (measure && !memo.volume) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
      ec = win32::last_error();
      return false;
    }
    memo.volume = info.dwVolumeSerialNumber;
  }
  // 8-byte aligned, as the records' 64-bit fields want.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const auto bytes = reinterpret_cast<const std::byte *>(buffer.data());
  for (bool first = true;; first = false) {
    if (!::GetFileInformationByHandleEx(handle.get(), FileIdBothDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      const DWORD error = ::GetLastError();
      if (first && error != ERROR_NO_MORE_FILES) {
        ec = win32::error(error); // not a folder, or not readable
        return false;
      }
      return true; // at the end, or a read error: what was read so far stands
    }
    for (std::size_t at = 0;;) {
      FILE_ID_BOTH_DIR_INFO item;
      std::memcpy(&item, bytes + at, offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
      const std::wstring_view name(
          reinterpret_cast<const wchar_t *>(bytes + at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName)),
          item.FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        SizedEntry entry;
        entry.path = folder / name;
        // Symbolic links, junctions and every other reparse point are reported as links and
        // never entered: what they lead to is not part of this folder.
        entry.is_symlink = (item.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.is_directory =
            !entry.is_symlink && (item.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (measure && entry.is_symlink) {
          // What the link leads to is looked at only for links, which are rare.
          if (std::optional<BY_HANDLE_FILE_INFORMATION> info = followed_information(entry.path)) {
            entry.is_file = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            entry.size = entry.is_file ? joined(info->nFileSizeHigh, info->nFileSizeLow) : 0;
            entry.identity = identity_of(*info);
            if (entry.is_file) {
              entry.modified_ns = unix_nanoseconds(joined(info->ftLastWriteTime.dwHighDateTime,
                                                          info->ftLastWriteTime.dwLowDateTime));
            }
          }
        } else if (measure && !entry.is_directory) {
          entry.is_file = true;
          entry.size = static_cast<std::uint64_t>(item.EndOfFile.QuadPart);
          entry.identity = {*memo.volume, static_cast<std::uint64_t>(item.FileId.QuadPart)};
          entry.modified_ns =
              unix_nanoseconds(static_cast<std::uint64_t>(item.LastWriteTime.QuadPart));
        }
        entries.push_back(std::move(entry));
      }
      if (item.NextEntryOffset == 0) {
        break;
      }
      at += item.NextEntryOffset;
    }
  }
}

fs::path link_target(const fs::path &path, std::error_code &ec) {
  UniqueHandle link(
      ::CreateFileW(win32::long_path(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link.is_open()) {
    ec = win32::last_error();
    return {};
  }
  std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    ec = win32::last_error();
    return {};
  }
  ReparseData header{};
  if (got < sizeof header) {
    ec = win32::error(ERROR_NOT_A_REPARSE_POINT);
    return {};
  }
  std::memcpy(&header, buffer.data(), sizeof header);
  std::size_t names_at = sizeof header;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    names_at += sizeof(ULONG);
  } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    ec = win32::error(ERROR_NOT_A_REPARSE_POINT); // some other kind of reparse point
    return {};
  }
  auto name = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
    if (names_at + offset + length > got || length % sizeof(wchar_t) != 0) {
      return std::nullopt;
    }
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data() + names_at + offset, length);
    return text;
  };
  std::optional<std::wstring> shown = name(header.print_name_offset, header.print_name_length);
  std::optional<std::wstring> stored =
      name(header.substitute_name_offset, header.substitute_name_length);
  if (!shown || !stored) {
    ec = win32::error(ERROR_INVALID_REPARSE_DATA);
    return {};
  }
  if (!shown->empty()) {
    return *shown;
  }
  // No display form: the stored form is an NT path, "\??\C:\...".
  if (stored->starts_with(L"\\??\\")) {
    stored->erase(0, 4);
  }
  return *stored;
}

} // namespace detail

} // namespace tarn::platform
