// A stand-in for git.exe that the Windows process tests start. What it does is chosen by its first
// argument; it reports on standard output in forms the tests read back.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void write(HANDLE handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
    if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) {
      ::ExitProcess(90);
    }
    done += written;
  }
}

void out(const std::string& bytes) {
  write(::GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}
void err(const std::string& bytes) {
  write(::GetStdHandle(STD_ERROR_HANDLE), bytes);
}

// Each argument as "<byte length>:<UTF-8 bytes>", so any content (line breaks included) reads back.
std::string framed(int count, wchar_t** args) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string arg = utf8(args[i]);
    text += std::to_string(arg.size()) + ":" + arg;
  }
  return text;
}

// Plays git for the program's end-to-end tests when VANTROPE_FAKE_GIT is set: "ok" answers as a
// repository at the working folder would, "slow" does so a second later, "fail" ends as git does
// outside a repository after the repository test passed, "large:N" answers the status with N bytes.
// Each run's arguments go to the file named by VANTROPE_FAKE_GIT_CALLS, one run a line.
int play_git(const std::wstring& mode, int argc, wchar_t** argv) {
  if (const wchar_t* calls = _wgetenv(L"VANTROPE_FAKE_GIT_CALLS")) {
    if (FILE* file = _wfopen(calls, L"ab")) {
      std::string line;
      for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + utf8(argv[i]);
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
  const std::wstring first = argc > 1 ? argv[1] : L"";
  if (first == L"rev-parse") {
    wchar_t folder[MAX_PATH * 4];
    ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    out(utf8(folder) + "\n");
    return 0;
  }
  if (mode == L"slow") {
    ::Sleep(1000);
  }
  if (mode == L"fail") {
    err("fatal: something went wrong in the repository\n");
    return 128;
  }
  if (mode.rfind(L"large:", 0) == 0) {
    const std::size_t total = std::wcstoull(mode.c_str() + 6, nullptr, 10);
    std::string piece(65536, '\0');
    for (std::size_t done = 0; done < total; done += piece.size()) {
      piece.resize(std::min<std::size_t>(65536, total - done));
      for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>('a' + (done + i) % 26);
      out(piece);
    }
    return 0;
  }
  out("# branch.oid 0123456789abcdef\n# branch.head main\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const wchar_t* playing = _wgetenv(L"VANTROPE_FAKE_GIT")) {
    return play_git(playing, argc, argv);
  }
  if (argc < 2) {
    return 64;
  }
  const std::wstring mode = argv[1];
  const auto number = [&](int index) {
    return index < argc ? std::wcstoull(argv[index], nullptr, 0) : 0ULL;
  };

  if (mode == L"args") {
    // Both parsers a Windows program may use: the C runtime's (wmain's argv) and the shell's.
    int shell_count = 0;
    wchar_t** shell_args = ::CommandLineToArgvW(::GetCommandLineW(), &shell_count);
    // Two framed items, each the framed list of one parse.
    const std::string crt = framed(argc - 2, argv + 2);
    const std::string shell = framed(shell_count - 2, shell_args + 2);
    out(std::to_string(crt.size()) + ":" + crt + std::to_string(shell.size()) + ":" + shell);
    ::LocalFree(shell_args);
    return 0;
  }
  if (mode == L"exit") {
    ::ExitProcess(static_cast<UINT>(number(2)));
  }
  if (mode == L"crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
  }
  if (mode == L"write") {
    // write OUT ERR CODE: the texts as they are (UTF-8 of the arguments), then the exit code.
    out(utf8(argv[2]));
    err(utf8(argv[3]));
    return static_cast<int>(number(4));
  }
  if (mode == L"invalid-utf8") {
    const std::string bytes = "ok \xff\xfe \xc3\x28 \xe2\x82 end";
    out(bytes);
    err(bytes);
    return static_cast<int>(number(2));
  }
  if (mode == L"flood") {
    // flood BYTES: a known pattern on both pipes, interleaved in small pieces, so a parent that
    // reads one pipe to its end before the other stalls this child for good.
    const std::size_t total = number(2);
    std::string piece(4096, '\0');
    for (std::size_t done = 0; done < total; done += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) {
        piece[i] = static_cast<char>('a' + (done + i) % 26);
      }
      piece.resize(std::min<std::size_t>(4096, total - done));
      out(piece);
      err(piece);
    }
    return 0;
  }
  if (mode == L"env") {
    // env NAME...: each value as "NAME=value\n", or "NAME unset\n".
    std::string text;
    for (int i = 2; i < argc; ++i) {
      const wchar_t* value = _wgetenv(argv[i]);
      text += utf8(argv[i]) + (value != nullptr ? "=" + utf8(value) : std::string(" unset")) + "\n";
    }
    out(text);
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t folder[MAX_PATH * 4];
    ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    out(utf8(folder));
    return 0;
  }
  if (mode == L"stdin") {
    // Reports how many bytes standard input held before its end.
    std::size_t total = 0;
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
      total += count;
    }
    out("stdin " + std::to_string(total));
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(static_cast<DWORD>(number(2)));
    out("slept");
    return 0;
  }
  if (mode == L"wait-event") {
    // Blocks until the named event is set, so a test decides when this run ends.
    HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (event == nullptr) {
      return 65;
    }
    ::WaitForSingleObject(event, INFINITE);
    out("released");
    return 0;
  }
  if (mode == L"leave-holder") {
    // Starts a copy of itself that inherits our output pipes and sleeps, prints its process id, and
    // exits: the pipes stay open after we are gone, as with a helper left running.
    wchar_t self[MAX_PATH * 4];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError}) {
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // No console of its own (DETACHED_PROCESS): under wine a console host would outlive the copy.
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &info)) {
      return 66;
    }
    out("holder " + std::to_string(info.dwProcessId) + "\n");
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 7;
  }
  return 64;
}
