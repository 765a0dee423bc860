// The twelve page commands through the command table, with any payload: JSON
// of any shape or raw bytes. A stand-in git first on PATH records every run.
// Each call must be answered exactly once with a JSON string, and git must
// only ever see values that the rules written here (independently of the
// code under test) accept:
//  - "rev-parse --show-toplevel" only for an absolute, existing folder;
//  - "check-ref-format --branch B" only for git_switch, B not empty and not
//    starting with "-";
//  - the command's own run only when every value passed its test, with the
//    values exactly where the command's argument list puts them;
//  - and a refused value always gives a failed answer.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "shell/invoke.hpp"
#include "tasks/runtime.hpp"

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 13> kCommands = {
    "git_status", "git_check",   "git_branches", "git_remote_url", "git_diff",
    "git_stage",  "git_unstage", "git_discard",  "git_commit",     "git_pull",
    "git_push",   "git_switch",  "git_unknown"};

std::string g_log;
std::string g_input;  // for the failure report

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n  input: %s\n", what.c_str(), g_input.c_str());
  std::abort();
}

using Run = std::vector<std::string>;

std::vector<Run> take_runs() {
  std::ifstream in(g_log, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(g_log);
  std::vector<Run> runs;
  std::size_t at = 0;
  auto u32 = [&] {
    std::uint32_t v = 0;
    if (at + 4 > bytes.size())
      fail("truncated git log");
    std::copy_n(bytes.data() + at, 4, reinterpret_cast<char*>(&v));
    at += 4;
    return v;
  };
  while (at < bytes.size()) {
    Run run(u32());
    for (auto& arg : run) {
      const std::uint32_t length = u32();
      if (at + length > bytes.size())
        fail("truncated git log");
      arg.assign(bytes, at, length);
      at += length;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

// ---- the rules, from the command contract ------------------------------

bool path_ok(const std::string& path) {
  if (path.empty() || path[0] == '-' || path[0] == '/' || path[0] == '\\')
    return false;
  if (path.find(':') != std::string::npos)
    return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.compare(start, i - start, "..") == 0 && i - start == 2)
        return false;
      start = i + 1;
    }
  }
  return true;
}

// Unicode White_Space, read from UTF-8 (JSON text is always valid UTF-8).
bool blank(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k)
      c = c << 6 | (text[i + k] & 0x3F);
    i += n;
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                       c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                       c == 0x202F || c == 0x205F || c == 0x3000;
    if (!space)
      return false;
  }
  return true;
}

struct Expect {
  bool decoded = false;        // every key present with its type
  bool repo_tested = false;    // the repository test may run git
  bool branch_tested = false;  // check-ref-format may run
  bool values_ok = false;      // every value passed: the command's own run may happen
  Run command_run;             // that run's exact arguments
};

const json* key(const json& payload, const char* name) {
  auto it = payload.find(name);
  return it == payload.end() ? nullptr : &*it;
}

Expect expect(std::string_view command, const vantrope::shell::Payload& payload) {
  Expect e;
  const json* object = std::get_if<json>(&payload);
  if (object == nullptr || !object->is_object())
    return e;
  auto str = [&](const char* name) -> const std::string* {
    const json* v = key(*object, name);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  };
  const std::string* repo = str("repo");
  if (!repo)
    return e;
  std::error_code error;
  const bool repo_ok =
      !repo->empty() && (*repo)[0] == '/' && std::filesystem::is_directory(*repo, error);
  Run run;
  bool values_ok = true;
  if (command == "git_diff") {
    const std::string* file = str("file");
    const std::string* mode = str("mode");
    if (!file || !mode)
      return e;
    values_ok =
        path_ok(*file) && (*mode == "staged" || *mode == "unstaged" || *mode == "untracked");
    if (*mode == "staged")
      run = {"diff", "--cached", "--", *file};
    if (*mode == "unstaged")
      run = {"diff", "--", *file};
    if (*mode == "untracked")
      run = {"diff", "--no-index", "--", "/dev/null", *file};
  } else if (command == "git_stage" || command == "git_unstage" || command == "git_discard") {
    const json* files = key(*object, "files");
    if (!files || !files->is_array())
      return e;
    if (command == "git_stage")
      run = {"add"};
    if (command == "git_unstage")
      run = {"restore", "--staged"};
    if (command == "git_discard")
      run = {"restore"};
    run.push_back("--");
    values_ok = !files->empty();
    for (const auto& f : *files) {
      if (!f.is_string())
        return e;
      values_ok = values_ok && path_ok(f.get_ref<const std::string&>());
      run.push_back(f.get<std::string>());
    }
  } else if (command == "git_commit") {
    const std::string* message = str("message");
    if (!message)
      return e;
    if (blank(*message)) {  // tested before the repository: no git at all
      e.decoded = true;
      return e;
    }
    run = {"commit", "-m", *message};
  } else if (command == "git_switch") {
    const std::string* branch = str("branch");
    const json* create = key(*object, "create");
    if (!branch || !create || !create->is_boolean())
      return e;
    values_ok = !branch->empty() && (*branch)[0] != '-';
    e.branch_tested = repo_ok && values_ok;
    run = {"switch"};
    if (create->get<bool>())
      run.push_back("-c");
    run.push_back(*branch);
  } else if (command == "git_status") {
    run = {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"};
  } else if (command == "git_check") {
    run = {};  // the repository test is the whole command
    values_ok = false;
  } else if (command == "git_branches") {
    run = {"branch", "--format=%(refname:short)"};
  } else if (command == "git_remote_url") {
    run = {"remote", "get-url", "origin"};
  } else if (command == "git_pull") {
    run = {"pull", "--ff-only"};
  } else if (command == "git_push") {
    run = {"push", "-u", "origin", "HEAD"};
  }
  e.decoded = true;
  e.repo_tested = repo_ok;
  e.values_ok = repo_ok && values_ok;
  e.command_run = std::move(run);
  return e;
}

struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool ok = false;
  std::string text;
};

vantrope::tasks::Runtime& runtime() {
  static vantrope::tasks::Runtime instance(
      vantrope::tasks::Options{.async_threads = 1, .max_blocking_threads = 4});
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("PATH", VANTROPE_FUZZ_GIT_DIR, 1);
  g_log =
      std::filesystem::temp_directory_path() / ("fuzz-git-" + std::to_string(::getpid()) + ".log");
  ::setenv("VANTROPE_FUZZ_GIT_LOG", g_log.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::string_view command = kCommands[data[0] % kCommands.size()];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  g_input = std::string(command) + " " + std::string(rest);
  vantrope::shell::Payload payload;
  json parsed = json::parse(rest, nullptr, /*allow_exceptions=*/false);
  if ((data[1] & 1) == 0 && !parsed.is_discarded())
    payload = std::move(parsed);
  else
    payload = vantrope::shell::Bytes(rest.begin(), rest.end());
  const Expect e = expect(command, payload);

  auto answer = std::make_shared<Answer>();
  vantrope::shell::Invoke call{std::string(command), payload,
                               vantrope::shell::Responder([answer](bool ok, std::string text) {
                                 std::lock_guard lock(answer->mutex);
                                 ++answer->count;
                                 answer->ok = ok;
                                 answer->text = std::move(text);
                                 answer->changed.notify_all();
                               })};
  static const vantrope::shell::InvokeHandler table = vantrope::command_table(runtime());
  const bool taken = table(call);
  const bool known = command != "git_unknown";
  if (taken != known)
    fail(known ? "a command of the table was not taken" : "an unknown name was taken");
  if (!known) {
    if (call.responder.answered())
      fail("an unknown name was answered by the table");
    return 0;
  }
  {
    std::unique_lock lock(answer->mutex);
    if (!answer->changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return answer->count > 0; }))
      fail("no answer");
  }
  // A second answer would come from the same task right after the first.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  std::lock_guard lock(answer->mutex);
  if (answer->count != 1)
    fail("answered more than once");
  const json text = json::parse(answer->text, nullptr, false);
  if (!text.is_string())
    fail("answer is not a JSON string: " + answer->text);

  const std::vector<Run> runs = take_runs();
  bool command_ran = false;
  for (const Run& run : runs) {
    if (run == Run{"rev-parse", "--show-toplevel"}) {
      if (!e.repo_tested)
        fail("git ran the repository test for a refused value");
    } else if (run.size() == 3 && run[0] == "check-ref-format" && run[1] == "--branch") {
      if (!e.branch_tested)
        fail("git ran the branch test for a refused value");
    } else {
      if (!e.values_ok)
        fail("git ran a command with a refused value: " + run[0]);
      if (run != e.command_run)
        fail("git ran another argument list than the command's");
      command_ran = true;
    }
  }
  if (e.values_ok && !command_ran && command != "git_check")
    fail("an accepted call never ran git");
  if (!e.values_ok && command != "git_check" && answer->ok)
    fail("a refused call was answered as a success");
  if (!e.decoded && answer->ok)
    fail("an undecodable call was answered as a success");
  return 0;
}
