// Cost of judging one page call against the program's access list: the
// list's decision for an already classified page, and the shell's whole
// guard (parse the page's URL, classify it, judge).
#include <benchmark/benchmark.h>

#include <string>

#include "lib/access.hpp"
#include "lib/config.hpp"

namespace {

const vantrope::BuildSettings kDevelopment{"app.vantrope.test", "localhost", true};

struct Fixture {
  vantrope::AccessList list = vantrope::build_access_list(vantrope::web_app_origin(kDevelopment));
  vantrope::url::Url frontend = vantrope::active_frontend_url(kDevelopment);
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Pages of a development build: the development server is local, the web
// application's origin remote.
constexpr const char* kLocalPage = "http://localhost:3000/repos/demo?tab=changes";
constexpr const char* kRemotePage = "https://app.vantrope.test/auth/desktop/finish?ticket=t";
constexpr const char* kOtherPage = "https://evil.test/x";

vantrope::PageOrigin classify(const char* page) {
  return vantrope::classify_page(*vantrope::url::parse(page), fixture().frontend);
}

void BM_AllowsLocal(benchmark::State& state) {
  const auto page = classify(kLocalPage);
  for (auto _ : state)
    benchmark::DoNotOptimize(fixture().list.allows("git_status", "main", "main", page));
}
BENCHMARK(BM_AllowsLocal);

void BM_AllowsRemote(benchmark::State& state) {
  const auto page = classify(kRemotePage);
  for (auto _ : state)
    benchmark::DoNotOptimize(fixture().list.allows("git_status", "main", "main", page));
}
BENCHMARK(BM_AllowsRemote);

void BM_AllowsRefused(benchmark::State& state) {
  const auto page = classify(kOtherPage);
  for (auto _ : state)
    benchmark::DoNotOptimize(fixture().list.allows("git_status", "main", "main", page));
}
BENCHMARK(BM_AllowsRefused);

// For scale: the part of the guard that reads the page's address.
void parse_page(benchmark::State& state, const char* page) {
  for (auto _ : state)
    benchmark::DoNotOptimize(vantrope::url::parse(page));
}
BENCHMARK_CAPTURE(parse_page, local, kLocalPage);
BENCHMARK_CAPTURE(parse_page, remote, kRemotePage);

void guard(benchmark::State& state, const char* command, const char* page) {
  const vantrope::shell::CallSource source{"main", "main", page};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vantrope::judge_call(fixture().list, fixture().frontend, command, source));
  }
}
BENCHMARK_CAPTURE(guard, local_allowed, "git_status", kLocalPage);
BENCHMARK_CAPTURE(guard, remote_allowed, "git_status", kRemotePage);
BENCHMARK_CAPTURE(guard, refused_other_host, "git_status", kOtherPage);
BENCHMARK_CAPTURE(guard, refused_unknown_command, "plugin:window|set_title", kLocalPage);

}  // namespace

BENCHMARK_MAIN();
