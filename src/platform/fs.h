// File-system access for the whole program. Every call that touches the disk goes through
// here, so that tests can make any of them fail on purpose (see set_fault_hook).
#pragma once

#ifdef _WIN32
#include "platform/unique_handle.h"
#else
#include "platform/unique_fd.h"
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarn::platform {

namespace fs = std::filesystem;

// The kinds of operation a fault hook can fail.
enum class FsOp {
  OpenRead,
  OpenWrite,
  Read,
  Write,
  Flush,
  Rename,
  RemoveAll,
  CreateDirectory,
  ListDirectory,
};

// A test installs a hook that answers an error for the operations it wants to fail; the
// real operation is then not attempted. Production code never sets one.
using FaultHook = std::function<std::optional<std::error_code>(FsOp, const fs::path &)>;
void set_fault_hook(FaultHook hook);
void clear_fault_hook();
// Keeps a hook installed for its own lifetime, so that a test that stops early cannot leave
// its hook behind for the next one.
class ScopedFaultHook {
public:
  explicit ScopedFaultHook(FaultHook hook) { set_fault_hook(std::move(hook)); }
  ~ScopedFaultHook() { clear_fault_hook(); }
  ScopedFaultHook(const ScopedFaultHook &) = delete;
  ScopedFaultHook &operator=(const ScopedFaultHook &) = delete;
};
// Where every operation that a hook can fail begins: clears ec, then answers true, with the
// hook's error in ec, when the hook fails this operation on this path.
bool fault_injected(FsOp op, const fs::path &path, std::error_code &ec);

// The system's text for an error, as shown to the user.
std::string error_text(const std::error_code &ec);

// What opening a pipe, a device or anything else that is neither a regular file nor a folder
// for reading fails with: reading one could wait for a writer forever.
std::error_code not_a_regular_file();

// The owner of an open file in the system's own terms: a file descriptor on Linux, a HANDLE
// on Windows.
#ifdef _WIN32
using SystemFile = UniqueHandle;
#else
using SystemFile = UniqueFd;
#endif

// An open file and the path it was opened under (for fault injection). Move-only; closes on
// destruction.
class FileHandle {
public:
  FileHandle() = default;

  bool is_open() const { return file_.is_open(); }

protected:
  FileHandle(SystemFile file, fs::path path) : file_(std::move(file)), path_(std::move(path)) {}
  SystemFile file_;
  fs::path path_;
};

// A file opened for reading.
class InputFile : public FileHandle {
public:
  // Opens a regular file, without waiting: a folder fails with is_a_directory, anything else
  // that is not a regular file with not_a_regular_file().
  static InputFile open(const fs::path &path, std::error_code &ec);
  InputFile() = default;

  // Reads up to buffer.size() bytes from where the last read() ended; 0 at the end of the file.
  std::size_t read(std::span<std::byte> buffer, std::error_code &ec);
  // Reads up to buffer.size() bytes starting at offset, without moving the read position;
  // 0 at or past the end of the file. Several threads may read one file so at once.
  std::size_t read_at(std::span<std::byte> buffer, std::uint64_t offset, std::error_code &ec);
  // The file's current size in bytes.
  std::uint64_t size(std::error_code &ec) const;

private:
  InputFile(SystemFile file, fs::path path) : FileHandle(std::move(file), std::move(path)) {}
  // Every read says where it reads, so the system's own position of the file is never used.
  std::uint64_t position_ = 0;
};

// A file opened for writing (created or truncated).
class OutputFile : public FileHandle {
public:
  // exclusive: fail when the file exists already (for temporary files).
  static OutputFile create(const fs::path &path, bool exclusive, std::error_code &ec);
  OutputFile() = default;

  // Writes the whole buffer or fails.
  void write(std::span<const std::byte> data, std::error_code &ec);
  void write(std::string_view text, std::error_code &ec);
  // Moves the write position to an absolute offset, for writers that go back to fill in a
  // header once the data after it is known. Fails as a Write would.
  void seek(std::uint64_t offset, std::error_code &ec);
  // Flushes the file's data to the disk.
  void sync(std::error_code &ec);
  void close(std::error_code &ec);

private:
  OutputFile(SystemFile file, fs::path path) : FileHandle(std::move(file), std::move(path)) {}
};

// Reads a whole file as bytes.
std::optional<std::string> read_file(const fs::path &path, std::error_code &ec);

// Writes text to a temporary file in the target's folder, flushes it and renames it over the
// target, so that the target holds either its old or its complete new content.
void write_file_atomically(const fs::path &target, std::string_view content, std::error_code &ec);
// Deletes the temporary files that write_file_atomically for target left behind when its
// process was killed part way. Failures are ignored: such a file is only clutter.
void remove_interrupted_writes(const fs::path &target);

// The part of a temporary file's name that no other file of this or any running process
// gets: this process's id, a count and a random number, joined by the separator. It only keeps
// names apart: process ids are reused, so whether a file is still in use is told otherwise (a
// lock its writer holds).
std::string unique_name_part(char separator);

// A fresh name in the given folder, for a temporary file that does not exist yet.
fs::path unique_sibling_path(const fs::path &target, std::string_view tag);

void rename_path(const fs::path &from, const fs::path &to, std::error_code &ec);
// Like rename_path, but fails (file_exists) instead of replacing anything already at `to`,
// even an empty folder.
void rename_path_no_replace(const fs::path &from, const fs::path &to, std::error_code &ec);
// Removes a file or a folder with everything in it; not finding it is no error.
void remove_tree(const fs::path &path, std::error_code &ec);
void make_directories(const fs::path &path, std::error_code &ec);

// Tests that follow symbolic links; false on any error.
bool is_folder(const fs::path &path);
bool is_file(const fs::path &path);
bool path_exists(const fs::path &path);
// Size of a file (links followed); 0 when it cannot be read.
std::uint64_t file_size_or_zero(const fs::path &path);

// Which file a path names (links followed), to tell whether two paths are the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity &) const = default;
};
// Nothing when the path cannot be examined.
std::optional<FileIdentity> file_identity(const fs::path &path);

// True when this process may write to the existing file or folder at path (links followed).
bool is_writable(const fs::path &path);

struct DirEntry {
  fs::path path;
  bool is_symlink = false;   // the entry itself is a link (not followed)
  bool is_directory = false; // a real folder, not a link to one
};

// Lists one folder level in the order the file system gives. Entries that cannot be read
// are skipped. Fails only when the folder itself cannot be listed.
std::vector<DirEntry> list_directory(const fs::path &folder, std::error_code &ec);

enum class WalkStep {
  Continue,     // go on, entering this entry when it is a folder
  SkipChildren, // go on, but do not enter this folder
  Stop,         // end the walk
};

// Walks a folder tree top-down and depth-first in the order the file system gives: each
// entry is reported, and a sub-folder's entries follow right after it. Links are reported
// but not entered; the root itself is entered even when it is a link. Anything that cannot
// be read is skipped silently.
void walk_tree(const fs::path &root, const std::function<WalkStep(const DirEntry &)> &visit);

// The program's text is UTF-8 and a path is the system's: bytes on Linux, UTF-16 on Windows
// (where std::filesystem would take each byte of a std::string for a character of its own).
// Every conversion between the two goes through these.
//
// The path that UTF-8 text names: the bytes as they are on Linux, the text's UTF-16 on Windows
// (invalid sequences as U+FFFD).
fs::path path_from_utf8(std::string_view utf8);
// The UTF-8 of a path that is text in the system's own terms (bytes that are UTF-8 on Linux,
// UTF-16 without unpaired surrogates on Windows); nothing for any other name.
std::optional<std::string> path_utf8(const fs::path &path);
// Text of a path for messages and answers, in the system's own spelling ("\" on Windows):
// UTF-8, invalid bytes or unpaired surrogates as U+FFFD.
std::string path_text(const fs::path &path);
// A relative path as an archive entry name: its components' UTF-8 joined by "/" on every
// system.
std::string entry_name_text(const fs::path &relative);

// The target of a symbolic link as stored (not resolved further); fails when the path is not
// a link. Fault hook: FsOp::OpenRead.
fs::path read_link(const fs::path &path, std::error_code &ec);

} // namespace tarn::platform

// ---- measuring a folder tree ----

namespace tarn::platform {

// An entry as walk_tree_sized reports it: what walk_tree reports, plus what is_file,
// file_size_or_zero and file_identity would tell of it, and when the file last changed.
struct SizedEntry : DirEntry {
  bool is_file = false;   // links followed, as is_file
  std::uint64_t size = 0; // links followed, as file_size_or_zero; 0 for a real folder
  FileIdentity identity;  // links followed, as file_identity; only for a file (is_file)
  // Links followed: when the file's content last changed, in nanoseconds since 1970-01-01 UTC
  // (as finely as the file system keeps it); only for a file (is_file).
  std::int64_t modified_ns = 0;
  std::size_t depth = 0; // 0 for the root's own entries, 1 for theirs, ...
};

// walk_tree for measuring: the same entries in the same order, with what a look that follows
// links finds of each. What the folder's listing tells is taken from it (on Windows everything
// but what a link leads to); the look is otherwise one system call per entry at most, made
// relative to the open folder, and none for a folder whose listing tells it is one, so that
// measuring a large tree costs little more than listing it. A file may change between the look
// and its reading: whoever reads it must still expect another size or kind.
void walk_tree_sized(const fs::path &root,
                     const std::function<WalkStep(const SizedEntry &)> &visit);

} // namespace tarn::platform

// ---- whether one path lies inside another ----

namespace tarn::platform {

// True when `inner` names `folder` itself or something inside it, as the system finds them: both
// made absolute with links and ".." resolved as far as they exist, then compared name by name
// (so "/a/Plugins2" is not inside "/a/Plugins"), letter case ignored on Windows as its file
// systems ignore it. When the folder exists, reaching it under another name also counts: through
// a link on Windows, by a short name, or where it is mounted twice. False when either is empty.
bool path_is_within(const fs::path &inner, const fs::path &folder);

} // namespace tarn::platform
