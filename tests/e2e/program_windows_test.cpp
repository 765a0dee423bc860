// vantrope.exe started for a user without a WebView2 runtime (wine never has one): it must show the
// missing-runtime dialog, and only once that is closed report the setup failure on standard error
// and end with status 101. The program is launched once; each test checks one side of that run.
// While its dialog is open the program is the running instance, so a second launch made then must
// hand itself over and end at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/child_process_windows.hpp"
#include "program_exe.hpp"
#include "shell/win32/webview2_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantrope_test::Child;

// Wine draws its first window of a run slowly on a busy machine; the bounds only stop a broken
// program from holding the test forever.
constexpr auto kDialogBound = std::chrono::seconds(60);
constexpr auto kExitBound = std::chrono::seconds(30);
constexpr auto kOutputBound = std::chrono::seconds(5);
constexpr DWORD kPollMs = 50;

// The control of a message box that holds its text.
constexpr int kMessageTextId = 0xFFFF;

constexpr char kSetupFailure[] =
    "Failed to setup app: error encountered during setup hook: no WebView2 runtime is available "
    "to this user";

struct TopWindow {
  HWND window;
  std::wstring class_name;
  std::wstring title;
  bool visible;
};

std::vector<TopWindow> top_windows_of(DWORD process_id) {
  struct Search {
    DWORD process_id;
    std::vector<TopWindow> found;
  } search{process_id, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search.process_id)
          return TRUE;
        wchar_t class_name[256] = {};
        GetClassNameW(window, class_name, 256);
        std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        title.resize(static_cast<std::size_t>(
            GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
        search.found.push_back({window, class_name, title, IsWindowVisible(window) != FALSE});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring control_text(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr)
    return L"<no control " + std::to_wstring(id) + L">";
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// What the program did in the one launch.
struct Observed {
  std::string start_error;  // empty when it started
  std::optional<std::wstring> dialog_text;
  std::string err_while_dialog_open;
  // Visible top-level windows of the program other than the dialog, seen at any poll.
  std::vector<std::wstring> other_windows;
  std::optional<DWORD> exit_code;  // none when it did not end within the bound
  std::string out;
  std::string err;
  // A second launch with a sign-in link, made while the dialog was open.
  std::string second_start_error;
  std::optional<DWORD> second_exit_code;
  std::string second_err;
  bool second_showed_dialog = false;
};

void note_other_windows(const std::vector<TopWindow>& windows, HWND dialog, Observed& seen) {
  for (const auto& window : windows) {
    if (window.window == dialog || !window.visible)
      continue;
    const std::wstring entry = window.class_name + L" \"" + window.title + L"\"";
    if (std::find(seen.other_windows.begin(), seen.other_windows.end(), entry) ==
        seen.other_windows.end())
      seen.other_windows.push_back(entry);
  }
}

HWND find_error_dialog(const std::vector<TopWindow>& windows) {
  for (const auto& window : windows) {
    // Visible only once its text is in place.
    if (window.class_name == L"#32770" && window.title == L"Error" && window.visible)
      return window.window;
  }
  return nullptr;
}

// Launches the program again, as a sign-in link would, while the first launch holds the instance.
void launch_second(const std::filesystem::path& program, Observed& seen) {
  Child second;
  seen.second_start_error = second.start(program, L" \"vantrope://auth?ticket=second-launch\"");
  if (!seen.second_start_error.empty())
    return;
  Observed second_seen;
  const auto deadline = Clock::now() + kExitBound;
  while (Clock::now() < deadline) {
    second.drain(second_seen.out, second_seen.err);
    seen.second_showed_dialog =
        seen.second_showed_dialog || find_error_dialog(top_windows_of(second.id()));
    if (second.ended(kPollMs)) {
      seen.second_exit_code = second.exit_code();
      break;
    }
  }
  const auto output_deadline = Clock::now() + kOutputBound;
  while (seen.second_exit_code && !second.drain(second_seen.out, second_seen.err) &&
         Clock::now() < output_deadline)
    Sleep(kPollMs);
  seen.second_err = second_seen.err;
}

Observed launch(const std::filesystem::path& program) {
  Observed seen;
  Child child;
  seen.start_error = child.start(program);
  if (!seen.start_error.empty())
    return seen;

  HWND dialog = nullptr;
  const auto dialog_deadline = Clock::now() + kDialogBound;
  while (Clock::now() < dialog_deadline) {
    child.drain(seen.out, seen.err);
    // One listing for both questions: the dialog may become visible between two listings, and
    // must not then count as another window.
    const auto windows = top_windows_of(child.id());
    dialog = find_error_dialog(windows);
    note_other_windows(windows, dialog, seen);
    if (dialog != nullptr || child.ended(kPollMs))
      break;
  }

  if (dialog != nullptr) {
    seen.dialog_text = control_text(dialog, kMessageTextId);
    child.drain(seen.out, seen.err);
    seen.err_while_dialog_open = seen.err;
    launch_second(program, seen);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  } else if (!child.ended(0)) {
    return seen;  // neither a dialog nor an end: nothing more to wait for
  }

  const auto exit_deadline = Clock::now() + kExitBound;
  while (Clock::now() < exit_deadline) {
    child.drain(seen.out, seen.err);
    note_other_windows(top_windows_of(child.id()), dialog, seen);
    if (child.ended(kPollMs)) {
      seen.exit_code = child.exit_code();
      break;
    }
  }
  if (seen.exit_code) {
    const auto output_deadline = Clock::now() + kOutputBound;
    while (!child.drain(seen.out, seen.err) && Clock::now() < output_deadline)
      Sleep(kPollMs);
  }
  return seen;
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

class ProgramWithoutWebView2 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const vantrope::shell::win32::WebView2Loader* loader =
        vantrope::shell::win32::webview2_loader(nullptr);
    if (loader != nullptr && vantrope::shell::win32::webview2_runtime_version(*loader))
      return;
    auto program = std::filesystem::path(VANTROPE_PROGRAM_EXE).make_preferred();
    seen_ = new Observed(launch(program));
  }
  static void TearDownTestSuite() {
    delete seen_;
    seen_ = nullptr;
  }

  void SetUp() override {
    if (seen_ == nullptr)
      GTEST_SKIP() << "a WebView2 runtime is installed here: the program would open its window";
    ASSERT_EQ(seen_->start_error, "");
  }

  static const Observed& seen() { return *seen_; }

 private:
  static inline Observed* seen_ = nullptr;
};

TEST_F(ProgramWithoutWebView2, ShowsTheErrorDialogWithTheDownloadAddress) {
  ASSERT_TRUE(seen().dialog_text.has_value())
      << "no dialog titled \"Error\"; exit code "
      << (seen().exit_code ? std::to_string(*seen().exit_code) : "none")
      << ", stderr: " << seen().err;
  EXPECT_EQ(*seen().dialog_text,
            vantrope::shell::win32::missing_runtime_text(VANTROPE_WEBVIEW2_DOWNLOAD_URL));
}

TEST_F(ProgramWithoutWebView2, ReportsTheSetupFailureOnStandardErrorOnceTheDialogIsClosed) {
  EXPECT_EQ(first_line(seen().err), kSetupFailure) << "stderr: " << seen().err;
  EXPECT_EQ(seen().out, "");
  if (seen().dialog_text) {
    EXPECT_EQ(seen().err_while_dialog_open, "") << "reported while the dialog was still open";
  }
}

TEST_F(ProgramWithoutWebView2, EndsWithTheFatalStatus) {
  ASSERT_TRUE(seen().exit_code.has_value()) << "still running after the dialog was closed";
  EXPECT_EQ(*seen().exit_code, 101u) << "stderr: " << seen().err;
}

TEST_F(ProgramWithoutWebView2, ASecondLaunchHandsItselfOverAndEndsWithStatusZero) {
  ASSERT_TRUE(seen().dialog_text.has_value()) << "the first launch never held the instance";
  ASSERT_EQ(seen().second_start_error, "");
  ASSERT_TRUE(seen().second_exit_code.has_value()) << "the second launch did not end";
  EXPECT_EQ(*seen().second_exit_code, 0u) << "stderr: " << seen().second_err;
  EXPECT_EQ(seen().second_err, "");
  EXPECT_FALSE(seen().second_showed_dialog);
}

TEST_F(ProgramWithoutWebView2, ShowsNoWindowButTheDialog) {
  EXPECT_EQ(seen().other_windows, std::vector<std::wstring>{});
}

}  // namespace
