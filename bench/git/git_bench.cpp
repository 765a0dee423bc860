// Measures what run_git costs over starting git by hand, side by side in one
// process so both see the same machine load:
//   1. overhead against a minimal posix_spawn + poll + read + waitpid loop,
//   2. the same with 2 GiB of touched memory in this process,
//   3. throughput and peak memory on a 100 MB output against git writing
//      straight to /dev/null.
// Usage: git_bench [runs]   (default 200 runs per side for 1 and 2)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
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

// The bare cost: the same system calls the runner makes, with nothing around them.
std::string spawn_and_read(const std::string& folder, const std::vector<std::string>& args,
                           bool to_null) {
  std::vector<char*> argv{const_cast<char*>("git")};
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  if (to_null) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else {
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      std::abort();
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  }
  pid_t pid;
  if (posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), environ) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&fa);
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a and b alternately so drift in machine load hits both alike; returns
// the medians in microseconds.
std::pair<double, double> side_by_side(int runs, const std::function<void()>& a,
                                       const std::function<void()>& b) {
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      (side == i % 2 ? a : b)();
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      (side == i % 2 ? ta : tb).push_back(us);
    }
  }
  return {median(ta), median(tb)};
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
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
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

  // 3 first, while this process is still small, so the peak it leaves is its own.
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

  const long rss_before = max_rss_kib();
  std::size_t size = 0;
  const auto [t_runner, t_null] = side_by_side(
      5, [&] { size = vantrope::git::run_git(repo, cat, {0}).text().size(); },
      [&] { spawn_and_read(repo, cat, true); });
  const long rss_peak = max_rss_kib() - rss_before;
  std::printf("100 MB output (%zu bytes), median of 5:\n", size);
  std::printf("  run_git %.1f ms, git > /dev/null %.1f ms, ratio %.3f\n", t_runner / 1000,
              t_null / 1000, t_runner / t_null);
  const auto [t_bare_pipe, t_null2] = side_by_side(
      5, [&] { spawn_and_read(repo, cat, false); }, [&] { spawn_and_read(repo, cat, true); });
  std::printf("  for scale: bare pipe loop %.1f ms, git > /dev/null %.1f ms\n", t_bare_pipe / 1000,
              t_null2 / 1000);
  std::printf("  peak memory growth %.1f MB = %.2fx the output\n", rss_peak / 1024.0,
              rss_peak * 1024.0 / static_cast<double>(size));

  const std::vector<std::string> probe = {"rev-parse", "--show-toplevel"};
  const auto overhead = [&](const char* label) {
    const auto [t_run, t_bare] = side_by_side(
        runs, [&] { vantrope::git::run_git(repo, probe, {0}); },
        [&] { spawn_and_read(repo, probe, false); });
    std::printf("%s, median of %d: run_git %.0f us, bare loop %.0f us, ratio %.3f\n", label, runs,
                t_run, t_bare, t_run / t_bare);
    return t_run;
  };
  const double small = overhead("rev-parse --show-toplevel");

  // Touch every page so the memory is really mapped, as in a large GUI process.
  constexpr std::size_t kBig = std::size_t{2} << 30;
  auto* ballast = static_cast<char*>(std::malloc(kBig));
  check(ballast != nullptr, "2 GiB allocation");
  std::memset(ballast, 1, kBig);
  const double large = overhead("same with 2 GiB touched");
  std::printf("run_git with 2 GiB touched / without: %.3f\n", large / small);
  std::free(ballast);

  std::filesystem::remove_all(repo);
  return 0;
}
