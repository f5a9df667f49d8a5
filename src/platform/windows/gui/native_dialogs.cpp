#include "platform/windows/gui/native_dialogs.h"

#include "platform/fs.h"
#include "platform/windows/win32_util.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::platform {

namespace {

using Microsoft::WRL::ComPtr;

// COM for the calling thread, in the single-threaded apartment the shell's dialogs need.
class ComApartment {
public:
  ComApartment()
      : initialised_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComApartment() {
    if (initialised_) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment &) = delete;
  ComApartment &operator=(const ComApartment &) = delete;
  bool ok() const { return initialised_; }

private:
  bool initialised_;
};

// A dialog waits for the user; it gets a thread of its own, with its own apartment. The thread
// owns everything it uses, so it may outlive the request that started it.
void on_dialog_thread(std::function<void()> show) {
  std::thread([show = std::move(show)] {
    ComApartment apartment;
    show();
  }).detach();
}

UINT box_flags(HWND owner, UINT kind) {
  // Edge's window belongs to another process: the box stays above it by being owned by it, or,
  // when it cannot be found, by staying above every window.
  return kind | MB_SETFOREGROUND | (owner == nullptr ? MB_TOPMOST : 0u);
}

// The filter entries as the dialog takes them; the texts live as long as this.
class FilterSpecs {
public:
  explicit FilterSpecs(const std::vector<FileFilter> &filters) {
    for (const FileFilter &filter : filters) {
      std::wstring patterns;
      for (const std::string &extension : filter.extensions) {
        patterns += (patterns.empty() ? L"" : L";") + (L"*." + win32::wide_from_utf8(extension));
      }
      if (patterns.empty()) {
        continue;
      }
      std::wstring label = win32::wide_from_utf8(filter.name);
      std::wstring shown = patterns;
      for (auto &c : shown) {
        c = c == L';' ? L',' : c;
      }
      texts_.push_back({label + L" (" + shown + L")", patterns});
    }
    for (const auto &[label, patterns] : texts_) {
      specs_.push_back({label.c_str(), patterns.c_str()});
    }
  }
  const std::vector<COMDLG_FILTERSPEC> &specs() const { return specs_; }

private:
  std::vector<std::pair<std::wstring, std::wstring>> texts_;
  std::vector<COMDLG_FILTERSPEC> specs_;
};

void open_in_folder(IFileDialog &dialog, const std::wstring &folder) {
  ComPtr<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item)))) {
    dialog.SetFolder(item.Get());
  }
}

// A folder dialog opens in the default path itself. For a file, the default path's folder goes
// to the dialog's folder, the rest to its file name.
void apply_default_path(IFileDialog &dialog, const FileDialogOptions &options) {
  const std::wstring path = win32::wide_from_utf8(options.default_path);
  if (path.empty()) {
    return;
  }
  if (options.kind == FileDialogKind::Folder) {
    open_in_folder(dialog, path);
    return;
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (slash != std::wstring::npos) {
    open_in_folder(dialog, path.substr(0, slash == 0 ? 1 : slash));
  }
  if (options.kind == FileDialogKind::Save && !name.empty()) {
    dialog.SetFileName(name.c_str());
  }
}

std::optional<std::string> run_file_dialog(HWND owner, const FileDialogOptions &options) {
  const bool save = options.kind == FileDialogKind::Save;
  const bool folder = options.kind == FileDialogKind::Folder;
  ComPtr<IFileDialog> dialog;
  if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  flags |= save ? FOS_OVERWRITEPROMPT : folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  dialog->SetOptions(flags);
  if (!options.title.empty()) {
    dialog->SetTitle(win32::wide_from_utf8(options.title).c_str());
  }
  const FilterSpecs filters(folder ? std::vector<FileFilter>() : options.filters);
  if (!filters.specs().empty()) {
    dialog->SetFileTypes(static_cast<UINT>(filters.specs().size()), filters.specs().data());
    dialog->SetFileTypeIndex(1);
  }
  // A name typed without its extension gets the first filter's.
  if (!folder && !options.filters.empty() && !options.filters[0].extensions.empty()) {
    dialog->SetDefaultExtension(win32::wide_from_utf8(options.filters[0].extensions[0]).c_str());
  }
  apply_default_path(*dialog.Get(), options);
  if (FAILED(dialog->Show(owner))) {
    return std::nullopt; // cancelled, or no dialog could be shown
  }
  ComPtr<IShellItem> chosen;
  wchar_t *raw_path = nullptr;
  if (FAILED(dialog->GetResult(&chosen)) ||
      FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &raw_path))) {
    return std::nullopt;
  }
  win32::CoTaskText path(raw_path);
  return win32::utf8_from_wide(path.get());
}

} // namespace

void show_file_dialog(HWND owner, FileDialogOptions options,
                      std::function<void(std::optional<std::string>)> done) {
  on_dialog_thread([owner, options = std::move(options), done = std::move(done)] {
    done(run_file_dialog(owner, options));
  });
}

void show_message_box(HWND owner, std::string title, std::string text) {
  on_dialog_thread([owner, title = win32::wide_from_utf8(title),
                    text = win32::wide_from_utf8(text)] {
    MessageBoxW(owner, text.c_str(), title.c_str(), box_flags(owner, MB_OK | MB_ICONINFORMATION));
  });
}

void show_yes_no_box(HWND owner, std::string title, std::string text,
                     std::function<void(bool)> done) {
  on_dialog_thread([owner, title = win32::wide_from_utf8(title), text = win32::wide_from_utf8(text),
                    done = std::move(done)] {
    done(MessageBoxW(owner, text.c_str(), title.c_str(),
                     box_flags(owner, MB_YESNO | MB_ICONQUESTION)) == IDYES);
  });
}

void show_error_box_and_wait(const std::string &title, const std::string &text) {
  MessageBoxW(nullptr, win32::wide_from_utf8(text).c_str(), win32::wide_from_utf8(title).c_str(),
              box_flags(nullptr, MB_OK | MB_ICONERROR));
}

std::string open_in_default_browser(const std::string &url) {
  const std::wstring address = win32::wide_from_utf8(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No error box of the shell's own: the page says what went wrong.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = address.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) {
    return "";
  }
  return "无法打开 " + url + "：" + error_text(win32::last_error());
}

} // namespace tarn::platform
