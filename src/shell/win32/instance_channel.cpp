#include "shell/win32/instance_channel.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "shell/win32/text.hpp"

namespace shell::win32 {

namespace {

// A launch message is small (a folder and some arguments); anything larger is not one of ours.
constexpr std::uint32_t kMaxMessage = 1 << 20;

// The system's text for an error, with its code: wine's texts differ from Windows', codes do not.
std::string error_text(DWORD code) {
  return system_message(code) + " (" + std::to_string(code) + ")";
}

// The SID of the user a process runs as, as raw bytes (empty when unknown).
std::vector<std::uint8_t> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  std::vector<std::uint8_t> out;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    out.assign(bytes, bytes + GetLengthSid(sid));
  }
  CloseHandle(token);
  return out;
}

std::wstring user_sid() {
  std::vector<std::uint8_t> sid = process_user(GetCurrentProcess());
  std::wstring out;
  wchar_t* text = nullptr;
  if (!sid.empty() && ConvertSidToStringSidW(sid.data(), &text)) {
    out = text;
    LocalFree(text);
  }
  return out;
}

// Whether the process at the other end of `pipe` runs as this user. Anyone may create a pipe of
// any name, and a launch's arguments (a sign-in link among them) must reach no one else.
bool server_is_this_user(HANDLE pipe) {
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server))
    return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
  if (process == nullptr)
    return false;
  const std::vector<std::uint8_t> theirs = process_user(process);
  CloseHandle(process);
  return !theirs.empty() && theirs == process_user(GetCurrentProcess());
}

bool write_all(HANDLE pipe, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

bool read_all(HANDLE pipe, void* data, DWORD size) {
  auto* out = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, out, size, &got, nullptr) || got == 0)
      return false;
    out += got;
    size -= got;
  }
  return true;
}

}  // namespace

std::wstring user_scope() {
  const std::wstring sid = user_sid();
  DWORD session = 0;
  if (sid.empty() || !ProcessIdToSessionId(GetCurrentProcessId(), &session))
    return {};
  return sid + L"." + std::to_wstring(session);
}

// Makes servers: the constructor is private so that only a claim yields one.
struct ClaimMaker {
  static std::unique_ptr<InstanceServer> make(HANDLE mutex, HANDLE pipe, std::wstring pipe_name) {
    std::unique_ptr<InstanceServer> server(new InstanceServer());
    server->mutex_ = mutex;
    server->pipe_ = pipe;
    server->pipe_name_ = std::move(pipe_name);
    return server;
  }
};

namespace {

// Creates the one pipe instance the server answers on. Only this user may open it, only from
// this machine, and only if no other process made a pipe of that name first.
HANDLE create_pipe(const std::wstring& name, const std::wstring& sid, bool first) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE pipe = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
      0, &attributes);
  LocalFree(descriptor);
  return pipe;
}

Claim hand_over(const std::wstring& pipe_name, const Launch& self,
                std::chrono::milliseconds bound) {
  Claim out;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  nlohmann::json message = {{"cwd", self.cwd}, {"args", self.args}};
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto length = static_cast<std::uint32_t>(body.size());

  // The running instance may still be making its pipe, or busy with another launch: retry
  // until the bound.
  HANDLE pipe = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (;;) {
    pipe = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE)
      break;
    error = GetLastError();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.detail = "the running instance did not answer: " + error_text(error);
      return out;
    }
    if (error == ERROR_PIPE_BUSY)
      WaitNamedPipeW(pipe_name.c_str(), static_cast<DWORD>(std::min<long long>(left.count(), 500)));
    else
      Sleep(50);
  }
  if (!server_is_this_user(pipe)) {
    CloseHandle(pipe);
    out.detail = "the launch pipe belongs to another user";
    return out;
  }
  // Lets the running instance bring its window to the front: only the foreground process (this
  // launch, just started by the user) may grant that.
  AllowSetForegroundWindow(ASFW_ANY);
  std::uint8_t ack = 0;
  const bool delivered = write_all(pipe, &length, sizeof(length)) &&
                         write_all(pipe, body.data(), length) && read_all(pipe, &ack, 1) &&
                         ack == 1;
  if (!delivered)
    out.detail = "the running instance closed the hand-over: " + error_text(GetLastError());
  CloseHandle(pipe);
  out.kind = delivered ? Claim::Kind::handed_over : Claim::Kind::unreachable;
  return out;
}

}  // namespace

Claim claim(std::string_view identifier, const Launch& self, std::chrono::milliseconds bound) {
  Claim out;
  const std::wstring sid = user_sid();
  const std::wstring scope = user_scope();
  if (scope.empty()) {
    out.detail = "no user identity for the instance names";
    return out;
  }
  const std::wstring base = widen(identifier) + L"-" + scope;
  const std::wstring mutex_name = L"Local\\" + base + L"-instance";
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + base + L"-launch";

  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (mutex == nullptr) {
    out.detail = "no instance mutex: " + error_text(GetLastError());
    return out;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return hand_over(pipe_name, self, bound);
  }
  HANDLE pipe = create_pipe(pipe_name, sid, true);
  if (pipe == INVALID_HANDLE_VALUE) {
    // Someone else holds the pipe name: later launches could be read by it, so none is taken.
    out.detail = "the launch pipe is taken: " + error_text(GetLastError());
    CloseHandle(mutex);
    return out;
  }
  out.kind = Claim::Kind::instance;
  out.server = ClaimMaker::make(mutex, pipe, pipe_name);
  return out;
}

void InstanceServer::serve(Receiver receive) {
  receive_ = std::move(receive);
  thread_ = std::thread([this] { loop(); });
}

void InstanceServer::loop() {
  const HANDLE pipe = pipe_;
  for (;;) {
    const bool connected =
        ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (stopping_)
      return;
    std::uint32_t length = 0;
    std::string body;
    bool ok = connected && read_all(pipe, &length, sizeof(length)) && length <= kMaxMessage;
    if (ok) {
      body.resize(length);
      ok = read_all(pipe, body.data(), length);
    }
    Launch launch;
    if (ok) {
      const auto message = nlohmann::json::parse(body, nullptr, false);
      ok = message.is_object() && message.contains("cwd") && message["cwd"].is_string() &&
           message.contains("args") && message["args"].is_array();
      if (ok) {
        launch.cwd = message["cwd"].get<std::string>();
        for (const auto& arg : message["args"]) {
          ok = ok && arg.is_string();
          if (ok)
            launch.args.push_back(arg.get<std::string>());
        }
      }
    }
    const std::uint8_t ack = ok ? 1 : 0;
    write_all(pipe, &ack, 1);
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    if (ok && receive_)
      receive_(std::move(launch));
  }
}

InstanceServer::~InstanceServer() {
  if (thread_.joinable()) {
    // The loop waits in ConnectNamedPipe; a connection of our own wakes it to see the flag.
    stopping_ = true;
    HANDLE self = CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (self == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe_name_.c_str(), 2000);
      self = CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    }
    thread_.join();
    if (self != INVALID_HANDLE_VALUE)
      CloseHandle(self);
  }
  CloseHandle(pipe_);
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

}  // namespace shell::win32
