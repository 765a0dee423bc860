// The path test against a model of its rules written here from the rules
// alone: the two must agree on every input, and an accepted path can never be
// read as an option nor step out of the working tree's top-level folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "git/validate.hpp"

namespace {

std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// On POSIX a path is absolute when it starts with "/", and its components
// are a root, ".." steps, a leading "." and names, so rules 3 and 4 add
// nothing to rules 2 and 6.
bool model_refuses(std::string_view path) {
  if (path.empty())
    return true;  // 1
  if (path.find('\0') != std::string_view::npos)
    return true;  // git would get the path cut at the NUL
  if (path[0] == '-' || path[0] == '/' || path[0] == '\\')
    return true;  // 2, 3, 4
  if (path.find(':') != std::string_view::npos)
    return true;                         // 5
  for (const auto piece : pieces(path))  // 4, 6
    if (piece == "..")
      return true;
  return false;
}

// How deep below the top-level folder the path ends up at its lowest point,
// walking it as a shell would with either separator; below zero is outside.
int lowest_depth(std::string_view path) {
  int depth = 0;
  int lowest = 0;
  for (const auto piece : pieces(path)) {
    if (piece.empty() || piece == ".")
      continue;
    depth += piece == ".." ? -1 : 1;
    lowest = std::min(lowest, depth);
  }
  return lowest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto refusal = vantrope::git::check_path(path);
  if (refusal.has_value() != model_refuses(path)) {
    std::fprintf(stderr, "check_path %s a path the rules %s: \"%.*s\"\n",
                 refusal ? "refuses" : "accepts", refusal ? "accept" : "refuse",
                 static_cast<int>(size), path.data());
    std::abort();
  }
  if (refusal) {
    if (refusal->is_success() || refusal->text() != "refused path: " + std::string(path)) {
      std::fprintf(stderr, "refusal message is not \"refused path: \" + the path\n");
      std::abort();
    }
    return 0;
  }
  if (path[0] == '-' || lowest_depth(path) < 0) {
    std::fprintf(stderr, "accepted path is an option or leaves the tree: \"%.*s\"\n",
                 static_cast<int>(size), path.data());
    std::abort();
  }
  return 0;
}
