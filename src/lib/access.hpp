#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/glob.hpp"
#include "shell/download.hpp"
#include "shell/invoke.hpp"
#include "url/url.hpp"
#include "urlpattern/urlpattern.hpp"

namespace vantrope {

// The scheme of the shell's internal addresses, under which it serves content
// it carries itself. Pages there are the application's own.
inline constexpr std::string_view kInternalScheme = "vantrope-internal";

inline constexpr std::string_view kDialogOpenCommand = "plugin:dialog|open";

// A permission of the program's own catalogue.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // full command names
  std::vector<std::string> deny;
};

// "allow-" and "deny-" for each Git command, "_" written as "-": 24 permissions.
const std::vector<Permission>& permission_catalogue();

// A grant: which windows, which pages and which permissions. Permissions of
// the shell's facilities are named "facility:permission" ("dialog:allow-open",
// "core:default" for the shell's default built-in set).
struct Grant {
  std::vector<std::string> windows;      // glob patterns of window labels
  std::vector<std::string> webviews;     // glob patterns of web-view labels
  bool local = false;                    // the application's own pages
  std::vector<std::string> remote_urls;  // URL patterns of the remote pages covered
  std::vector<std::string> permissions;
};

// The program's two grants: the shell's default set to its own pages, and the
// Git commands and the open dialog to those and the web application's origin.
std::vector<Grant> application_grants(const url::Url& web_app_origin);

// What the shell knows about the calling page.
class PageOrigin {
 public:
  static PageOrigin local() { return PageOrigin(); }
  static PageOrigin remote(url::Url page) {
    PageOrigin origin;
    origin.url_ = std::move(page);
    return origin;
  }

  bool is_local() const { return !url_; }
  // The page's full URL; only a remote page has one.
  const url::Url* url() const { return url_ ? &*url_ : nullptr; }

 private:
  std::optional<url::Url> url_;
};

// `local` when the page is one of the shell's internal addresses or has the
// front-end address's scheme, host and port; `remote` otherwise.
PageOrigin classify_page(url::Url page, const url::Url& frontend);

// One way a command may be called: from which windows or web views, and from
// the application's own pages (no pattern) or remote pages matching a pattern.
struct AccessEntry {
  std::optional<urlpattern::UrlPattern> remote;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;

  bool is_local() const { return !remote; }
  bool fits(const PageOrigin& page) const;
  bool covers(std::string_view window, std::string_view webview) const;
};

class AccessList {
 public:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::vector<AccessEntry>, NameHash, std::equal_to<>>;

  // Throws std::invalid_argument for an unknown permission or a window or URL
  // pattern that does not parse.
  static AccessList build(const std::vector<Grant>& grants);

  const Map& allowed() const { return allowed_; }
  const Map& denied() const { return denied_; }

  // Whether a call may proceed: no denied entry fits the page, and an allowed
  // entry covers the window (or web view) and fits the page.
  bool allows(std::string_view command, std::string_view window, std::string_view webview,
              const PageOrigin& page) const;
  // Whether the page in that window may call any command at all.
  bool admits(std::string_view window, std::string_view webview, const PageOrigin& page) const;

 private:
  bool denies(std::string_view command, const PageOrigin& page) const;

  Map allowed_;
  Map denied_;
};

// The program's access list.
AccessList build_access_list(const url::Url& web_app_origin);

// The shell's call guard: classifies the calling page against the front-end
// address in force and judges the call. A page URL that does not parse is refused.
bool judge_call(const AccessList& access, const url::Url& frontend, std::string_view command,
                const shell::CallSource& source);
shell::CallGuard make_call_guard(AccessList access, url::Url frontend);

// Whether the top-level page a window shows may offer the user downloads (each through the save
// dialog): a page the access list admits in that window, judged as a call would be.
bool judge_download_page(const AccessList& access, const url::Url& frontend,
                         const shell::CallSource& page);
shell::DownloadGuard make_download_guard(AccessList access, url::Url frontend);

}  // namespace vantrope
