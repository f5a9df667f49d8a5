// Starting a program on Windows with exactly the standard handles given: no other handle of
// this process is passed on, whatever another thread has open at the time.
#pragma once

#include "platform/unique_handle.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace tarn::platform::win32 {

// The three standard handles of the new process; each must be inheritable.
struct ChildStdHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// The null device, inheritable, for a child's unused standard handles.
UniqueHandle open_null_device(DWORD access, std::error_code &ec);

// Starts `program` (UTF-8: a path is run as it stands, a bare name is searched for as
// CreateProcessW does) with the command line as written, `flags` and the given standard
// handles. Answers the process handle; the thread handle is closed. With a job, the process is
// in it before it runs any code, so that nothing it starts escapes the job; when it cannot be
// put there it is ended and the error answered.
UniqueHandle start_process(const std::string &program, const std::string &command_line, DWORD flags,
                           const ChildStdHandles &handles, std::error_code &ec,
                           HANDLE job = nullptr);

} // namespace tarn::platform::win32
