#include "lib/sign_in.hpp"

#include <string>
#include <vector>

#include "lib/config.hpp"
#include "url/form_urlencoded.hpp"

namespace vantrope {

std::optional<url::Url> sign_in_finish_url(const url::Url& link) {
  return sign_in_finish_url(link, web_app_origin());
}

std::optional<url::Url> sign_in_finish_url(const url::Url& link, const url::Url& web_origin) {
  // "vantrope" is not a special scheme, so the host keeps the case it was
  // written in and is compared byte for byte.
  if (link.scheme != kSignInScheme)
    return std::nullopt;
  if (!link.host || *link.host != kSignInHost)
    return std::nullopt;

  const std::vector<url::NameValue> pairs = url::form_urlencoded_parse(link.query.value_or(""));
  const url::NameValue* ticket = nullptr;
  for (const auto& pair : pairs) {
    if (pair.first == "ticket") {
      ticket = &pair;
      break;
    }
  }
  if (!ticket)
    return std::nullopt;

  // The origin's root path is replaced whole; nothing of the link but the ticket is carried over.
  std::optional<url::Url> finish = url::parse(kSignInFinishPath, &web_origin);
  if (!finish)
    return std::nullopt;
  std::string query = "ticket=";
  url::form_urlencoded_encode_append(query, ticket->second);
  finish->query = std::move(query);
  finish->fragment.reset();
  return finish;
}

}  // namespace vantrope
