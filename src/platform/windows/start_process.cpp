#include "platform/windows/start_process.h"

#include "platform/windows/win32_util.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarn::platform::win32 {

namespace {

// The attribute list that limits inheritance to the standard handles.
class InheritedHandleList {
public:
  explicit InheritedHandleList(const ChildStdHandles &handles)
      : handles_{handles.input, handles.output, handles.error} {
    // The same handle twice (output and error on one pipe or device) is refused by Windows.
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return;
    }
    initialised_ = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~InheritedHandleList() {
    if (initialised_) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
  }
  InheritedHandleList(const InheritedHandleList &) = delete;
  InheritedHandleList &operator=(const InheritedHandleList &) = delete;

  // Null when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
  std::vector<HANDLE> handles_;
  std::vector<std::byte> storage_;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

UniqueHandle open_null_device(DWORD access, std::error_code &ec) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle device(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!device.is_open()) {
    ec = last_error();
  }
  return device;
}

UniqueHandle start_process(const std::string &program, const std::string &command_line, DWORD flags,
                           const ChildStdHandles &handles, std::error_code &ec, HANDLE job) {
  ec.clear();
  InheritedHandleList inherited(handles);
  if (inherited.get() == nullptr) {
    ec = last_error();
    return {};
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = inherited.get();

  // A path is run as it stands; only a bare name is searched for.
  const std::wstring application = wide_from_utf8(program);
  const bool is_path = application.find_first_of(L"\\/:") != std::wstring::npos;
  std::wstring line = wide_from_utf8(command_line);
  PROCESS_INFORMATION started{};
  const DWORD suspended = job != nullptr ? CREATE_SUSPENDED : 0;
  if (!::CreateProcessW(is_path ? application.c_str() : nullptr, line.data(), nullptr, nullptr,
                        TRUE, flags | suspended | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    ec = last_error();
    return {};
  }
  UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (job != nullptr) {
    if (!::AssignProcessToJobObject(job, process.get())) {
      ec = last_error();
      ::TerminateProcess(process.get(), 1);
      return {};
    }
    ::ResumeThread(thread.get());
  }
  return process;
}

} // namespace tarn::platform::win32
