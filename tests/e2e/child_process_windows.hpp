#pragma once

// A program started by a test with its output streams in pipes, read without blocking.
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>

namespace vantrope_test {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

inline std::string last_error(const char* what) {
  return std::string(what) + " failed: " + std::to_string(GetLastError());
}

// Appends what the pipe holds now, without waiting for more. False once every writer has closed
// it and it is empty.
inline bool read_available(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
      return false;
    if (available == 0)
      return true;
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, chunk.data(), available, &got, nullptr))
      return false;
    into.append(chunk, 0, got);
  }
}

class Child {
 public:
  // Starts the program with standard input from NUL and both output streams into pipes.
  std::string start(const std::filesystem::path& program, const std::wstring& arguments = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
      return last_error("CreatePipe");
    out_read_ = Handle(read);
    Handle out_write(write);
    if (!CreatePipe(&read, &write, &inherit, 0))
      return last_error("CreatePipe");
    err_read_ = Handle(read);
    Handle err_write(write);
    SetHandleInformation(out_read_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read_.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
    if (null_input.get() == INVALID_HANDLE_VALUE)
      return last_error("opening NUL");

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    std::wstring line = L"\"" + program.wstring() + L"\"" + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
      return last_error("CreateProcessW");
    process_ = Handle(info.hProcess);
    CloseHandle(info.hThread);
    process_id_ = info.dwProcessId;
    return {};
  }

  // Whatever happened, the program does not outlive the test.
  ~Child() {
    if (process_.get() != nullptr && !ended(0)) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 5000);
    }
  }

  DWORD id() const { return process_id_; }
  bool ended(DWORD wait_ms) const {
    return WaitForSingleObject(process_.get(), wait_ms) == WAIT_OBJECT_0;
  }
  DWORD exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  // Reads what is there on both pipes; true once both are at their end.
  bool drain(std::string& out, std::string& err) {
    const bool out_open = read_available(out_read_.get(), out);
    const bool err_open = read_available(err_read_.get(), err);
    return !out_open && !err_open;
  }

 private:
  Handle process_;
  DWORD process_id_ = 0;
  Handle out_read_;
  Handle err_read_;
};

}  // namespace vantrope_test
