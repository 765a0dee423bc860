// The opener's system side: the shell's default handler for the address's scheme or the file's
// type. ShellExecuteW is given the address as the document to open, never a command line, so no
// interpreter reads it.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "shell/opener.hpp"

namespace shell {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty())
    return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out.empty() ? "error " + std::to_string(code) : out;
}

std::optional<std::string> shell_open(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No error dialog of the system's own: the caller reports the failure.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info))
    return std::nullopt;
  return system_message(GetLastError());
}

}  // namespace

std::optional<std::string> Opener::open_url(std::string address) const {
  return shell_open(widen(address));
}

std::optional<std::string> Opener::open_path(const std::string& path) const {
  return shell_open(widen(path));
}

std::optional<std::string> Opener::reveal_item_in_dir(const std::string& path) const {
  // Explorer selects the item in its folder; the call needs COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT result = SHParseDisplayName(widen(path).c_str(), nullptr, &item, 0, nullptr);
  if (SUCCEEDED(result)) {
    result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(com))
    CoUninitialize();
  if (SUCCEEDED(result))
    return std::nullopt;
  return system_message(static_cast<DWORD>(result));
}

}  // namespace shell
