// The one rule both backends judge downloads by: the window's own top-level page, the user's
// gesture, and a page the application lets offer downloads; anything else is refused with a reason.

#include <gtest/gtest.h>

#include <string>

#include "shell/download.hpp"

namespace {

using vantrope::shell::DownloadFrame;
using vantrope::shell::DownloadRequest;
using vantrope::shell::detail::download_refusal;
using vantrope::shell::detail::download_refusal_line;

constexpr const char* kAllowed = "https://app.example/repo";

bool allowed_page(const vantrope::shell::CallSource& page) {
  return page.window_label == "main" && page.page_url == kAllowed;
}

TEST(DownloadPolicy, OnlyTheAllowedTopPageWithAGestureIsAsked) {
  struct Case {
    const char* name;
    DownloadFrame frame;
    bool gesture;
    const char* window;
    const char* page;
    bool has_guard;
    const char* refusal;  // null: the user is asked
  };
  const Case cases[] = {
      {"asked", DownloadFrame::Top, true, "main", kAllowed, true, nullptr},
      {"frame", DownloadFrame::Frame, true, "main", kAllowed, true,
       "asked for by a frame, not by the window's page"},
      {"unknown frame", DownloadFrame::Unknown, true, "main", kAllowed, true,
       "the engine does not say which document asked for it"},
      {"no gesture", DownloadFrame::Top, false, "main", kAllowed, true,
       "not asked for by the user's click or key press"},
      {"other page", DownloadFrame::Top, true, "main", "https://evil.example/", true,
       "the window's page https://evil.example/ may not offer downloads"},
      {"other window", DownloadFrame::Top, true, "other", kAllowed, true,
       "the window's page https://app.example/repo may not offer downloads"},
      {"no page", DownloadFrame::Top, true, "main", "", true,
       "the engine does not say which page the window showed"},
      {"no guard", DownloadFrame::Top, true, "main", kAllowed, false,
       "the window's page https://app.example/repo may not offer downloads"},
      // Every condition fails: the frame is named first.
      {"all wrong", DownloadFrame::Frame, false, "other", "https://evil.example/", true,
       "asked for by a frame, not by the window's page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRequest request{
        "https://app.example/file.txt", {c.window, c.window, c.page}, c.frame, c.gesture};
    auto refusal =
        download_refusal(request, c.has_guard ? allowed_page : vantrope::shell::DownloadGuard());
    if (c.refusal) {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(*refusal, c.refusal);
    } else {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    }
  }
}

TEST(DownloadPolicy, TheRefusalIsOneLineNamingTheAddress) {
  DownloadRequest request{"http://evil.example/x.desktop", {}, DownloadFrame::Frame, false};
  EXPECT_EQ(download_refusal_line(request, "asked for by a frame, not by the window's page"),
            "refused the download of http://evil.example/x.desktop: asked for by a frame, not by "
            "the window's page");

  // A long address is cut, and nothing the engine reported can break the line.
  request.address = "data:text/plain," + std::string(5000, 'a');
  request.page.page_url = "https://evil.example/\n\rforged";
  const std::string line =
      download_refusal_line(request, *download_refusal(request, vantrope::shell::DownloadGuard()));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_LT(line.size(), 400u);
  EXPECT_TRUE(line.starts_with("refused the download of data:text/plain,aaa")) << line;
}

}  // namespace
