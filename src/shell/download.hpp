#pragma once

// Downloads a page asks for. The engine saves nothing by itself: the user is asked where to save a
// download only when the window's own top-level page asked for it in answer to the user's click or
// key press, and the application lets that page offer downloads. Every other download is refused
// with one line on standard error.

#include <functional>
#include <optional>
#include <string>

#include "shell/invoke.hpp"

namespace vantrope::shell {

// Judges the top-level page a window shows: may it offer the user downloads? Without a guard
// every download is refused.
using DownloadGuard = std::function<bool(const CallSource& page)>;

// Which document asked for a download, as the engine reports it.
enum class DownloadFrame {
  Top,      // the window's top-level document
  Frame,    // a document in a frame of it
  Unknown,  // the engine does not say
};

// A download as the engine reported it; nothing in it is taken from what a page wrote.
struct DownloadRequest {
  std::string address;  // what would be saved
  // The window, and the top-level page it showed when the download was asked for.
  CallSource page;
  DownloadFrame frame = DownloadFrame::Unknown;
  bool user_gesture = false;  // the user's own click or key press led to it
};

namespace detail {

// Why the download is refused, or nothing when the user is to be asked where to save it.
std::optional<std::string> download_refusal(const DownloadRequest& request,
                                            const DownloadGuard& guard);

// The diagnostic line of a refused download, without its line end.
std::string download_refusal_line(const DownloadRequest& request, const std::string& reason);

// Judges the download and writes the line of a refused one to standard error. True: ask the user.
bool admit_download(const DownloadRequest& request, const DownloadGuard& guard);

}  // namespace detail

}  // namespace vantrope::shell
