#include "lib/access.hpp"

#include <memory>
#include <stdexcept>

#include "lib/command_table.hpp"
#include "shell/builtin_commands.hpp"

namespace vantrope {

namespace {

std::string dashed(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_')
      c = '-';
  return s;
}

// The commands a permission allows and denies. The program's own catalogue
// is searched first; the two facility permissions it grants are known here
// by their full names.
const Permission& resolve_permission(std::string_view identifier) {
  for (const Permission& p : permission_catalogue())
    if (p.identifier == identifier)
      return p;
  static const Permission dialog_open{"dialog:allow-open", {std::string(kDialogOpenCommand)}, {}};
  static const Permission core_default = [] {
    Permission p{"core:default", {}, {}};
    p.allow.assign(shell::kDefaultBuiltinCommands.begin(), shell::kDefaultBuiltinCommands.end());
    return p;
  }();
  if (identifier == dialog_open.identifier)
    return dialog_open;
  if (identifier == core_default.identifier)
    return core_default;
  throw std::invalid_argument("unknown permission " + std::string(identifier));
}

std::vector<Glob> parse_globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  for (const auto& text : patterns) {
    auto glob = Glob::parse(text);
    if (!glob)
      throw std::invalid_argument("invalid label pattern " + text);
    globs.push_back(std::move(*glob));
  }
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const Glob& g : globs)
    if (g.matches(label))
      return true;
  return false;
}

}  // namespace

const std::vector<Permission>& permission_catalogue() {
  static const std::vector<Permission> catalogue = [] {
    std::vector<Permission> list;
    for (std::string_view command : git_command_names()) {
      list.push_back({"allow-" + dashed(command), {std::string(command)}, {}});
      list.push_back({"deny-" + dashed(command), {}, {std::string(command)}});
    }
    return list;
  }();
  return catalogue;
}

std::vector<Grant> application_grants(const url::Url& web_app_origin) {
  Grant local;
  local.windows = {"main"};
  local.local = true;
  local.permissions = {"core:default"};

  Grant web_app;
  web_app.windows = {"main"};
  web_app.local = true;
  // The origin serialises with the root path, so this is "https://" + host + "/*".
  web_app.remote_urls = {web_app_origin.href() + "*"};
  for (std::string_view command : git_command_names())
    web_app.permissions.push_back("allow-" + dashed(command));
  web_app.permissions.push_back("dialog:allow-open");
  return {std::move(local), std::move(web_app)};
}

PageOrigin classify_page(url::Url page, const url::Url& frontend) {
  if (page.scheme == kInternalScheme)
    return PageOrigin::local();
  // Ports are compared as parsed: a default port is absent on both sides.
  if (page.scheme == frontend.scheme && page.host == frontend.host && page.port == frontend.port)
    return PageOrigin::local();
  return PageOrigin::remote(std::move(page));
}

bool AccessEntry::fits(const PageOrigin& page) const {
  if (page.is_local())
    return is_local();
  return remote && remote->matches(*page.url());
}

bool AccessEntry::covers(std::string_view window, std::string_view webview) const {
  return any_matches(webviews, webview) || any_matches(windows, window);
}

AccessList AccessList::build(const std::vector<Grant>& grants) {
  AccessList list;
  for (const Grant& grant : grants) {
    // One entry per page context of the grant: the local one first, then one per URL pattern.
    std::vector<AccessEntry> entries;
    const auto windows = parse_globs(grant.windows);
    const auto webviews = parse_globs(grant.webviews);
    if (grant.local)
      entries.push_back({std::nullopt, windows, webviews});
    for (const auto& text : grant.remote_urls) {
      std::string error;
      auto pattern = urlpattern::UrlPattern::parse(text, {.empty_matches_any = true}, &error);
      if (!pattern)
        throw std::invalid_argument("invalid URL pattern " + text + ": " + error);
      entries.push_back({std::move(*pattern), windows, webviews});
    }
    for (const auto& identifier : grant.permissions) {
      const Permission& permission = resolve_permission(identifier);
      for (const auto& command : permission.allow) {
        auto& list_of = list.allowed_[command];
        list_of.insert(list_of.end(), entries.begin(), entries.end());
      }
      for (const auto& command : permission.deny) {
        auto& list_of = list.denied_[command];
        list_of.insert(list_of.end(), entries.begin(), entries.end());
      }
    }
  }
  return list;
}

bool AccessList::denies(std::string_view command, const PageOrigin& page) const {
  if (denied_.empty())
    return false;
  const auto it = denied_.find(command);
  if (it == denied_.end())
    return false;
  // Labels are not consulted for a denial: the page alone decides.
  for (const AccessEntry& entry : it->second)
    if (entry.fits(page))
      return true;
  return false;
}

bool AccessList::allows(std::string_view command, std::string_view window, std::string_view webview,
                        const PageOrigin& page) const {
  if (denies(command, page))
    return false;
  const auto it = allowed_.find(command);
  if (it == allowed_.end())
    return false;
  for (const AccessEntry& entry : it->second)
    if (entry.covers(window, webview) && entry.fits(page))
      return true;
  return false;
}

bool AccessList::admits(std::string_view window, std::string_view webview,
                        const PageOrigin& page) const {
  for (const auto& [command, entries] : allowed_)
    if (allows(command, window, webview, page))
      return true;
  return false;
}

AccessList build_access_list(const url::Url& web_app_origin) {
  return AccessList::build(application_grants(web_app_origin));
}

bool judge_call(const AccessList& access, const url::Url& frontend, std::string_view command,
                const shell::CallSource& source) {
  const auto page = url::parse(source.page_url);
  if (!page)
    return false;
  return access.allows(command, source.window_label, source.webview_label,
                       classify_page(std::move(*page), frontend));
}

shell::CallGuard make_call_guard(AccessList access, url::Url frontend) {
  // The guard is copied around by the shell; the list itself is shared and read-only.
  auto shared = std::make_shared<const AccessList>(std::move(access));
  return [shared, frontend = std::move(frontend)](std::string_view command,
                                                  const shell::CallSource& source) {
    return judge_call(*shared, frontend, command, source);
  };
}

bool judge_download_page(const AccessList& access, const url::Url& frontend,
                         const shell::CallSource& page) {
  const auto parsed = url::parse(page.page_url);
  if (!parsed)
    return false;
  return access.admits(page.window_label, page.webview_label,
                       classify_page(std::move(*parsed), frontend));
}

shell::DownloadGuard make_download_guard(AccessList access, url::Url frontend) {
  auto shared = std::make_shared<const AccessList>(std::move(access));
  return [shared, frontend = std::move(frontend)](const shell::CallSource& page) {
    return judge_download_page(*shared, frontend, page);
  };
}

}  // namespace vantrope
