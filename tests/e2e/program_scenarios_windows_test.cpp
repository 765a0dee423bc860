// The real vantrope.exe, run end to end on the stand-in WebView2 runtime (webview2_standin/): a
// test copy of the program sits beside the stand-in's WebView2Loader.dll, the stand-in's step
// script plays the engine's side, and its log shows every call the program made. Each test is one
// launch; ctest runs each as a windows_program_<name> entry, one at a time (the program is a
// single instance per user).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/child_process_windows.hpp"
#include "standin_paths.hpp"
#include "support/helpers_windows.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantrope_test::Child;
using vantrope_test::ScopedEnvironment;
using vantrope_test::TemporaryFolder;

// Only stops a broken program from holding the test for ever.
constexpr auto kRunBound = std::chrono::seconds(60);
constexpr DWORD kPollMs = 50;

constexpr char kFrontEnd[] = "http://localhost:3000/";
constexpr char kWebApp[] = "https://app.vantrope.example/";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    out.push_back(line);
  }
  return out;
}

// A JSON string of `text`, for the scripts' messages (the paths here need no more than this).
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// The channel message of one page call: [id, command, arguments' JSON text, bytes].
std::string call(int id, const std::string& command, const std::string& args_json) {
  return "[" + std::to_string(id) + "," + json_string(command) + "," + json_string(args_json) +
         ",false]";
}

struct Launch {
  std::string start_error;
  std::optional<DWORD> exit_code;
  std::string out;
  std::string err;
  std::vector<std::string> log;      // the stand-in's
  std::vector<std::string> browser;  // addresses the stand-in browser was given
  std::vector<std::string> git;      // the test git's runs

  std::vector<std::string> failures() const {
    std::vector<std::string> found;
    for (const auto& line : log) {
      if (line.rfind("FAIL ", 0) == 0)
        found.push_back(line);
    }
    return found;
  }
  // Index of the first log line holding `text` from `from` on; -1 when none.
  int find(const std::string& text, int from = 0) const {
    for (int i = from; i < static_cast<int>(log.size()); ++i) {
      if (log[static_cast<std::size_t>(i)].find(text) != std::string::npos)
        return i;
    }
    return -1;
  }
  std::vector<std::string> matching(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : log) {
      if (line.find(text) != std::string::npos)
        found.push_back(line);
    }
    return found;
  }
  std::string describe() const {
    std::string text = "exit " + (exit_code ? std::to_string(*exit_code) : "none") +
                       "\nstderr: " + err + "\nstand-in log (last lines):\n";
    const std::size_t first = log.size() > 60 ? log.size() - 60 : 0;
    for (std::size_t i = first; i < log.size(); ++i)
      text += "  " + log[i].substr(0, 300) + "\n";
    return text;
  }
};

class Scenario : public testing::Test {
 protected:
  Scenario()
      : log_(folder_.path() / "standin.log"),
        script_(folder_.path() / "script.txt"),
        browser_log_(folder_.path() / "browser.txt"),
        git_calls_(folder_.path() / "git.txt"),
        repo_(folder_.path() / "repo") {
    fs::create_directories(repo_);
  }

  static void SetUpTestSuite() { register_browser(); }

  // The stand-in browser as the prefix's handler of the schemes the program may hand on.
  static void register_browser() {
    const std::wstring command =
        L"\"" + fs::path(VANTROPE_STANDIN_BROWSER).wstring() + L"\" \"%1\"";
    for (const wchar_t* scheme : {L"http", L"https", L"mailto"}) {
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CLASSES_ROOT, scheme, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                          nullptr) == ERROR_SUCCESS) {
        const wchar_t empty[] = L"";
        RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty),
                       sizeof empty);
        RegCloseKey(key);
      }
      const std::wstring open = std::wstring(scheme) + L"\\shell\\open\\command";
      if (RegCreateKeyExW(HKEY_CLASSES_ROOT, open.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                          nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
      }
    }
  }

  std::string repo() const { return vantrope_test::utf8(repo_); }

  // Starts the program with the stand-in driven by `script`; `during` runs while it does, given
  // the child and a reader of the log so far. Returns when the program has ended.
  Launch run(const std::string& script, const std::wstring& git_mode = L"ok",
             const std::function<void(Child&, Launch&)>& during = {}) {
    {
      std::ofstream out(script_, std::ios::binary);
      out << script;
    }
    std::wstring path(32768, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    ScopedEnvironment standin_script(L"VANTROPE_STANDIN_SCRIPT", script_.wstring());
    ScopedEnvironment standin_log(L"VANTROPE_STANDIN_LOG", log_.wstring());
    ScopedEnvironment browser(L"VANTROPE_FAKE_BROWSER_LOG", browser_log_.wstring());
    ScopedEnvironment git(L"VANTROPE_FAKE_GIT", git_mode);
    ScopedEnvironment git_calls(L"VANTROPE_FAKE_GIT_CALLS", git_calls_.wstring());
    ScopedEnvironment search(L"PATH", vantrope_test::fake_git_folder().wstring() + L";" + path);

    Launch seen;
    Child child;
    seen.start_error = child.start(fs::path(VANTROPE_STANDIN_PROGRAM).make_preferred());
    if (!seen.start_error.empty())
      return seen;
    if (during) {
      during(child, seen);
      seen.log = lines_of(read_file(log_));
    }
    const auto deadline = Clock::now() + kRunBound;
    while (Clock::now() < deadline) {
      child.drain(seen.out, seen.err);
      if (child.ended(kPollMs)) {
        seen.exit_code = child.exit_code();
        break;
      }
    }
    const auto output_deadline = Clock::now() + std::chrono::seconds(5);
    while (seen.exit_code && !child.drain(seen.out, seen.err) && Clock::now() < output_deadline)
      Sleep(kPollMs);
    seen.log = lines_of(read_file(log_));
    // The browser is started without waiting for it; give it a moment to write.
    for (int i = 0; i < 40 && !fs::exists(browser_log_) && expect_browser_; ++i)
      Sleep(kPollMs);
    seen.browser = lines_of(read_file(browser_log_));
    seen.git = lines_of(read_file(git_calls_));
    return seen;
  }

  // Polls the stand-in's log until a line holds `text`.
  bool wait_for_log(const std::string& text, Launch& seen) {
    const auto deadline = Clock::now() + kRunBound;
    while (Clock::now() < deadline) {
      seen.log = lines_of(read_file(log_));
      if (seen.find(text) >= 0)
        return true;
      Sleep(kPollMs);
    }
    return false;
  }

  void expect_clean(const Launch& seen) {
    EXPECT_EQ(seen.failures(), std::vector<std::string>{}) << seen.describe();
    EXPECT_GE(seen.find("at exit: checked"), 0) << seen.describe();
  }

  TemporaryFolder folder_;
  fs::path log_;
  fs::path script_;
  fs::path browser_log_;
  fs::path git_calls_;
  fs::path repo_;
  bool expect_browser_ = false;
};

// ---- Start-up and the end ------------------------------------------------------------

TEST_F(Scenario, startup) {
  // The page's own close request leaves the window open; the user's close ends the program.
  const Launch seen = run("wait navigate\nclose_request\nsleep 300\nclose_window\n");
  ASSERT_EQ(seen.start_error, "");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  EXPECT_EQ(seen.err, "");
  EXPECT_GE(seen.find("step close_window"), 0) << "ended by the page's close request\n"
                                               << seen.describe();

  const int environment = seen.find("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_GE(environment, 0) << seen.describe();
  EXPECT_NE(seen.log[static_cast<std::size_t>(environment)].find("\\app.vantrope.desktop"),
            std::string::npos)
      << "the data folder is the local application data folder joined with the identifier: "
      << seen.log[static_cast<std::size_t>(environment)];
  const int navigate = seen.find("WebView.Navigate ");
  ASSERT_GE(navigate, 0) << seen.describe();
  // The bridge and the settings are in place before the first document.
  EXPECT_EQ(seen.log[static_cast<std::size_t>(navigate)],
            std::string("WebView.Navigate ") + kFrontEnd + " scripts=1");
  for (const char* setting :
       {"Settings.put_AreHostObjectsAllowed 0", "Settings.put_IsWebMessageEnabled 1",
        "Settings.put_IsZoomControlEnabled 0", "Settings.put_IsGeneralAutofillEnabled 1"}) {
    const int at = seen.find(setting);
    EXPECT_GE(at, 0) << setting;
    EXPECT_LT(at, navigate) << setting;
  }
  for (const char* event : {"WebView.add_WebMessageReceived", "WebView.add_NewWindowRequested",
                            "WebView.add_WindowCloseRequested", "WebView.add_FrameCreated"}) {
    const int at = seen.find(event);
    EXPECT_GE(at, 0) << event;
    EXPECT_LT(at, navigate) << event;
  }
  EXPECT_GE(seen.find("Controller.put_IsVisible 1"), 0);
  EXPECT_GE(seen.find("Controller.Close"), 0);
  expect_clean(seen);
}

// ---- Creation failures: the fatal report and status 101 -----------------------------

struct CreationFailure {
  const char* name;
  const char* script;
  const char* report;  // what the one line on standard error starts with
};

class CreationFailures : public Scenario, public testing::WithParamInterface<CreationFailure> {};

TEST_P(CreationFailures, end_with_the_fatal_report) {
  const Launch seen = run(GetParam().script);
  ASSERT_EQ(seen.start_error, "");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 101u) << seen.describe();
  EXPECT_EQ(seen.err.rfind(GetParam().report, 0), 0u) << seen.describe();
  EXPECT_EQ(seen.matching("WebView.Navigate").size(), 0u);
  EXPECT_EQ(seen.failures(), std::vector<std::string>{}) << seen.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Program, CreationFailures,
    testing::Values(
        CreationFailure{"environment_refused", "environment refuse 0x80070005\n",
                        "Failed to setup app: error encountered during setup hook: failed to "
                        "create the WebView2 environment: "},
        CreationFailure{"environment_failed", "environment fail 0x80004005\n",
                        "Failed to setup app: error encountered during setup hook: failed to "
                        "create the WebView2 environment: "},
        CreationFailure{"controller_failed", "controller fail 0x8007000E\n",
                        "Failed to setup app: error encountered during setup hook: failed to "
                        "create the web view: "},
        CreationFailure{"scripts_failed", "scripts fail 0x80004005\n",
                        "Failed to setup app: error encountered during setup hook: failed to add "
                        "the page bridge: "},
        CreationFailure{"quit_during_environment", "environment hold\nquit\n",
                        "Failed to setup app: error encountered during setup hook: failed to "
                        "create the WebView2 environment: the application is quitting"},
        CreationFailure{"quit_during_controller", "controller hold\nsleep 200\nquit\n",
                        "Failed to setup app: error encountered during setup hook: failed to "
                        "create the web view: the application is quitting"}),
    [](const testing::TestParamInfo<CreationFailure>& info) { return info.param.name; });

// ---- Page calls: the Git commands through the real runner -------------------------

// The answer the page got for call `id`, as the log shows the posted message; empty when none.
std::string answer_to(const Launch& seen, int id) {
  const std::string key = "[\"r\"," + std::to_string(id) + ",";
  for (const auto& line : seen.log) {
    const auto post = line.find("PostWebMessageAsJson document=");
    if (post == std::string::npos)
      continue;
    const auto at = line.find(key, post);
    if (at != std::string::npos)
      return line.substr(at);
  }
  return {};
}

// Where (top or frame, and which document) the answer to call `id` was posted; empty when none.
std::string answered_where(const Launch& seen, int id) {
  const std::string key = "[\"r\"," + std::to_string(id) + ",";
  for (const auto& line : seen.log) {
    const auto post = line.find(".PostWebMessageAsJson document=");
    if (post != std::string::npos && line.find(key, post) != std::string::npos)
      return line.substr(0, line.find(' ', post + 31));
  }
  return {};
}

TEST_F(Scenario, git_success_refused_value_and_malformed_call) {
  const std::string page = kFrontEnd;
  const Launch seen =
      run("wait navigate\n"
          "message top " +
          page + " " + call(1, "git_status", "{\"repo\":" + json_string(repo()) + "}") +
          "\n"
          "wait answer 1\n"
          "message top " +
          page + " " + call(2, "git_status", R"({"repo":"relative"})") +
          "\n"
          "wait answer 2\n"
          // A lone surrogate: no JSON reader takes it, but the call is still answered.
          "message top " +
          page + " " + R"([3,"git_\ud800status","{}",false])" +
          "\n"
          "wait answer 3\n"
          "close_window\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  EXPECT_EQ(answer_to(seen, 1),
            R"(["r",1,true,"# branch.oid 0123456789abcdef\n# branch.head main\n"])");
  EXPECT_EQ(answer_to(seen, 2), R"(["r",2,false,"repo must be an absolute path"])");
  EXPECT_EQ(answer_to(seen, 3), R"(["r",3,false,"malformed call"])") << seen.describe();
  ASSERT_EQ(seen.git.size(), 2u) << "git ran for the first call only";
  EXPECT_EQ(seen.git[0], "rev-parse --show-toplevel");
  EXPECT_EQ(seen.git[1], "status --porcelain=v2 --branch -z --untracked-files=all");
  expect_clean(seen);
}

TEST_F(Scenario, git_error) {
  const Launch seen =
      run("wait navigate\n"
          "message top " +
              std::string(kFrontEnd) + " " +
              call(1, "git_pull", "{\"repo\":" + json_string(repo()) + "}") +
              "\n"
              "wait answer 1\n"
              "close_window\n",
          L"fail");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(answer_to(seen, 1), R"(["r",1,false,"fatal: something went wrong in the repository"])")
      << seen.describe();
  expect_clean(seen);
}

TEST_F(Scenario, git_large_answer) {
  const Launch seen =
      run("wait navigate\n"
          "message top " +
              std::string(kFrontEnd) + " " +
              call(1, "git_status", "{\"repo\":" + json_string(repo()) + "}") +
              "\n"
              "wait answer 1\n"
              "close_window\n",
          L"large:3000000");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  const std::string answer = answer_to(seen, 1);
  // The log keeps the ends of a long message and its length: the whole text is 3,000,000 letters
  // in the envelope ["r",1,true,"..."].
  EXPECT_EQ(answer.rfind(R"(["r",1,true,"abcdefghijklmnopqrstuvwxyz)", 0), 0u)
      << answer.substr(0, 80);
  EXPECT_NE(answer.find("...(3000015 chars)..."), std::string::npos) << answer.substr(0, 300);
  expect_clean(seen);
}

// ---- Which documents may call: the access list's judgement ------------------------

TEST_F(Scenario, calls_judged_by_the_calling_document) {
  const std::string status = "{\"repo\":" + json_string(repo()) + "}";
  struct Case {
    int id;
    const char* target;  // "top" or a frame's name
    const char* source;  // what the engine reports as the message's source
    bool allowed;
  };
  const Case cases[] = {
      {1, "top", kFrontEnd, true},
      // Frames of the page made from nothing run with the page's origin.
      {2, "blank", "about:blank", true},
      {3, "srcdoc", "about:srcdoc", true},
      // The web application's own pages may call the Git commands.
      {4, "app", "https://app.vantrope.example/embed", true},
      {5, "nested", "about:blank", true},
      {6, "other", "https://other.example/", false},
      {7, "deep", "https://other.example/x", false},
      {8, "deep_blank", "about:blank", false},
      // An opaque origin matches no rule.
      {9, "data", "data:text/html,<p>hi", false},
  };
  const std::string script =
      "wait navigate\n"
      "frame blank about:blank\n"
      "frame srcdoc about:srcdoc\n"
      "frame app https://app.vantrope.example/embed\n"
      "frame nested about:blank in app\n"
      "frame other https://other.example/\n"
      "frame deep https://other.example/x in app\n"
      "frame deep_blank about:blank in other\n"
      "frame data data:text/html,<p>hi\n";
  std::string messages;
  for (const auto& c : cases) {
    messages += std::string("message ") + c.target + " " + c.source + " " +
                call(c.id, "git_status", status) + "\n";
  }
  const Launch seen = run(script + messages + "wait answer " + std::to_string(std::size(cases)) +
                          "\nclose_window\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  for (const auto& c : cases) {
    const std::string answer = answer_to(seen, c.id);
    if (c.allowed) {
      EXPECT_EQ(answer.rfind("[\"r\"," + std::to_string(c.id) + ",true,", 0), 0u)
          << c.target << " " << c.source << ": " << answer;
    } else {
      EXPECT_EQ(answer, "[\"r\"," + std::to_string(c.id) +
                            ",false,\"Command git_status not allowed by ACL\"]")
          << c.target << " " << c.source;
    }
    // Each answer goes to the document that asked.
    const std::string where = answered_where(seen, c.id);
    EXPECT_EQ(where.rfind(std::string(c.target) == "top" ? "WebView." : "Frame.", 0), 0u)
        << c.target << ": " << where;
  }
  expect_clean(seen);
}

// An answer reaches only the document that made the call: not one that replaced it, whether the
// call came in after the new document began or was made just before it.
TEST_F(Scenario, answers_only_to_the_calling_document) {
  const std::string status = "{\"repo\":" + json_string(repo()) + "}";
  const std::string page = kFrontEnd;
  // Call 1 is the first page's, handed over once the next page has begun, and answered at once
  // (no git runs for it), so only the document check can hold it back. Call 2's git run is still
  // going when its page is replaced.
  const std::string script =
      "wait navigate\n"
      "document https://other.example/\n"
      "message top " +
      page + " " + call(1, "git_status", R"({"repo":"relative"})") + "\n" +
      "sleep 1500\n"
      "document " +
      page + "\n" + "message top " + page + " " + call(2, "git_status", status) + "\n" +
      "document " + page +
      "next\n"
      "sleep 2500\n"
      "close_window\n";
  const Launch seen = run(script, L"slow");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(answered_where(seen, 1), "") << seen.describe();
  EXPECT_EQ(answered_where(seen, 2), "") << seen.describe();
  expect_clean(seen);
}

TEST_F(Scenario, failed_answer_is_reported) {
  const Launch seen =
      run("answers fail 0x8007139F\n"
          "wait navigate\n"
          "message top " +
          std::string(kFrontEnd) + " " + call(1, "git_status", R"({"repo":"relative"})") +
          "\n"
          "wait answer 1\n"
          "close_window\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u);
  EXPECT_EQ(seen.err.rfind("couldn't deliver an answer to the page: ", 0), 0u) << seen.err;
  EXPECT_EQ(lines_of(seen.err).size(), 1u) << seen.err;
  expect_clean(seen);
}

// ---- Frames the engine gives no way to be heard ----------------------------------------

struct UnheardFrames {
  const char* name;
  const char* deny;        // what the runtime lacks, as an older one would; empty: nothing
  const char* refusal;     // what the added script tells the pages; empty: no script is added
  const char* documented;  // the log line of the first document that runs with it (or without)
};

class UnheardFramesTest : public Scenario, public testing::WithParamInterface<UnheardFrames> {};

// Where the engine can't let the shell hear a frame, the documents learn it from a script of the
// shell's, which refuses their calls at once as the shell refuses a call it does not allow. The
// script itself runs in the engine; here the shell's part is seen: whether it is added, with which
// depth and refusal, and that it is in place for the frames' documents.
TEST_P(UnheardFramesTest, learn_it_from_a_script_before_their_documents) {
  const UnheardFrames& c = GetParam();
  std::string script = std::string(c.deny).empty() ? "" : "deny " + std::string(c.deny) + "\n";
  script +=
      "wait navigate\n"
      "frame app https://app.vantrope.example/embed\n"
      "frame nested about:blank in app\n"
      "frame_navigate app https://app.vantrope.example/next\n"
      // The frame of the top document is heard on every runtime that announces it.
      "message app https://app.vantrope.example/next " +
      call(1, "git_status", R"({"repo":"relative"})") +
      "\n"
      "sleep 300\n"
      "close_window\n";
  const Launch seen = run(script);
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  const auto added = seen.matching("not allowed by ACL\"] }));");
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(added, std::vector<std::string>{});
  } else {
    ASSERT_EQ(added.size(), 1u) << seen.describe();
    EXPECT_NE(added[0].find(c.refusal), std::string::npos) << added[0];
  }
  EXPECT_GE(seen.find(c.documented), 0) << seen.describe();
  const bool frames_announced =
      std::string(c.deny) != "ICoreWebView2_4" && std::string(c.deny) != "ICoreWebView2Frame2";
  EXPECT_EQ(answer_to(seen, 1),
            frames_announced ? R"(["r",1,false,"repo must be an absolute path"])" : "");
  expect_clean(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Program, UnheardFramesTest,
    testing::Values(
        UnheardFrames{"current_runtime", "", "", "frame nested document 1 about:blank scripts=1"},
        // Frames inside frames are announced by ICoreWebView2Frame7: known at the first frame,
        // before a frame inside it can exist.
        UnheardFrames{"without_nested_frame_events", "ICoreWebView2Frame7",
                      R"([2,"Command "," not allowed by ACL"])",
                      "frame nested document 1 about:blank scripts=2"},
        // No frame can be heard, known before the first document.
        UnheardFrames{"without_frame_events", "ICoreWebView2_4",
                      R"([1,"Command "," not allowed by ACL"])",
                      "WebView.Navigate http://localhost:3000/ scripts=2"},
        // No frame can be heard, known at the first frame: its next document runs with it.
        UnheardFrames{"without_frame_messages", "ICoreWebView2Frame2",
                      R"([1,"Command "," not allowed by ACL"])",
                      "frame app document 2 https://app.vantrope.example/next scripts=2"}),
    [](const testing::TestParamInfo<UnheardFrames>& info) { return info.param.name; });

// ---- Files dragged onto the window -----------------------------------------------------

// The events posted to the page for its listener `handler`, in order; and where each was logged.
std::vector<std::pair<int, std::string>> events_to(const Launch& seen, int handler) {
  const std::string key = "[\"e\"," + std::to_string(handler) + ",";
  std::vector<std::pair<int, std::string>> found;
  for (int i = 0; i < static_cast<int>(seen.log.size()); ++i) {
    const std::string& line = seen.log[static_cast<std::size_t>(i)];
    const auto post = line.find("PostWebMessageAsJson document=");
    const auto at = post == std::string::npos ? post : line.find(key, post);
    if (at != std::string::npos)
      found.emplace_back(i, line.substr(at));
  }
  return found;
}

// Files dragged onto the window are announced to the page by the shell and never reach the engine,
// which would open a dropped file as the page; a drag of anything else is refused.
TEST_F(Scenario, files_dropped_are_the_shells) {
  const std::string page = kFrontEnd;
  const std::string first = "C:\\Shared Files\\notes 1.txt";
  // Not ASCII: the names travel as UTF-16 and reach the page as UTF-8.
  const std::string second =
      "D:\\donn\xc3\xa9"
      "es\\\xe4\xba\x8c.csv";
  const char* const events[] = {"drag-drop://enter", "drag-drop://over", "drag-drop://drop",
                                "drag-drop://leave"};
  std::string script = "wait navigate\n";
  for (int i = 0; i < 4; ++i) {
    script += "message top " + page + " " +
              call(i + 1, "plugin:event|listen",
                   "{\"event\":\"" + std::string(events[i]) +
                       "\",\"handler\":" + std::to_string(101 + i) + "}") +
              "\n";
  }
  script +=
      "wait answer 4\n"
      "drop 120 80\n"
      "drag_cancel 120 80 160 100 " +
      first +
      "\n"
      "drop 300 200 " +
      first + "|" + second +
      "\n"
      "wait log \"drag-drop://drop\"\n"
      "close_window\n";
  const Launch seen = run(script);
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();

  EXPECT_GE(seen.find("Controller.put_AllowExternalDrop 0"), 0) << seen.describe();
  EXPECT_LT(seen.find("Controller.put_AllowExternalDrop 0"), seen.find("WebView.Navigate "));
  // What the drag source was told of each drag: refused, then cancelled, then taken as a copy.
  const auto drags = seen.matching("DoDragDrop ");
  ASSERT_EQ(drags.size(), 3u) << seen.describe();
  EXPECT_NE(drags[0].find(" effect 0"), std::string::npos) << drags[0];
  EXPECT_NE(drags[1].find(" effect 0"), std::string::npos) << drags[1];
  EXPECT_NE(drags[2].find(" effect 1"), std::string::npos) << drags[2];
  EXPECT_EQ(seen.matching("EngineDropTarget."), std::vector<std::string>{});
  EXPECT_EQ(seen.matching("engine took drop"), std::vector<std::string>{});

  const std::string one = "[" + json_string(first) + "]";
  const std::string both = "[" + json_string(first) + "," + json_string(second) + "]";
  const auto entered = events_to(seen, 101);
  const auto moved = events_to(seen, 102);
  const auto dropped = events_to(seen, 103);
  const auto left = events_to(seen, 104);
  ASSERT_EQ(entered.size(), 2u) << seen.describe();
  ASSERT_EQ(moved.size(), 1u) << "only where the files moved\n" << seen.describe();
  ASSERT_EQ(left.size(), 1u) << seen.describe();
  ASSERT_EQ(dropped.size(), 1u) << seen.describe();
  EXPECT_EQ(entered[0].second, R"(["e",101,"drag-drop://enter",{"paths":)" + one +
                                   R"(,"position":{"x":120.0,"y":80.0}}])");
  EXPECT_EQ(moved[0].second, R"(["e",102,"drag-drop://over",{"position":{"x":160.0,"y":100.0}}])");
  EXPECT_EQ(left[0].second, R"(["e",104,"drag-drop://leave",null])");
  EXPECT_EQ(entered[1].second, R"(["e",101,"drag-drop://enter",{"paths":)" + both +
                                   R"(,"position":{"x":300.0,"y":200.0}}])");
  EXPECT_EQ(dropped[0].second, R"(["e",103,"drag-drop://drop",{"paths":)" + both +
                                   R"(,"position":{"x":300.0,"y":200.0}}])");
  // In the order of the drags: the cancelled one moved and left before the dropped one came.
  EXPECT_LT(entered[0].first, moved[0].first);
  EXPECT_LT(moved[0].first, left[0].first);
  EXPECT_LT(left[0].first, entered[1].first);
  EXPECT_LT(entered[1].first, dropped[0].first);
  expect_clean(seen);
}

// ---- New windows --------------------------------------------------------------------

TEST_F(Scenario, new_windows_open_in_the_browser_or_nowhere) {
  expect_browser_ = true;
  const Launch seen =
      run("wait navigate\n"
          "new_window https://example.com/a?b=1\n"
          "new_window HTTPS://EXAMPLE.COM/Upper\n"
          "new_window mailto:someone@example.com\n"
          "sleep 1500\n"
          "close_window\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  EXPECT_EQ(seen.browser,
            (std::vector<std::string>{"https://example.com/a?b=1", "https://example.com/Upper"}));
  EXPECT_EQ(seen.matching("new window refused").size(), 3u) << seen.describe();
  EXPECT_EQ(seen.matching("Environment.CreateCoreWebView2Controller").size(), 1u)
      << "no second web view";
  EXPECT_EQ(seen.err, "");
  expect_clean(seen);
}

// ---- The window ------------------------------------------------------------------------

TEST_F(Scenario, moving_the_window_tells_the_web_view) {
  const Launch seen =
      run("wait navigate\n"
          "move_window 40 30\n"
          "wait log Controller.NotifyParentWindowPositionChanged\n"
          "close_window\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  expect_clean(seen);
}

TEST_F(Scenario, render_process_exit_reloads_the_page) {
  const Launch seen =
      run("wait navigate\n"
          "process_failed 1\n"
          "wait log WebView.Reload\n"
          "wait log document 2\n"
          "close_window\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  expect_clean(seen);
}

TEST_F(Scenario, browser_process_exit_ends_with_a_report) {
  const Launch seen =
      run("wait navigate\n"
          "process_failed 0\n");
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 101u) << seen.describe();
  EXPECT_EQ(
      lines_of(seen.err),
      std::vector<std::string>{"the WebView2 browser process ended; the window can't be shown"});
  expect_clean(seen);
}

// ---- A second launch hands its sign-in link over ----------------------------------------

std::optional<DWORD> launch_second(const std::string& link) {
  Child second;
  if (!second
           .start(fs::path(VANTROPE_STANDIN_PROGRAM).make_preferred(),
                  L" \"" + std::wstring(link.begin(), link.end()) + L"\"")
           .empty())
    return std::nullopt;
  std::string out;
  std::string err;
  for (int i = 0; i < 600; ++i) {
    second.drain(out, err);
    if (second.ended(kPollMs))
      return second.exit_code();
  }
  return std::nullopt;
}

constexpr char kFinish[] = "https://app.vantrope.example/auth/desktop/finish?ticket=abc";

TEST_F(Scenario, second_launch_hands_over_the_sign_in_link) {
  std::optional<DWORD> second;
  const Launch seen =
      run("wait navigate 2\n"
          "close_window\n",
          L"ok", [&](Child&, Launch& seen) {
            ASSERT_TRUE(wait_for_log("WebView.Navigate", seen)) << seen.describe();
            second = launch_second("vantrope://auth?ticket=abc");
          });
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  EXPECT_EQ(second, std::optional<DWORD>(0));
  // The further launch handed over before it loaded the engine.
  EXPECT_EQ(seen.matching("loaded into process").size(), 1u) << seen.describe();
  // The second-launch handler and the sign-in link's event each go to the finishing page.
  const auto navigations = seen.matching("WebView.Navigate ");
  ASSERT_GE(navigations.size(), 2u) << seen.describe();
  EXPECT_EQ(navigations[0], std::string("WebView.Navigate ") + kFrontEnd + " scripts=1");
  for (std::size_t i = 1; i < navigations.size(); ++i)
    EXPECT_EQ(navigations[i], std::string("WebView.Navigate ") + kFinish + " scripts=1");
  EXPECT_GT(seen.find("Controller.MoveFocus", seen.find(kFinish)), 0) << "focus asked for";
  expect_clean(seen);
}

TEST_F(Scenario, sign_in_link_handed_over_during_creation) {
  const fs::path go = folder_.path() / "go";
  std::optional<DWORD> second;
  const Launch seen =
      run("environment manual\n"
          "wait file " +
              vantrope_test::utf8(go) +
              "\n"
              "release_environment\n"
              "wait navigate 2\n"
              "close_window\n",
          L"ok", [&](Child&, Launch& seen) {
            ASSERT_TRUE(wait_for_log("environment creation waits", seen)) << seen.describe();
            second = launch_second("vantrope://auth?ticket=abc");
            std::ofstream(go) << "go";
          });
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  EXPECT_EQ(second, std::optional<DWORD>(0));
  EXPECT_EQ(seen.matching("loaded into process").size(), 1u) << seen.describe();
  // The start address first, as when the link comes once the window is made.
  const auto navigations = seen.matching("WebView.Navigate ");
  ASSERT_GE(navigations.size(), 2u) << seen.describe();
  EXPECT_EQ(navigations[0], std::string("WebView.Navigate ") + kFrontEnd + " scripts=1");
  for (std::size_t i = 1; i < navigations.size(); ++i)
    EXPECT_EQ(navigations[i], std::string("WebView.Navigate ") + kFinish + " scripts=1");
  expect_clean(seen);
}

// ---- Page listeners belong to the document that made them -------------------------------

constexpr char kLink[] = "vantrope://auth?ticket=abc";

struct ListenerCase {
  const char* name;
  const char* change;  // steps between listening and the hand-over
  bool top_hears;      // the top document's listener (handler 7) gets the hand-over's event
  bool frame_hears;    // the frame's (handler 8)
};

class ListenersPerDocument : public Scenario, public testing::WithParamInterface<ListenerCase> {};

// The top document and a frame of it listen to the sign-in link's event; a further launch hands a
// link over once the step under test has replaced (or kept) their documents. The hand-over's own
// navigation then replaces the top document: in the case without a change a second hand-over
// follows it, and reaches nobody.
TEST_P(ListenersPerDocument, hear_events_only_while_their_document_is_shown) {
  const ListenerCase& c = GetParam();
  const std::string page = kFrontEnd;
  const std::string frame_page = page + "frame";
  const bool again = std::string(c.change).empty();
  auto listen = [](int id, int handler) {
    return call(id, "plugin:event|listen",
                "{\"event\":\"deep-link://new-url\",\"handler\":" + std::to_string(handler) + "}");
  };
  const fs::path go = folder_.path() / "go";
  const std::string script = "wait navigate\nframe f " + frame_page + "\nmessage top " + page +
                             " " + listen(1, 7) + "\nmessage f " + frame_page + " " + listen(2, 8) +
                             "\nwait answer 2\n" + c.change +
                             "mark handing over\nwait navigate 2\nwait file " +
                             vantrope_test::utf8(go) + "\nclose_window\n";
  std::vector<std::optional<DWORD>> handed;
  const Launch seen = run(script, L"ok", [&](Child&, Launch& seen) {
    ASSERT_TRUE(wait_for_log("step mark", seen)) << seen.describe();
    handed.push_back(launch_second(kLink));
    if (again) {
      ASSERT_TRUE(wait_for_log(std::string("document 2 ") + kFinish, seen)) << seen.describe();
      handed.push_back(launch_second(kLink));
    }
    std::ofstream(go) << "go";
  });
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  for (const auto& exit : handed)
    EXPECT_EQ(exit, std::optional<DWORD>(0));
  EXPECT_EQ(answer_to(seen, 1).rfind(R"(["r",1,true,)", 0), 0u) << seen.describe();
  EXPECT_EQ(answer_to(seen, 2).rfind(R"(["r",2,true,)", 0), 0u) << seen.describe();

  const std::string payload = R"("deep-link://new-url",["vantrope://auth?ticket=abc"]])";
  const struct {
    int handler;
    bool hears;
    const char* where;  // the document that listened, as the stand-in logs a post to it
  } listeners[] = {{7, c.top_hears, "WebView.PostWebMessageAsJson document=1 "},
                   {8, c.frame_hears, "Frame.PostWebMessageAsJson document=1 "}};
  for (const auto& l : listeners) {
    const auto posted = events_to(seen, l.handler);
    if (!l.hears) {
      EXPECT_EQ(posted.size(), 0u) << "handler " << l.handler << "\n" << seen.describe();
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << "handler " << l.handler << "\n" << seen.describe();
    EXPECT_EQ(posted[0].second, "[\"e\"," + std::to_string(l.handler) + "," + payload);
    EXPECT_EQ(seen.log[static_cast<std::size_t>(posted[0].first)].rfind(l.where, 0), 0u)
        << seen.log[static_cast<std::size_t>(posted[0].first)];
  }
  expect_clean(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Program, ListenersPerDocument,
    testing::Values(
        ListenerCase{"shown", "", true, true},
        ListenerCase{"top_same_origin", "document http://localhost:3000/\n", false, false},
        ListenerCase{"top_other_origin", "document https://other.example/\n", false, false},
        ListenerCase{"frame_navigated", "frame_navigate f http://localhost:3000/frame\n", true,
                     false},
        ListenerCase{"frame_destroyed", "frame_destroy f\n", true, false}),
    [](const testing::TestParamInfo<ListenerCase>& info) { return info.param.name; });

// ---- Downloads --------------------------------------------------------------------------

// The visible dialog of the process with that id, or null.
HWND dialog_of(DWORD process_id) {
  struct Search {
    DWORD process_id;
    HWND found;
  } search{process_id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 64);
        if (owner != search.process_id || std::wstring(class_name) != L"#32770" ||
            !IsWindowVisible(window))
          return TRUE;
        search.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The first edit box of the dialog: where a file dialog takes the file's name.
HWND name_box_of(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 64);
        if (std::wstring(class_name) != L"Edit" || !IsWindowVisible(window))
          return TRUE;
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

struct DownloadCase {
  const char* steps;    // what leads to the download of `address`
  const char* address;  // unique to the case
  const char* refusal;  // the reason on standard error; empty: the user is asked
};

// Every download the engine announces is judged by who asked for it: only the allowed top-level
// page's, asked for by the user, is offered to the user, through the save dialog; the engine saves
// nothing by itself, and each refusal is one line on standard error.
TEST_F(Scenario, downloads_only_the_pages_own_through_the_save_dialog) {
  const DownloadCase cases[] = {
      {"frame f http://localhost:3000/frame\ndownload f https://files.example/frame.zip user\n",
       "https://files.example/frame.zip", "asked for by a frame, not by the window's page"},
      {"download top https://files.example/no-gesture.zip\n",
       "https://files.example/no-gesture.zip", "not asked for by the user's click or key press"},
      {"download none https://files.example/attribute.zip\n", "https://files.example/attribute.zip",
       "the engine does not say which document asked for it"},
      {"document https://other.example/\ndownload top https://files.example/other.zip user\n"
       "document http://localhost:3000/\n",
       "https://files.example/other.zip",
       "the window's page https://other.example/ may not offer downloads"},
      {"download top https://files.example/wanted.zip user\n", "https://files.example/wanted.zip",
       ""},
  };
  const fs::path proposed = folder_.path() / "Downloads";
  const fs::path chosen = folder_.path() / "chosen.zip";
  fs::create_directories(proposed);
  ASSERT_EQ(vantrope_test::utf8(proposed).find(' '), std::string::npos);
  std::string script = "downloads " + vantrope_test::utf8(proposed) + "\nwait navigate\n";
  for (const auto& c : cases)
    script += c.steps;
  // The dialog's answer completes the deferral, in either case.
  script += "wait log Deferral.Complete\nclose_window\n";

  bool dialog_shown = false;
  const Launch seen = run(script, L"ok", [&](Child& child, Launch& seen) {
    ASSERT_TRUE(wait_for_log("download deferred", seen)) << seen.describe();
    HWND dialog = nullptr;
    for (int i = 0; i < 600 && dialog == nullptr; ++i) {
      dialog = dialog_of(child.id());
      if (dialog == nullptr)
        Sleep(kPollMs);
    }
    dialog_shown = dialog != nullptr;
    if (HWND box = dialog ? name_box_of(dialog) : nullptr) {
      SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.wstring().c_str()));
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }
  });
  ASSERT_TRUE(seen.exit_code) << seen.describe();
  EXPECT_EQ(*seen.exit_code, 0u) << seen.describe();
  EXPECT_TRUE(dialog_shown) << "no save dialog\n" << seen.describe();

  std::vector<std::string> refusals;
  for (const auto& c : cases) {
    const bool refused = !std::string(c.refusal).empty();
    if (refused)
      refusals.push_back(std::string("refused the download of ") + c.address + ": " + c.refusal);
    EXPECT_EQ(seen.find(std::string("download cancelled ") + c.address) >= 0, refused)
        << c.address << "\n"
        << seen.describe();
    EXPECT_EQ(seen.find(std::string("download deferred ") + c.address) >= 0, !refused) << c.address;
  }
  EXPECT_EQ(lines_of(seen.err), refusals);
  EXPECT_EQ(seen.matching("DownloadStartingEventArgs.put_Cancel 1").size(), refusals.size());
  // The engine's own download UI is hidden for each of them.
  EXPECT_EQ(seen.matching("DownloadStartingEventArgs.put_Handled 1").size(), std::size(cases));
  EXPECT_EQ(seen.matching("DownloadStartingEventArgs.GetDeferral").size(), 1u);
  EXPECT_EQ(seen.matching("download saved to"),
            std::vector<std::string>{"download saved to " + vantrope_test::utf8(chosen)})
      << seen.describe();
  EXPECT_EQ(read_file(chosen), "downloaded https://files.example/wanted.zip");
  EXPECT_TRUE(fs::is_empty(proposed)) << "the engine saved a download by itself";
  expect_clean(seen);
}

}  // namespace
