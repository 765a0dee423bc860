// Every shell test runs with private user folders, so that the web views'
// data and the default-handler associations the tests install stay out of
// the real ones.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string root = std::filesystem::temp_directory_path() / "vantrope-shell-test-XXXXXX";
  if (!mkdtemp(root.data()))
    return 1;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    setenv(name, dir.c_str(), 1);
  }
  setenv("VANTROPE_TEST_ROOT", root.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
