// The window icon read from the executable's icon group, checked pixel for pixel against the
// images of icons/icon.ico that the resource script put there.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "program_exe.hpp"
#include "shell/win32/program_icon.hpp"

namespace {

// The RGBA rows, top first, of the size x size 32-bit BMP image in the .ico file.
std::vector<std::uint8_t> expected_rgba(const std::string& ico, int size) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(ico[at]) |
                                 static_cast<std::uint8_t>(ico[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  for (unsigned i = 0; i < u16(4); ++i) {
    const std::size_t entry = 6 + 16 * i;
    if (static_cast<std::uint8_t>(ico[entry]) != size)
      continue;
    const std::size_t dib = u32(entry + 12);
    const std::size_t pixels = dib + u32(dib);  // after the BITMAPINFOHEADER
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y) {
      // BMP rows run bottom-up, BGRA.
      const std::size_t row = pixels + static_cast<std::size_t>((size - 1 - y) * size * 4);
      for (int x = 0; x < size * 4; x += 4) {
        const std::size_t at = static_cast<std::size_t>(y * size * 4 + x);
        out[at] = static_cast<std::uint8_t>(ico[row + x + 2]);
        out[at + 1] = static_cast<std::uint8_t>(ico[row + x + 1]);
        out[at + 2] = static_cast<std::uint8_t>(ico[row + x]);
        out[at + 3] = static_cast<std::uint8_t>(ico[row + x + 3]);
      }
    }
    return out;
  }
  return {};
}

TEST(ProgramIcon, EachSizeMatchesTheIconFileImage) {
  std::ifstream file(VANTROPE_ICON_FILE, std::ios::binary);
  ASSERT_TRUE(file) << "missing " << VANTROPE_ICON_FILE;
  const std::string ico{std::istreambuf_iterator<char>(file), {}};
  HMODULE module = LoadLibraryExW(VANTROPE_PROGRAM_EXE, nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  for (int size : {16, 24, 32, 48, 64}) {
    SCOPED_TRACE(size);
    const auto expected = expected_rgba(ico, size);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(size * size * 4));
    const auto image = vantrope::shell::load_icon_image(module, size);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(size));
    EXPECT_TRUE(image->rgba == expected) << "pixels differ from the icon file's image";
  }
  FreeLibrary(module);
}

TEST(ProgramIcon, NothingWithoutTheIconGroup) {
  // This test program has no icon resource of its own.
  EXPECT_FALSE(vantrope::shell::load_program_icon().has_value());
  EXPECT_FALSE(vantrope::shell::load_icon_image(GetModuleHandleW(nullptr), 0).has_value());
}

}  // namespace
