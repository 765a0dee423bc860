#include "git/path_rules.hpp"

#include <algorithm>

namespace vantrope::git::path_rules {
namespace {

// Splits what follows any prefix and root into pieces at `is_separator`,
// dropping empty pieces and "." pieces other than a leading one.
template <typename IsSeparator>
void split_rest(std::string_view rest, bool anchored, IsSeparator is_separator,
                std::vector<Component>& out) {
  bool first = true;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end]))
      ++end;
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (piece.empty())
      continue;
    if (piece == ".") {
      if (first && !anchored)
        out.push_back({Part::current, piece});
    } else if (piece == "..") {
      out.push_back({Part::parent, piece});
    } else {
      out.push_back({Part::name, piece});
    }
    first = false;
  }
}

bool is_windows_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the piece of `s` starting at `from`, up to the next separator.
std::size_t piece_end(std::string_view s, std::size_t from) {
  while (from < s.size() && !is_windows_separator(s[from]))
    ++from;
  return from;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// Length of a Windows prefix at the start of `s`, 0 when there is none.
std::size_t windows_prefix(std::string_view s) {
  if (s.size() >= 2 && is_windows_separator(s[0]) && is_windows_separator(s[1])) {
    // "\\?\X" and "\\.\X" (device and verbatim paths), "\\?\UNC\server\share",
    // or "\\server\share".
    std::size_t end;
    int pieces;
    if (s.size() >= 3 && (s[2] == '?' || s[2] == '.') &&
        (s.size() == 3 || is_windows_separator(s[3]))) {
      const std::size_t start = std::min<std::size_t>(4, s.size());
      end = piece_end(s, start);
      pieces = equals_ignoring_case(s.substr(start, end - start), "UNC") ? 2 : 0;
    } else {
      end = piece_end(s, 2);
      pieces = 1;
    }
    for (; pieces > 0 && end < s.size(); --pieces)
      end = piece_end(s, end + 1);
    return std::min(end, s.size());
  }
  if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':')
    return 2;
  return 0;
}

}  // namespace

namespace posix {

bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  const bool rooted = is_absolute(path);
  if (rooted) {
    out.push_back({Part::root, path.substr(0, 1)});
    path.remove_prefix(1);
  }
  split_rest(
      path, rooted, [](char c) { return c == '/'; }, out);
  return out;
}

}  // namespace posix

namespace windows {

bool is_absolute(std::string_view path) {
  if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1]))
    return true;
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' &&
         is_windows_separator(path[2]);
}

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  const std::size_t prefix = windows_prefix(path);
  if (prefix > 0) {
    out.push_back({Part::prefix, path.substr(0, prefix)});
    path.remove_prefix(prefix);
  }
  const bool rooted = !path.empty() && is_windows_separator(path.front());
  if (rooted) {
    out.push_back({Part::root, path.substr(0, 1)});
    path.remove_prefix(1);
  }
  split_rest(path, prefix > 0 || rooted, is_windows_separator, out);
  return out;
}

}  // namespace windows

#ifdef _WIN32
bool is_absolute(std::string_view path) {
  return windows::is_absolute(path);
}
std::vector<Component> components(std::string_view path) {
  return windows::components(path);
}
#else
bool is_absolute(std::string_view path) {
  return posix::is_absolute(path);
}
std::vector<Component> components(std::string_view path) {
  return posix::components(path);
}
#endif

}  // namespace vantrope::git::path_rules
