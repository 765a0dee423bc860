#include "shell/win32/program_icon.hpp"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace vantrope::shell {

namespace {

constexpr WORD kProgramIconGroup = 32512;

// The pixels of `bitmap` as 32-bit top-down BGRA rows, converted by GDI whatever its own format.
bool read_bitmap(HBITMAP bitmap, int size, std::vector<std::uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // negative: the first row is the top one
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  out.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, bitmap, 0, static_cast<UINT>(size), out.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return rows == size;
}

}  // namespace

std::optional<Image> load_icon_image(void* module, int size) {
  if (size <= 0)
    return std::nullopt;
  auto* icon = static_cast<HICON>(LoadImageW(static_cast<HMODULE>(module),
                                             MAKEINTRESOURCEW(kProgramIconGroup), IMAGE_ICON, size,
                                             size, LR_DEFAULTCOLOR));
  if (icon == nullptr)
    return std::nullopt;
  ICONINFO parts{};
  const bool have_parts = GetIconInfo(icon, &parts) != FALSE;
  std::vector<std::uint8_t> color, mask;
  bool ok = have_parts && parts.hbmColor != nullptr && read_bitmap(parts.hbmColor, size, color);
  if (ok) {
    // An image without an alpha channel (every alpha 0) takes its transparency from the mask,
    // where white marks a transparent pixel.
    bool has_alpha = false;
    for (std::size_t i = 3; i < color.size() && !has_alpha; i += 4)
      has_alpha = color[i] != 0;
    if (!has_alpha) {
      ok = parts.hbmMask != nullptr && read_bitmap(parts.hbmMask, size, mask);
      for (std::size_t i = 0; ok && i < color.size(); i += 4)
        color[i + 3] = mask[i] != 0 ? 0 : 255;
    }
  }
  if (have_parts) {
    if (parts.hbmColor != nullptr)
      DeleteObject(parts.hbmColor);
    if (parts.hbmMask != nullptr)
      DeleteObject(parts.hbmMask);
  }
  DestroyIcon(icon);
  if (!ok)
    return std::nullopt;
  for (std::size_t i = 0; i < color.size(); i += 4)
    std::swap(color[i], color[i + 2]);  // BGRA to RGBA
  Image image;
  image.width = static_cast<std::uint32_t>(size);
  image.height = static_cast<std::uint32_t>(size);
  image.rgba = std::move(color);
  return image;
}

std::optional<Image> load_program_icon() {
  // 32 pixels where the system reports no icon size.
  const int size = GetSystemMetrics(SM_CXICON);
  return load_icon_image(GetModuleHandleW(nullptr), size > 0 ? size : 32);
}

}  // namespace vantrope::shell
