// The sign-in finishing address for any link: a result is always on the web
// application's origin at the finishing path with exactly one "ticket" pair,
// the link's first ticket; no other part of the link gets through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/config.hpp"
#include "lib/sign_in.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& link,
                       const vantrope::url::Url* finish) {
  std::fprintf(stderr, "%s\n  link:   %s\n  finish: %s\n", what, link.c_str(),
               finish ? finish->href().c_str() : "(none)");
  std::abort();
}

// The first "ticket" value of the link's query, read here without the code
// under test.
std::optional<std::string> first_ticket(const vantrope::url::Url& link) {
  for (auto& [name, value] : vantrope::url::form_urlencoded_parse(link.query.value_or("")))
    if (name == "ticket")
      return value;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static const vantrope::url::Url origin = vantrope::web_app_origin();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Half the inputs get the link's own head, so most of the effort goes
  // into queries that reach the ticket rules.
  if (data[0] & 1)
    text.insert(0, "vantrope://auth?");
  const auto link = vantrope::url::parse(text);
  if (!link)
    return 0;
  const auto finish = vantrope::sign_in_finish_url(*link);
  const auto ticket = first_ticket(*link);
  const bool is_sign_in_link = link->scheme == "vantrope" && link->host == "auth" && ticket;
  if (finish.has_value() != is_sign_in_link) {
    fail(finish ? "finished a link that is not a sign-in link" : "refused a sign-in link", text,
         finish ? &*finish : nullptr);
  }
  if (!finish)
    return 0;
  if (finish->origin() != origin.origin() || finish->username != "" || finish->password != "")
    fail("finishing address left the web origin", text, &*finish);
  if (finish->pathname() != vantrope::kSignInFinishPath || finish->fragment)
    fail("finishing address has another path or a fragment", text, &*finish);
  const auto pairs = vantrope::url::form_urlencoded_parse(finish->query.value_or(""));
  if (pairs.size() != 1 || pairs[0].first != "ticket" || pairs[0].second != *ticket)
    fail("finishing address does not carry exactly the link's first ticket", text, &*finish);
  // The address goes to the window as text: it must read back as itself.
  const auto again = vantrope::url::parse(finish->href());
  if (!again || !(*again == *finish))
    fail("finishing address does not survive serialization", text, &*finish);
  return 0;
}
