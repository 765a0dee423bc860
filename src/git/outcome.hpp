#pragma once

#include <string>
#include <utility>

namespace vantrope::git {

// The result of one Git operation: git's text on success, or one user-facing
// message on failure. Callers tell the two apart by is_success() alone.
class GitOutcome {
 public:
  static GitOutcome success(std::string text) { return GitOutcome(true, std::move(text)); }
  static GitOutcome failure(std::string message) { return GitOutcome(false, std::move(message)); }

  bool is_success() const { return success_; }
  // The success text or the failure message, whichever this outcome holds.
  const std::string& text() const& { return value_; }
  std::string take_text() && { return std::move(value_); }

  bool operator==(const GitOutcome&) const = default;

 private:
  GitOutcome(bool success, std::string value) : success_(success), value_(std::move(value)) {}

  bool success_;
  std::string value_;
};

}  // namespace vantrope::git
