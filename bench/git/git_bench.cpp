// Measures what run_git costs over starting git by hand, side by side in one
// process so both see the same machine load:
//   1. overhead against a minimal posix_spawn + poll + read + waitpid loop,
//   2. the same with 2 GiB of touched memory in this process,
//   3. throughput and peak memory on a 100 MB output against git writing
//      straight to /dev/null.
// Usage: git_bench [runs]   (default 100 runs of each contender for 1 and 2)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "git/runner.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum class Start { spawn, fork };

// The bare cost: the same system calls the runner makes, with nothing around
// them. `Start::fork` starts the child with fork + exec instead, for scale.
std::string spawn_and_read(const std::string& folder, const std::vector<std::string>& args,
                           bool to_null, Start start = Start::spawn) {
  std::vector<char*> argv{const_cast<char*>("git")};
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (!to_null && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))
    std::abort();
  pid_t pid;
  if (start == Start::fork) {
    pid = fork();
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(to_null ? null_fd : out[1], 1);
      dup2(to_null ? null_fd : err[1], 2);
      if (chdir(folder.c_str()) != 0)
        _exit(127);
      execvp("git", argv.data());
      _exit(127);
    }
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    if (to_null) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
      posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    }
    if (posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), environ) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&fa);
  }
  std::string text;
  if (!to_null) {
    close(out[1]);
    close(err[1]);
    std::string err_text;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&text, &err_text};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      poll(fds, 2, -1);
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0)
          continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  return text;
}

// The floor for capturing a large output on this machine: one pipe, read
// straight into a buffer sized and advised for huge pages up front.
std::size_t pipe_into_reserved(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("git")};
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    std::abort();
  fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  pid_t pid;
  if (posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), environ) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  constexpr std::size_t kSize = std::size_t{128} << 20;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  char* buffer = static_cast<char*>(std::malloc(kSize));
  const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + kSize) & ~(kHuge - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::size_t total = 0;
  for (ssize_t n;
       (n = read(out[0], buffer + total, std::min<std::size_t>(kSize - total, 1 << 20))) > 0;)
    total += static_cast<std::size_t>(n);
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  std::free(buffer);
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU time of this process and of the children it has reaped, in microseconds.
double cpu_us() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  return total;
}

// Median wall-clock and CPU time of each contender, in microseconds.
struct Medians {
  std::vector<double> wall;
  std::vector<double> cpu;
};

// Runs the contenders in turn, rotating who goes first, so drift in the load
// of the shared machine hits all alike. CPU time (parent and child together)
// leaves out the time spent waiting for a core.
Medians side_by_side(int runs, const std::vector<std::function<void()>>& contenders) {
  const std::size_t n = contenders.size();
  std::vector<std::vector<double>> wall(n), cpu(n);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t who = (k + static_cast<std::size_t>(i)) % n;
      const double cpu_start = cpu_us();
      const auto start = Clock::now();
      contenders[who]();
      wall[who].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      cpu[who].push_back(cpu_us() - cpu_start);
    }
  }
  Medians m;
  for (std::size_t k = 0; k < n; ++k) {
    m.wall.push_back(median(wall[k]));
    m.cpu.push_back(median(cpu[k]));
  }
  return m;
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

  char pattern[] = "/tmp/vantrope-bench-XXXXXX";
  check(mkdtemp(pattern) != nullptr, "mkdtemp");
  const std::string repo = pattern;
  const auto git = [&](std::vector<std::string> args) {
    auto outcome = vantrope::git::run_git(repo, args, {0});
    check(outcome.is_success(), outcome.text().c_str());
    return std::move(outcome).take_text();
  };
  git({"init", "-q"});

  // The large output first, while this process is still small, so the peak
  // memory it leaves is the run's own.
  constexpr std::size_t kBlobSize = 100 * 1000 * 1000;
  {
    std::ofstream file(repo + "/big.txt", std::ios::binary);
    std::string line = "0123456789 the quick brown fox jumps over the lazy dog 0123456789 abcdef\n";
    for (std::size_t written = 0; written < kBlobSize; written += line.size())
      file << line;
  }
  std::string blob = git({"hash-object", "-w", "big.txt"});
  blob.pop_back();
  std::filesystem::remove(repo + "/big.txt");
  const std::vector<std::string> cat = {"cat-file", "blob", blob};

  constexpr int kLargeRuns = 7;
  const long rss_before = max_rss_kib();
  std::size_t size = 0;
  Medians large = side_by_side(
      kLargeRuns, {[&] { size = vantrope::git::run_git(repo, cat, {0}).text().size(); },
                   [&] { spawn_and_read(repo, cat, true); }});
  const long rss_peak = max_rss_kib() - rss_before;
  std::printf("cat-file of a %zu-byte blob, medians of %d:\n", size, kLargeRuns);
  std::printf("  wall: run_git %.1f ms, git > /dev/null %.1f ms, ratio %.3f\n",
              large.wall[0] / 1000, large.wall[1] / 1000, large.wall[0] / large.wall[1]);
  std::printf("  cpu:  run_git %.1f ms, git > /dev/null %.1f ms, ratio %.3f\n", large.cpu[0] / 1000,
              large.cpu[1] / 1000, large.cpu[0] / large.cpu[1]);
  std::printf("  peak memory growth of this process %.1f MB = %.2fx the output\n",
              static_cast<double>(rss_peak) / 1024.0,
              static_cast<double>(rss_peak) * 1024.0 / static_cast<double>(size));
  const Medians scale = side_by_side(
      3, {[&] { pipe_into_reserved(repo, cat); }, [&] { spawn_and_read(repo, cat, false); }});
  std::printf(
      "  for scale, medians of 3: floor (one pipe into a preallocated huge-page buffer) "
      "wall %.1f ms, cpu %.1f ms;\n    bare pipe loop into a plain string wall %.1f ms, "
      "cpu %.1f ms\n",
      scale.wall[0] / 1000, scale.cpu[0] / 1000, scale.wall[1] / 1000, scale.cpu[1] / 1000);

  const std::vector<std::string> probe = {"rev-parse", "--show-toplevel"};
  const auto overhead = [&](const char* label) {
    const Medians m =
        side_by_side(runs, {[&] { vantrope::git::run_git(repo, probe, {0}); },
                            [&] { spawn_and_read(repo, probe, false); },
                            [&] { spawn_and_read(repo, probe, false, Start::fork); }});
    std::printf("%s, medians of %d:\n", label, runs);
    std::printf("  wall: run_git %.0f us, bare loop %.0f us, ratio %.3f; fork+exec loop %.0f us\n",
                m.wall[0], m.wall[1], m.wall[0] / m.wall[1], m.wall[2]);
    std::printf("  cpu:  run_git %.0f us, bare loop %.0f us, ratio %.3f; fork+exec loop %.0f us\n",
                m.cpu[0], m.cpu[1], m.cpu[0] / m.cpu[1], m.cpu[2]);
    return m;
  };
  const Medians small = overhead("rev-parse --show-toplevel");

  // Touch every page so the memory is really mapped, as in a large GUI process.
  constexpr std::size_t kBig = std::size_t{2} << 30;
  auto* ballast = static_cast<char*>(std::malloc(kBig));
  check(ballast != nullptr, "2 GiB allocation");
  std::memset(ballast, 1, kBig);
  const Medians heavy = overhead("same with 2 GiB touched in this process");
  std::printf("run_git with 2 GiB touched / without: wall %.3f, cpu %.3f\n",
              heavy.wall[0] / small.wall[0], heavy.cpu[0] / small.cpu[0]);
  std::free(ballast);

  std::filesystem::remove_all(repo);
  return 0;
}
