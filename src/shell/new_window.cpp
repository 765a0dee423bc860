#include "shell/new_window.hpp"

#include <cstdio>

#include "url/url.hpp"

namespace vantrope::shell::detail {
namespace {

std::optional<std::string> origin_of(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed)
    return std::nullopt;
  std::string origin = parsed->origin();
  if (origin == "null")
    return std::nullopt;
  return origin;
}

// The top-level page asked: the requester is of the page's own origin. A frame of that origin
// counts as the page, since it can reach the page's own window.open anyway.
bool asked_by_the_page(const NewWindowRequest& request) {
  auto requester = origin_of(request.requester);
  auto page = origin_of(request.page.page_url);
  return requester && page && *requester == *page;
}

}  // namespace

std::optional<std::string> new_window_refusal(const NewWindowRequest& request,
                                              const NewWindowGuard& guard, UserPresses& presses) {
  if (asked_by_the_page(request) && guard && guard(request.page))
    return std::nullopt;
  if (!request.user_gesture)
    return "not asked for by the user's click or key press";
  if (!presses.take())
    return "no click or key press of the user left to answer it";
  return std::nullopt;
}

std::string new_window_refusal_line(const NewWindowRequest& request, const std::string& reason) {
  // The address may carry a sign-in or a secret in its user part, path or query: the line names
  // only where it leads.
  auto parsed = url::parse(request.address);
  std::string where = "an address that is not a URL";
  if (parsed) {
    const std::string origin = parsed->origin();
    where = origin != "null" ? origin + "/..." : parsed->scheme + ":...";
  }
  std::string line = "refused a new window for " + where + ": " + reason;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return line;
}

bool admit_new_window(const NewWindowRequest& request, const NewWindowGuard& guard,
                      UserPresses& presses) {
  auto reason = new_window_refusal(request, guard, presses);
  if (!reason)
    return true;
  std::fprintf(stderr, "%s\n", new_window_refusal_line(request, *reason).c_str());
  return false;
}

}  // namespace vantrope::shell::detail
