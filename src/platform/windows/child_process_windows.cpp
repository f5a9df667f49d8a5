#include "platform/child_process.h"

#include "platform/fs.h"
#include "platform/windows/start_process.h"
#include "platform/windows/win32_util.h"

#include <array>
#include <thread>

namespace tarn::platform {

namespace {

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

// Only the child's end is inheritable; it is still passed on to that child alone.
std::optional<Pipe> make_pipe(std::error_code &ec) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    ec = win32::last_error();
    return std::nullopt;
  }
  Pipe pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
  ::SetHandleInformation(pipe.read_end.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Reads until the writing side is closed (the child, and any program it started, ended).
void read_all(HANDLE source, std::string &text) {
  std::array<char, 4096> buffer{};
  DWORD got = 0;
  while (::ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    text.append(buffer.data(), got);
  }
}

} // namespace

ChildOutcome run_child_process(const std::string &program,
                               const std::vector<std::string> &arguments, ChildOutput output) {
  ChildOutcome outcome;
  std::error_code ec;
  UniqueHandle null_input = win32::open_null_device(GENERIC_READ, ec);
  UniqueHandle null_output;
  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  if (!ec && output == ChildOutput::Capture) {
    out_pipe = make_pipe(ec);
    err_pipe = out_pipe ? make_pipe(ec) : std::nullopt;
  } else if (!ec) {
    null_output = win32::open_null_device(GENERIC_WRITE, ec);
  }
  if (ec) {
    outcome.failure = error_text(ec);
    return outcome;
  }

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const win32::ChildStdHandles handles{null_input.get(),
                                       out_pipe ? out_pipe->write_end.get() : null_output.get(),
                                       err_pipe ? err_pipe->write_end.get() : null_output.get()};
  UniqueHandle process =
      win32::start_process(program, windows_command_line(argv), CREATE_NO_WINDOW, handles, ec);
  if (!process.is_open()) {
    outcome.failure = error_text(ec);
    return outcome;
  }

  if (out_pipe) {
    // The child holds its own copies now; with ours open the reads would never end.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();
    // One pipe per thread, so that neither fills up while the other is being waited on.
    std::thread err_reader(read_all, err_pipe->read_end.get(), std::ref(outcome.captured_stderr));
    read_all(out_pipe->read_end.get(), outcome.captured_stdout);
    err_reader.join();
  }

  DWORD exit_code = 0;
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &exit_code)) {
    outcome.failure = error_text(win32::last_error());
    return outcome;
  }
  outcome.exit_code = static_cast<int>(exit_code);
  return outcome;
}

std::string download_program() {
  // The system folder as Windows reports it, not %SystemRoot% as the environment says.
  std::array<wchar_t, MAX_PATH + 1> folder{};
  UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) {
    return "C:\\Windows\\System32\\curl.exe";
  }
  return win32::utf8_from_wide(std::wstring_view(folder.data(), length)) + "\\curl.exe";
}

} // namespace tarn::platform
