// A stand-in default browser for the program's end-to-end tests: registered in the test prefix as
// the handler of http, https and mailto, it appends each address it is given, one a line, to the
// file named by VANTROPE_FAKE_BROWSER_LOG, and shows nothing.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* path = _wgetenv(L"VANTROPE_FAKE_BROWSER_LOG");
  if (path == nullptr)
    return 2;
  FILE* file = _wfopen(path, L"ab");
  if (file == nullptr)
    return 3;
  for (int i = 1; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    char* text = new char[static_cast<unsigned>(size)];
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, size, nullptr, nullptr);
    std::fprintf(file, "%s\n", text);
    delete[] text;
  }
  std::fclose(file);
  return 0;
}
