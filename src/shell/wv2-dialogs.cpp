#include "shell/wv2-dialogs.h"

#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/utf16.h"
#include "shell/window-base.h"
#include "shell/wv2-com.h"

namespace hm::shell {

namespace {

using utf16::narrow_lossy;
using utf16::widen;
using wv2::Com;

// The file dialogs are COM objects: the calling task's thread joins a
// single-threaded apartment for as long as one is shown.
class Apartment {
 public:
  Apartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~Apartment() {
    // S_FALSE, the answer when the thread was already in such an apartment, is a success too and
    // needs its own CoUninitialize. A failed join must not be balanced, or it would undo someone
    // else's.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT hr_;
};

// A path the shell cannot parse, such as a folder that is gone, leaves the item empty; start_in
// tests for that.
Com<IShellItem> item_for(const std::string& path) {
  Com<IShellItem> item;
  const std::wstring wide = widen(path);
  ::SHCreateItemFromParsingName(wide.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item.out()));
  return item;
}

// Shows `dialog` and answers the chosen item's file-system path.
std::optional<std::string> show_and_read(IFileDialog* dialog, HWND owner) {
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or no dialog
  Com<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.out())) || !chosen) return std::nullopt;
  LPWSTR path = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  // The shell allocated the name, so it is copied before being freed.
  std::string text = narrow_lossy(path);
  ::CoTaskMemFree(path);
  return text;
}

// SetFolder overrides the folder the dialog remembers from last time. Without a usable folder the
// dialog picks its own start.
void start_in(IFileDialog* dialog, const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return;
  if (auto item = item_for(*folder)) dialog->SetFolder(item.get());
}

}  // namespace

bool show_message(HWND owner, const MessageDialog& d) {
  const std::wstring text = widen(d.message);
  const std::wstring title = widen(d.title);
  return ::MessageBoxW(owner, text.c_str(), title.c_str(),
                       MB_OKCANCEL | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDOK;
}

std::optional<std::string> show_folder_dialog(HWND owner, const FolderDialog& d) {
  // Declared before the dialog so that it is destroyed after it: the COM object must be released
  // before CoUninitialize.
  Apartment apartment;
  Com<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.out())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Added to the options already set, to keep the defaults. FOS_FORCEFILESYSTEM limits the choice
  // to items that have the path show_and_read asks for.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!d.title.empty()) dialog->SetTitle(widen(d.title).c_str());
  start_in(dialog.get(), d.default_path);
  return show_and_read(dialog.get(), owner);
}

std::optional<std::string> show_save_dialog(HWND owner, const SaveDialog& d) {
  Apartment apartment;
  Com<IFileSaveDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                reinterpret_cast<void**>(dialog.out())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT);
  if (!d.title.empty()) dialog->SetTitle(widen(d.title).c_str());
  start_in(dialog.get(), d.default_path);
  if (d.file_name) dialog->SetFileName(widen(*d.file_name).c_str());
  // "Name" with "*.a;*.b" per filter; the strings live as long as the call.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const DialogFilter& f : d.filters) {
    std::wstring pattern;
    for (const std::string& ext : f.extensions) {
      if (!pattern.empty()) pattern += L';';
      pattern += L"*." + widen(ext);
    }
    names.push_back(widen(f.name));
    // Extensions "zip" and "7z" give "*.zip;*.7z"; a filter without extensions matches every file.
    patterns.push_back(pattern.empty() ? L"*.*" : pattern);
  }
  // Built only once both vectors are complete: the specs hold raw pointers, and a growing vector
  // would move its strings.
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    if (!d.filters.front().extensions.empty())
      dialog->SetDefaultExtension(widen(d.filters.front().extensions.front()).c_str());
  }
  return show_and_read(dialog.get(), owner);
}

void report_fatal(HWND owner, const std::string& text) {
  const std::string line = text + "\n";
  DWORD written = 0;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE)
    ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  const std::wstring wide = widen(text);
  ::MessageBoxW(owner, wide.c_str(), L"Harrowmere", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Before the window exists: a box of its own.
void fatal_exit(const std::string& text, int status) {
  report_fatal(nullptr, text);
  std::_Exit(status);
}

}  // namespace hm::shell
