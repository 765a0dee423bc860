#pragma once

#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace vantrope {

// The sign-in link scheme and host: vantrope://auth?ticket=...
inline constexpr std::string_view kSignInScheme = "vantrope";
inline constexpr std::string_view kSignInHost = "auth";
inline constexpr std::string_view kSignInFinishPath = "/auth/desktop/finish";

// The web application's sign-in finishing page for a sign-in link, carrying
// the link's first "ticket" (which may be empty); nothing for any other URL.
std::optional<url::Url> sign_in_finish_url(const url::Url& link);

// The same, against a given web application origin ("https://host/"); the
// one above uses the compiled-in origin.
std::optional<url::Url> sign_in_finish_url(const url::Url& link, const url::Url& web_origin);

}  // namespace vantrope
