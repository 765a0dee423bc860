// Sign-in links reaching the running instance: which argument or event URL
// wins, and what is asked of window "main".

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "lib/sign_in_handoff.hpp"

namespace {

// The finishing address for a ticket already in its encoded form.
std::string finish(const std::string& encoded_ticket) {
  // The ticket is appended as it stands, so callers must pass the encoded form, such as "a%7Eb+c"
  // for a link that carried "a~b+c". The host comes from the compiled settings because the
  // functions under test take no origin.
  return "https://" + vantrope::compiled_build_settings().web_host +
         "/auth/desktop/finish?ticket=" + encoded_ticket;
}

// Turns the result into text, so that one comparison covers both the address and the case of no
// link, and a mismatch prints readably.
std::optional<std::string> href(const std::optional<vantrope::url::Url>& u) {
  return u ? std::optional<std::string>(u->href()) : std::nullopt;
}

const std::string kProgram = "/usr/bin/vantrope";

}  // namespace

TEST(SecondLaunch, FirstArgumentThatIsASignInLinkWins) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // In the case with skipped links, each earlier argument fails for its own reason: not a URL,
  // wrong scheme, wrong host, no ticket. The scan goes on to "late". In the last case "a~b+c"
  // decodes to "a~b c" and is encoded again as "a%7Eb+c", while the path, the other parameter and
  // the fragment are dropped.
  const Case cases[] = {
      {"no arguments at all", {}, std::nullopt},
      {"program path only", {kProgram}, std::nullopt},
      {"the link alone", {kProgram, "vantrope://auth?ticket=abc"}, finish("abc")},
      {"the link among others",
       {kProgram, "--verbose", "vantrope://auth?ticket=abc"},
       finish("abc")},
      {"the program path is looked at too",
       {"vantrope://auth?ticket=first", "vantrope://auth?ticket=second"},
       finish("first")},
      {"non-links and foreign links are skipped",
       {kProgram, "not a url", "relative/auth?ticket=r", "https://auth/?ticket=h",
        "vantrope://login?ticket=l", "vantrope://auth?other=1", "vantrope://auth?ticket=late"},
       finish("late")},
      {"upper-case scheme", {kProgram, "VANTROPE://auth?ticket=up"}, finish("up")},
      {"upper-case host", {kProgram, "vantrope://AUTH?ticket=x"}, std::nullopt},
      {"no host", {kProgram, "vantrope:auth?ticket=x"}, std::nullopt},
      {"ticket re-encoded", {kProgram, "vantrope://auth/p?x=1&ticket=a~b+c#f"}, finish("a%7Eb+c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(href(vantrope::finish_url_from_args(c.args)), c.expected);
  }
}

TEST(NewUrlEvent, OnlyAJsonArrayOfAbsoluteUrlsIsReadAndItsFirstSignInLinkWins) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https address, then a sign-in link",
       R"(["https://example.com/","vantrope://auth?ticket=t"])", finish("t")},
      {"first of two sign-in links", R"(["vantrope://auth?ticket=a","vantrope://auth?ticket=b"])",
       finish("a")},
      {"white space around", " \n[\"vantrope://auth?ticket=t\"]\t\n", finish("t")},
      {"not JSON", "vantrope://auth?ticket=t", std::nullopt},
      {"not an array", R"({"url":"vantrope://auth?ticket=t"})", std::nullopt},
      {"a string, not an array", R"("vantrope://auth?ticket=t")", std::nullopt},
      {"an element that is not a string", R"(["vantrope://auth?ticket=t",5])", std::nullopt},
      {"an element that is not an absolute URL", R"(["vantrope://auth?ticket=t","a/b"])",
       std::nullopt},
      {"trailing garbage", R"(["vantrope://auth?ticket=t"]x)", std::nullopt},
      {"a second value after the array", R"(["vantrope://auth?ticket=t"][])", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"no sign-in link", R"(["https://example.com/","vantrope://login?ticket=t"])", std::nullopt},
      {"empty payload", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(href(vantrope::finish_url_from_payload(c.payload)), c.expected);
  }
}

// Stands in for window "main" and records what is asked of it.
struct FakeWindow {
  std::vector<std::string> navigations;
  int focus_requests = 0;
  // What the fake answers to a navigation; empty means it succeeded. A test sets it before the
  // call.
  std::optional<std::string> navigate_error;
  std::optional<std::string> focus_error;

  // The callbacks keep a pointer to this object, so it must outlive the handle and must not be
  // moved meanwhile. The first navigates and the second asks for focus.
  vantrope::SignInWindow handle() {
    return {[this](const vantrope::url::Url& u) {
              navigations.push_back(u.href());
              return navigate_error;
            },
            [this] {
              ++focus_requests;
              return focus_error;
            }};
  }
};

TEST(OpenSignInResult, NavigatesThenAsksForFocus) {
  auto target = vantrope::finish_url_from_args({kProgram, "vantrope://auth?ticket=abc"});
  ASSERT_TRUE(target);
  FakeWindow window;
  window.focus_error = "no focus for you";  // ignored
  testing::internal::CaptureStderr();
  vantrope::finish_sign_in(window.handle(), *target);
  // The same target is opened a second time on purpose: a repeated link must navigate and ask for
  // focus again, not be dropped as a duplicate.
  vantrope::finish_sign_in(window.handle(), *target);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(window.navigations, (std::vector<std::string>{finish("abc"), finish("abc")}));
  EXPECT_EQ(window.focus_requests, 2);

  testing::internal::CaptureStderr();
  // Nothing was opened here, yet this is not treated as an error, so standard error must stay
  // empty.
  vantrope::finish_sign_in(std::nullopt, *target);  // no window "main": silent
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OpenSignInResult, FailedNavigationIsReportedWithoutTheTicketAndFocusIsStillAsked) {
  // The ticket decodes to "s3cr3t x" and is encoded again as "s3cr3t+x". That second form is the
  // one in the address, and so the one an engine's message could repeat.
  auto target = vantrope::finish_url_from_args({kProgram, "vantrope://auth?ticket=s3cr3t%20x"});
  ASSERT_TRUE(target);
  const std::string address = target->href();
  // The address without its query, which is as much of it as the error line may show.
  const std::string bare =
      "https://" + vantrope::compiled_build_settings().web_host + "/auth/desktop/finish";
  struct Case {
    std::string engine_error;
    std::string line;
  };
  // A plain message passes through unchanged. A message quoting the full address keeps it only up
  // to the query. Where the query stands alone it is cut out and the newline becomes a space,
  // which leaves the two spaces in "bad query  second line".
  const Case cases[] = {
      {"window closed", "couldn't open the sign-in result: window closed\n"},
      {"cannot load " + address + ": refused",
       "couldn't open the sign-in result: cannot load " + bare + ": refused\n"},
      {"bad query ticket=s3cr3t+x\nsecond line",
       "couldn't open the sign-in result: bad query  second line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_error);
    FakeWindow window;
    window.navigate_error = c.engine_error;
    testing::internal::CaptureStderr();
    vantrope::finish_sign_in(window.handle(), *target);
    std::string err = testing::internal::GetCapturedStderr();
    // The whole text is compared, so the report must be one line with a single newline at its end.
    EXPECT_EQ(err, c.line);
    // Looks for the ticket on its own, so the check still holds if the wording of the line is
    // changed.
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(window.navigations.size(), 1u);
    // The failed navigation must not end the call early; focus is still requested once.
    EXPECT_EQ(window.focus_requests, 1);
  }
}
