// Checks what the executable carries for the system: the PE header, the version resource, the icon
// group and the manifest of the executable the build names in resource_exe.hpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "program_exe.hpp"

namespace {

// Maps the built program as data for each test and reads its resources through that mapping, while
// the header and version tests work from its path.
class ExecutableResources : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = VANTROPE_PROGRAM_EXE;
    // The flags map the file for resource lookups without running its code or loading the
    // libraries it imports.
    module_ = ::LoadLibraryExW(path_.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "error " << ::GetLastError();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can still be
    // null here.
    if (module_ != nullptr) {
      ::FreeLibrary(module_);
    }
  }

  // Returns a copy of the resource's bytes, or an empty string when it is not found, so callers
  // check the size or emptiness first. The length comes from the system because resource data need
  // not end in a NUL.
  std::string resource(const wchar_t* type, const wchar_t* name) const {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) {
      return {};
    }
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module_, found)));
    return std::string(data, ::SizeofResource(module_, found));
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

// The program file's headers, read from the file itself.
IMAGE_NT_HEADERS64 nt_headers(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
  // Zeroed, and returned like that when the file is too short or is no executable. Its signature
  // then fails the comparison in the tests.
  IMAGE_NT_HEADERS64 nt{};
  IMAGE_DOS_HEADER dos{};
  if (bytes.size() < sizeof dos)
    return nt;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  // The DOS header holds the offset of the PE headers, which must leave room for the full
  // structure before anything is copied from there.
  if (dos.e_magic != IMAGE_DOS_SIGNATURE ||
      static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > bytes.size())
    return nt;
  // Copied rather than read through a cast pointer, since the offset comes from the file and need
  // not suit the structure's alignment.
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  return nt;
}

TEST_F(ExecutableResources, IsA64BitWindowsProgram) {
  const IMAGE_NT_HEADERS64 nt = nt_headers(path_);
  EXPECT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI)
      << "a console window would open with it";
}

TEST_F(ExecutableResources, FirstThreadReservesOneMebibyteOfStack) {
  const IMAGE_NT_HEADERS64 nt = nt_headers(path_);
  // Stops here on a zeroed header; otherwise the failure would look like a wrong stack size.
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1048576u);
}

TEST_F(ExecutableResources, VersionResourceNamesTheProduct) {
  // A size of zero means the file has no version resource.
  const DWORD size = ::GetFileVersionInfoSizeW(path_.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  // The query calls hand back pointers into the info buffer, so nothing is freed here and the
  // buffer must outlive them.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half packs two 16-bit numbers, the more significant one in the high word: 0x00000001 is 0
  // and 1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: a translation is two 16-bit words, language and code page, so a second
  // one would make it 8.
  ASSERT_EQ(length, 4u) << "exactly one translation";
  EXPECT_EQ(translation[0], 0x0000);  // language-neutral
  EXPECT_EQ(translation[1], 0x04B0);  // Unicode

  const std::array<std::pair<const wchar_t*, const wchar_t*>, 5> strings{{
      {L"CompanyName", L"vantrope"},
      {L"FileDescription", L"Vantrope"},
      {L"ProductName", L"Vantrope"},
      {L"FileVersion", L"0.1.0"},
      {L"ProductVersion", L"0.1.0"},
  }};
  for (const auto& [name, expected] : strings) {
    // The table's name is the translation pair in hex, language 0000 and code page 04b0, so it has
    // to change together with the two words checked above.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    wchar_t* value = nullptr;
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    ASSERT_TRUE(
        ::VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
}

#pragma pack(push, 2)
// One entry of an icon group as it is stored. Default alignment would pad the structure from 14 to
// 16 bytes, and each entry after the first would be read from the wrong place.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(GroupIconEntry) == 14);

TEST_F(ExecutableResources, IconGroup32512HoldsSixSizesIn32Bit) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u) << "no icon group 32512";
  // Three words come first: a reserved one, the type and the number of images. The entries follow
  // directly, so six images make 6 + 6 * 14 = 90 bytes.
  WORD header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1) << "icon, not cursor";
  ASSERT_EQ(header[2], 6) << "images in the group";
  ASSERT_EQ(group.size(), 6 + 6 * sizeof(GroupIconEntry));

  // Sorted by value, so the order of images within the group does not matter.
  std::multiset<int> sizes;
  for (int i = 0; i < 6; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof entry);
    // One byte cannot hold 256, so the format writes that size as 0.
    const int side = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE(side);
    sizes.insert(side);
    EXPECT_EQ(entry.width, entry.height) << "square";
    EXPECT_EQ(entry.bit_count, 32);
    // The entry holds only an id; the pixels are a separate resource. If it is missing the string
    // is empty and the size check fails.
    const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    // Each image is a 32-bit DIB or a PNG with an alpha channel (8-bit RGBA).
    if (image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
      // The signature (8), chunk length (4), chunk type (4), width (4) and height (4) fill bytes 0
      // to 23, so the bit depth is byte 24 and the colour type byte 25.
      ASSERT_GE(image.size(), 26u);
      EXPECT_EQ(static_cast<unsigned char>(image[24]), 8) << "bit depth";
      EXPECT_EQ(static_cast<unsigned char>(image[25]), 6) << "colour type RGBA";
    } else {
      // Bitmaps in an icon start straight at this header, without a file header. The height is not
      // compared because there it counts the rows of the image and of its mask together.
      BITMAPINFOHEADER dib;
      ASSERT_GE(image.size(), sizeof dib);
      std::memcpy(&dib, image.data(), sizeof dib);
      EXPECT_EQ(dib.biBitCount, 32);
      EXPECT_EQ(dib.biWidth, side);
    }
  }
  EXPECT_EQ(sizes, (std::multiset<int>{16, 24, 32, 48, 64, 256}));
}

// The last argument carries the address of the caller's counter. Returning TRUE keeps the
// enumeration going; stopping at the first name would hide a second manifest.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST_F(ExecutableResources, ManifestAsksForCommonControls6) {
  int manifests = 0;
  ::EnumResourceNamesW(module_, RT_MANIFEST, count_name, reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1) << "exactly one manifest";
  // Id 1 is where Windows looks for the manifest of an executable when it starts a process.
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty()) << "no manifest with id 1";
  const auto controls = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(controls, std::string::npos);
  // Cuts out the one element around the name, back to its "<" and on to its ">", so the version
  // and key token must belong to this dependency and cannot be matched elsewhere in the manifest.
  const auto element_start = manifest.rfind('<', controls);
  const auto element_end = manifest.find('>', controls);
  const std::string identity = manifest.substr(element_start, element_end - element_start);
  EXPECT_NE(identity.find("version=\"6.0.0.0\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << identity;
}

}  // namespace
