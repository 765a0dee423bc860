// Command bridge costs, measured side by side in one run:
//   1. one git_check call end to end with a job that returns at once:
//      decoding, hand-off to a blocking worker and back, the JSON answer;
//   2. writing a 50 MB text dense with control characters and NULs as a JSON
//      string, against a general JSON writer, with the bytes allocated.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <sys/resource.h>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "shell/json_text.hpp"

namespace {

std::atomic<std::size_t> allocated_bytes = 0;

}  // namespace

// Counts what the writers allocate. Replacing these two is enough for every
// form of new and delete in the program.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wsized-deallocation"
void* operator new(std::size_t size) {
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

// This thread's CPU time: what the work costs, whatever else the machine runs.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The process's CPU time, in user space and in the kernel.
std::pair<double, double> process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

void bench_call_overhead() {
  constexpr int kWarmUp = 2'000;
  constexpr int kCalls = 20'000;
  vantrope::tasks::Runtime runtime;
  const vantrope::shell::InvokeHandler handler = vantrope::command_table(runtime);
  const nlohmann::json args = {{"repo", "/home/dev/projects/vantrope"}};

  // Round trip, one call in flight; the caller spins, as its own wake-up is
  // not the bridge's cost.
  std::vector<double> micros;
  micros.reserve(kCalls);
  std::atomic<bool> answered = false;
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    answered.store(false, std::memory_order_relaxed);
    vantrope::shell::Invoke call{"git_check", args,
                                 vantrope::shell::Responder([&answered](bool, std::string) {
                                   answered.store(true, std::memory_order_release);
                                 })};
    const auto start = Clock::now();
    handler(call);
    while (!answered.load(std::memory_order_acquire)) {
    }
    const auto end = Clock::now();
    if (i >= kWarmUp)
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::printf("git_check call, stubbed job, one in flight (%d calls)\n", kCalls);
  std::printf("  round trip: median %.2f us   p90 %.2f us   p99 %.2f us\n", percentile(micros, 0.5),
              percentile(micros, 0.9), percentile(micros, 0.99));

  // CPU time the whole process spends per call, the caller sleeping while it
  // waits: the bridge's own work in user space, and the kernel's, which is
  // mostly waking the next thread of each hand-off.
  const auto [user_start, kernel_start] = process_seconds();
  for (int i = 0; i < kCalls; ++i) {
    answered.store(false, std::memory_order_relaxed);
    vantrope::shell::Invoke call{"git_check", args,
                                 vantrope::shell::Responder([&answered](bool, std::string) {
                                   answered.store(true, std::memory_order_release);
                                   answered.notify_one();
                                 })};
    handler(call);
    answered.wait(false, std::memory_order_acquire);
  }
  const auto [user_end, kernel_end] = process_seconds();
  std::printf("  CPU time per call, all threads: user %.2f us, kernel %.2f us\n",
              (user_end - user_start) / kCalls * 1e6, (kernel_end - kernel_start) / kCalls * 1e6);
}

// Status-like text: short lines of names, NUL-separated, with tabs, newlines,
// quotes, backslashes and other control characters mixed in.
std::string make_text(std::size_t size) {
  const std::string pieces[] = {"1 .M N... 100644 100644 100644 3f2a9c",
                                "src/main/app.cpp",
                                std::string(1, '\0'),
                                "\t",
                                "\n",
                                "\"quoted\"",
                                "C:\\path\\file",
                                "\x1b[31m",
                                "\r\n",
                                "é☃",
                                "? untracked/file.txt"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string text;
  text.reserve(size + 64);
  for (;;) {
    const std::string& piece = pieces[pick(random)];
    if (text.size() + piece.size() > size)
      break;
    text += piece;
  }
  text.resize(size, ' ');  // whole pieces only: the text stays valid UTF-8
  return text;
}

template <class Write>
void measure_writer(const char* name, const std::string& text, Write write) {
  constexpr int kRounds = 7;
  std::vector<double> rates;
  std::vector<double> cpu_rates;
  std::size_t allocated = 0;
  std::size_t output = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t before = allocated_bytes.load();
    const double cpu_start = thread_seconds();
    const auto start = Clock::now();
    std::string json = write(text);
    const auto end = Clock::now();
    const double cpu = thread_seconds() - cpu_start;
    cpu_rates.push_back(static_cast<double>(text.size()) / cpu / 1e9);
    allocated = allocated_bytes.load() - before;
    output = json.size();
    rates.push_back(static_cast<double>(text.size()) /
                    std::chrono::duration<double>(end - start).count() / 1e9);
  }
  std::printf(
      "  %-20s wall: median %.2f GB/s, best %.2f GB/s   CPU time: median %.2f GB/s\n"
      "  %-20s allocated %.1f MB for %.1f MB of JSON\n",
      name, percentile(rates, 0.5), *std::max_element(rates.begin(), rates.end()),
      percentile(cpu_rates, 0.5), "", static_cast<double>(allocated) / 1e6,
      static_cast<double>(output) / 1e6);
}

void bench_serialization() {
  const std::string text = make_text(50'000'000);
  const auto escaped = std::count_if(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  std::printf("JSON string of a 50 MB text, %.1f%% of its bytes to escape (%zd NULs)\n",
              100.0 * static_cast<double>(escaped) / static_cast<double>(text.size()),
              std::count(text.begin(), text.end(), '\0'));
  measure_writer(
      "plain copy (floor)", text, [](const std::string& t) { return std::string(t); });
  measure_writer(
      "bridge json_string", text,
      [](const std::string& t) { return vantrope::shell::json_string(t); });
  measure_writer("nlohmann::json dump", text,
                 [](const std::string& t) { return nlohmann::json(t).dump(); });

  // The same bytes as fifty 1 MB answers: the allocator hands back memory
  // already faulted in, which leaves the cost of the escaping itself.
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += 1'000'000)
    pieces.push_back(text.substr(at, 1'000'000));
  std::printf("The same text as %zu answers of 1 MB (warm memory)\n", pieces.size());
  measure_writer("bridge json_string", text, [&pieces](const std::string&) {
    std::size_t total = 0;
    for (const auto& piece : pieces)
      total += vantrope::shell::json_string(piece).size();
    return std::string(std::to_string(total));
  });
}

}  // namespace

// With no argument both run; "call" or "answer" runs one of them.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "call")
    bench_call_overhead();
  if (only.empty() || only == "answer")
    bench_serialization();
}
