#include "shell/opener.hpp"

#include <memory>

namespace vantrope::shell {
namespace {

using nlohmann::json;

void answer(Invoke& call, const std::optional<std::string>& error) {
  if (error)
    call.responder.reject(json(*error).dump());
  else
    call.responder.resolve("null");
}

std::optional<std::string> string_member(const Invoke& call, const char* key) {
  const auto* args = std::get_if<json>(&call.payload);
  if (!args || !args->is_object())
    return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

bool names_a_program(const Invoke& call) {
  const auto* args = std::get_if<json>(&call.payload);
  return args && args->is_object() && args->contains("with") && !(*args)["with"].is_null();
}

void bad_args(Invoke& call, std::string_view key) {
  call.responder.reject(json("invalid args `" + std::string(key) + "` for command `" +
                             call.command + "`: missing or of the wrong type")
                            .dump());
}

}  // namespace

std::string_view link_interception_script() {
  // Listens on window in the bubbling phase so that page handlers run first
  // and a click they cancelled is left alone.
  static constexpr std::string_view kScript = R"JS((() => {
  if (window.__vantrope_links__) return;
  Object.defineProperty(window, '__vantrope_links__', { value: true });
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = start ? start.closest('a[href], area[href]') : null;
    if (!link) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let address;
    try { address = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!schemes.includes(address.protocol)) return;
    e.preventDefault();
    const bridge = window.__vantrope__;
    if (bridge) bridge.invoke('plugin:opener|open_url', { url: address.href }).catch(() => {});
  });
})();
)JS";
  return kScript;
}

std::optional<std::string> Opener::start(App&, const nlohmann::json&) {
  return std::nullopt;
}

std::vector<std::string> Opener::page_scripts() const {
  if (!options_.intercept_links)
    return {};
  return {std::string(link_interception_script())};
}

bool Opener::handle(std::string_view command, Invoke& call, const CallSource&) {
  if (command == "open_url" || command == "open_path") {
    const char* key = command == "open_url" ? "url" : "path";
    auto target = string_member(call, key);
    if (!target)
      return bad_args(call, key), true;
    // Only the system's default handler is used: a page never picks the program.
    if (names_a_program(call)) {
      call.responder.reject(json("opening with a named program is not supported").dump());
      return true;
    }
    answer(call, command == "open_url" ? open_url(*target) : open_path(*target));
    return true;
  }
  if (command == "reveal_item_in_dir") {
    const auto* args = std::get_if<json>(&call.payload);
    std::vector<std::string> paths;
    if (args && args->is_object()) {
      if (auto it = args->find("paths"); it != args->end() && it->is_array()) {
        for (const auto& p : *it)
          if (p.is_string())
            paths.push_back(p.get<std::string>());
      } else if (auto one = string_member(call, "path")) {
        paths.push_back(*one);
      }
    }
    if (paths.empty())
      return bad_args(call, "paths"), true;
    for (const auto& p : paths)
      if (auto error = reveal_item_in_dir(p))
        return answer(call, error), true;
    answer(call, std::nullopt);
    return true;
  }
  return false;
}

}  // namespace vantrope::shell
