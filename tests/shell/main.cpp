// Every shell test runs with private user folders, so that the web views'
// data, the default-handler associations the tests install and anything
// saved stay out of the real ones, and on a session bus of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Starts a session bus of this process's own and names it in the environment. The engine's sandbox
// reaches the accessibility bus through a proxy of the session bus's choosing and ends the program
// when that proxy can't start: a bus another test program autolaunched, whose folders have gone
// with that program, must not be the one found. The bus ends when this program does (a bus that
// went first would take the program with it: GIO ends a program whose session bus closes).
bool start_session_bus() {
  int out[2];
  if (pipe(out) != 0)
    return false;
  const pid_t parent = getpid();
  const pid_t bus = fork();
  if (bus == 0) {
    // Ends with this program, even when a test aborts it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(1);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string address;
  char c = 0;
  while (bus > 0 && read(out[0], &c, 1) == 1 && c != '\n')
    address += c;
  close(out[0]);
  if (address.empty()) {
    std::fprintf(stderr, "no session bus for the tests: dbus-daemon gave no address\n");
    if (bus > 0) {
      kill(bus, SIGTERM);
      waitpid(bus, nullptr, 0);
    }
    return false;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

}  // namespace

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
  // A home of its own with a download folder, named both ways the toolkit looks for it: where the
  // engine would save downloads by itself. Set before anything caches the home folder.
  const std::string home = root + "/home";
  std::filesystem::create_directories(home + "/Downloads");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DOWNLOAD_DIR", (home + "/Downloads").c_str(), 1);
  std::ofstream(root + "/XDG_CONFIG_HOME/user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << home << "/Downloads\"\n";

  // A stand-in web browser, made the default handler of http and https
  // before anything in this process asks GIO for one. It appends each
  // address it is given, one per line, to a marker file.
  const std::string marker = root + "/browser-marker";
  const std::string browser = root + "/fake-browser";
  {
    std::ofstream script(browser);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << marker << "'\n";
  }
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(root + "/XDG_DATA_HOME/applications");
  {
    std::ofstream desktop(root + "/XDG_DATA_HOME/applications/vantrope-test-browser.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << browser
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  }
  {
    std::ofstream mimeapps(root + "/XDG_CONFIG_HOME/mimeapps.list");
    mimeapps << "[Default Applications]\nx-scheme-handler/http=vantrope-test-browser.desktop\n"
             << "x-scheme-handler/https=vantrope-test-browser.desktop\n";
  }
  setenv("VANTROPE_TEST_MARKER", marker.c_str(), 1);
  if (!start_session_bus()) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
