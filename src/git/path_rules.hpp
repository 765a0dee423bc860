#pragma once

#include <string_view>
#include <vector>

// What counts as an absolute path and how a path splits into components, for
// POSIX and for Windows, as pure functions over text. Both sets are built on
// every platform so each can be tested anywhere; the unqualified functions are
// this platform's rules.
namespace vantrope::git::path_rules {

enum class Part {
  prefix,   // Windows drive ("C:"), network ("\\server\share") or device ("\\?\X") prefix
  root,     // the separator that anchors a path at the top of its drive or file system
  current,  // a leading "."
  parent,   // ".."
  name,     // anything else
};

struct Component {
  Part part;
  std::string_view text;
  bool operator==(const Component&) const = default;
};

namespace posix {
bool is_absolute(std::string_view path);
std::vector<Component> components(std::string_view path);
}  // namespace posix

namespace windows {
bool is_absolute(std::string_view path);
std::vector<Component> components(std::string_view path);
}  // namespace windows

bool is_absolute(std::string_view path);
std::vector<Component> components(std::string_view path);

}  // namespace vantrope::git::path_rules
