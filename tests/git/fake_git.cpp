// A stand-in for git that does on request what a real git will not: chosen
// exit codes and output bytes, huge output on both streams, ending by a
// signal, a run held open until the test releases it, a helper that outlives it, and reports on
// what it was given (arguments, environment, descriptors, standard input, folder).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0)
      std::_Exit(120);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string flood_chunk(char tag) {
  std::string chunk(64 * 1024, tag);
  for (std::size_t i = 0; i < chunk.size(); i += 64)
    chunk[i] = '\n';
  return chunk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const auto arg = [&](int i) { return std::string_view(i < argc ? argv[i] : ""); };

  if (mode == "echo-args") {  // every argument after the mode, each ended by NUL
    for (int i = 2; i < argc; ++i)
      write_all(1, std::string_view(argv[i], std::strlen(argv[i]) + 1));
    return 0;
  }
  if (mode == "exit") {  // exit CODE [STDOUT [STDERR]]
    write_all(1, arg(3));
    write_all(2, arg(4));
    return std::atoi(argv[2]);
  }
  if (mode == "flood") {  // flood BYTES: that many bytes on each stream, interleaved
    const long long total = std::atoll(argv[2]);
    const std::string out = flood_chunk('o');
    const std::string err = flood_chunk('e');
    for (long long done = 0; done < total;) {
      const auto n = static_cast<std::size_t>(std::min<long long>(out.size(), total - done));
      write_all(1, std::string_view(out).substr(0, n));
      write_all(2, std::string_view(err).substr(0, n));
      done += static_cast<long long>(n);
    }
    return 0;
  }
  if (mode == "signal") {  // signal NUMBER [STDERR]
    write_all(2, arg(3));
    const int number = std::atoi(argv[2]);
    ::signal(number, SIG_DFL);
    ::kill(::getpid(), number);
    ::pause();
    return 0;
  }
  if (mode == "gate") {  // gate DIR: makes DIR/started, then waits for DIR/release (60 s at most)
    const std::string dir(argv[2]);
    std::FILE* started = std::fopen((dir + "/started").c_str(), "w");
    if (started == nullptr)
      return 123;
    std::fclose(started);
    for (int waited = 0; ::access((dir + "/release").c_str(), F_OK) != 0; waited += 5) {
      if (waited > 60000)
        return 124;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    write_all(1, "released");
    return 0;
  }
  if (mode == "linger") {  // leaves a helper holding both pipes; prints its pid
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::sleep(60);
      std::_Exit(0);
    }
    write_all(1, std::to_string(helper));
    return 0;
  }
  if (mode == "env") {  // env NAME...: NAME=VALUE lines, "NAME unset" when missing
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      write_all(1, std::string(argv[i]) + (value ? std::string("=") + value : " unset") + "\n");
    }
    return 0;
  }
  if (mode == "fds") {  // descriptors open besides 0, 1 and 2, one per line
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
      return 121;
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) {
        write_all(1, std::string(entry->d_name) + "\n");
      }
    }
    ::closedir(dir);
    return 0;
  }
  if (mode == "stdin") {  // how many bytes standard input held
    char buffer[256];
    long total = 0;
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;)
      total += n;
    write_all(1, std::to_string(total));
    return 0;
  }
  if (mode == "cwd") {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
      return 122;
    write_all(1, buffer);
    return 0;
  }
  write_all(2, "fake git: unknown mode\n");
  return 125;
}
