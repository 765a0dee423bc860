// The URL serializer, the getters of the URL API and origins.
#include <charconv>

#include "url/url.hpp"

namespace vantrope::url {

namespace {

void append_port(std::string& out, std::uint16_t port) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  out.append(digits, end);
}

void append_path(std::string& out, const Url& url) {
  if (const auto* opaque = std::get_if<std::string>(&url.path)) {
    out += *opaque;
    return;
  }
  for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace

std::string Url::href(bool exclude_fragment) const {
  std::string out;
  std::size_t size = scheme.size() + 4 + username.size() + password.size() + 2 +
                     (host ? host->size() : 0) + 6 + (query ? query->size() + 1 : 0) +
                     (fragment ? fragment->size() + 1 : 0);
  if (const auto* opaque = std::get_if<std::string>(&path))
    size += opaque->size();
  else
    for (const auto& segment : std::get<std::vector<std::string>>(path))
      size += segment.size() + 1;
  out.reserve(size + 2);

  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      append_port(out, *port);
    }
  } else if (const auto* segments = std::get_if<std::vector<std::string>>(&path);
             segments != nullptr && segments->size() > 1 && (*segments)[0].empty()) {
    // Without "/." a path starting "//" would read back as a host.
    out += "/.";
  }
  append_path(out, *this);
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL has the origin of the URL in its path, if that is http(s).
    const auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https"))
      return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme;
    out += "://";
    out += host.value_or("");
    if (port) {
      out.push_back(':');
      append_port(out, *port);
    }
    return out;
  }
  return "null";
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::host_and_port() const {
  if (!host)
    return {};
  std::string out = *host;
  if (port) {
    out.push_back(':');
    append_port(out, *port);
  }
  return out;
}

std::string Url::hostname() const {
  return host.value_or("");
}

std::string Url::port_string() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
  std::string out;
  append_path(out, *this);
  return out;
}

std::string Url::search() const {
  if (!query || query->empty())
    return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty())
    return {};
  return "#" + *fragment;
}

}  // namespace vantrope::url
