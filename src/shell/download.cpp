#include "shell/download.hpp"

#include <cstdio>

namespace vantrope::shell::detail {

std::optional<std::string> download_refusal(const DownloadRequest& request,
                                            const DownloadGuard& guard) {
  switch (request.frame) {
    case DownloadFrame::Top:
      break;
    case DownloadFrame::Frame:
      return "asked for by a frame, not by the window's page";
    case DownloadFrame::Unknown:
      return "the engine does not say which document asked for it";
  }
  if (!request.user_gesture)
    return "not asked for by the user's click or key press";
  if (request.page.page_url.empty())
    return "the engine does not say which page the window showed";
  if (!guard || !guard(request.page))
    return "the window's page " + request.page.page_url + " may not offer downloads";
  return std::nullopt;
}

std::string download_refusal_line(const DownloadRequest& request, const std::string& reason) {
  // A data: address can be megabytes long: the line names its start.
  constexpr std::size_t kLongest = 200;
  std::string address = request.address.substr(0, kLongest);
  if (request.address.size() > kLongest)
    address += "...";
  std::string line = "refused the download of " + address + ": " + reason;
  // One line, whatever the engine reported.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return line;
}

bool admit_download(const DownloadRequest& request, const DownloadGuard& guard) {
  auto reason = download_refusal(request, guard);
  if (!reason)
    return true;
  std::fprintf(stderr, "%s\n", download_refusal_line(request, *reason).c_str());
  return false;
}

}  // namespace vantrope::shell::detail
