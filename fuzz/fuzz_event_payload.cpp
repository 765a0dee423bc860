// The payload of the deep-link event, any bytes: the finishing address is the
// one of the first sign-in link of a JSON array of absolute URL strings, and
// nothing for anything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/sign_in.hpp"
#include "lib/sign_in_handoff.hpp"
#include "url/url.hpp"

namespace {

std::optional<vantrope::url::Url> expected_finish(std::string_view payload) {
  const auto list = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array())
    return std::nullopt;
  std::optional<vantrope::url::Url> first;
  for (const auto& item : list) {
    if (!item.is_string())
      return std::nullopt;
    const auto link = vantrope::url::parse(item.get_ref<const std::string&>());
    if (!link)
      return std::nullopt;  // one bad entry spoils the whole payload
    if (!first)
      first = vantrope::sign_in_finish_url(*link);
  }
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto finish = vantrope::finish_url_from_payload(payload);
  const auto expected = expected_finish(payload);
  if (finish.has_value() != expected.has_value() || (finish && !(*finish == *expected))) {
    std::fprintf(stderr, "payload gives %s, expected %s\n  payload: %.*s\n",
                 finish ? finish->href().c_str() : "nothing",
                 expected ? expected->href().c_str() : "nothing", static_cast<int>(size),
                 payload.data());
    std::abort();
  }
  if (finish && finish->pathname() != vantrope::kSignInFinishPath) {
    std::fprintf(stderr, "finishing address has another path: %s\n", finish->href().c_str());
    std::abort();
  }
  return 0;
}
