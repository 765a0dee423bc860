// Parse throughput of the URL layer on a generated list of real-looking URLs,
// measured side by side with Node's URL parser on the same list in the same run.
//
//   url_bench [count] [rounds]
//
// Figures are CPU time, best of three turns each. With URL_BENCH_KEEP_LIST set
// the list file is left in the temporary folder, e.g. to compare hrefs.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace {

// A fixed-seed generator, so that every run measures the same list.
class Rng {
 public:
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_ = 20261215;
};

constexpr std::string_view kWords[] = {
    "account", "api",    "assets", "blog",     "cart",   "checkout", "docs", "download",
    "events",  "help",   "images", "index",    "login",  "media",    "news", "orders",
    "profile", "search", "shop",   "settings", "static", "support",  "user", "v1",
    "v2",      "video",  "watch",  "wiki",     "2024",   "12345",    "item", "products"};
constexpr std::string_view kSubdomains[] = {"www.", "",        "api.", "cdn.",
                                            "m.",   "static.", "",     "www."};
constexpr std::string_view kNames[] = {"example",   "vantrope", "fox-labs", "acme-corp",
                                       "shopfront", "newsdesk", "mailhub",  "cloudbox",
                                       "codehost",  "maps",     "photos",   "stream"};
constexpr std::string_view kTlds[] = {".com", ".org",   ".net", ".io",
                                      ".dev", ".co.uk", ".de",  ".app"};
constexpr std::string_view kIdnHosts[] = {
    "b\xC3\xBC"
    "cher.example",
    "\xE4\xBE\x8B\xE3\x81\x88.test",
    "ma\xC3\xB1"
    "ana.es",
    "stra\xC3\x9F"
    "e.de"};
constexpr std::string_view kExtensions[] = {"", "", "", ".html", ".js", ".css", ".png", ".json"};
constexpr std::string_view kKeys[] = {"q",          "id",  "page", "utm_source",
                                      "utm_medium", "ref", "lang", "sort"};
constexpr std::string_view kValues[] = {"1",          "42",          "en-US", "desc",
                                        "newsletter", "hello+world", "a%20b", "caf%C3%A9",
                                        "true",       "2026-12-15",  "x/y",   "ts=1702"};

std::string make_url(Rng& rng) {
  std::string u;
  const std::size_t kind = rng.below(100);
  if (kind < 3) {
    u = "mailto:";
    u += rng.pick(kWords);
    u += "@";
    u += rng.pick(kNames);
    u += rng.pick(kTlds);
    return u;
  }
  if (kind < 5) {
    u = "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==";
    return u;
  }
  if (kind < 8) {
    u = "file:///home/user/";
    u += rng.pick(kWords);
    u += "/";
    u += rng.pick(kWords);
    u += ".txt";
    return u;
  }
  if (kind < 10) {
    u = "vantrope://auth?ticket=";
    u += std::to_string(rng.next() % 1000000007);
    return u;
  }
  u = kind < 75 ? "https://" : kind < 90 ? "http://" : kind < 95 ? "wss://" : "ftp://";
  if (rng.chance(3))
    u += "user:pa55@";
  const std::size_t host_kind = rng.below(100);
  if (host_kind < 3) {
    u += std::to_string(rng.below(223) + 1) + "." + std::to_string(rng.below(256)) + "." +
         std::to_string(rng.below(256)) + "." + std::to_string(rng.below(256));
  } else if (host_kind < 5) {
    u += "[2001:db8::" + std::to_string(rng.below(9000) + 1) + "]";
  } else if (host_kind < 7) {
    u += rng.pick(kIdnHosts);
  } else if (host_kind < 10) {
    u += "localhost";
  } else {
    u += rng.pick(kSubdomains);
    u += rng.pick(kNames);
    u += rng.pick(kTlds);
    if (rng.chance(5))
      u[u.find("//") + 2] = 'W';  // some upper case to fold
  }
  if (rng.chance(8))
    u += ":" + std::to_string(rng.chance(30) ? 443 : 1024 + rng.below(60000));
  const std::size_t segments = rng.below(6);
  for (std::size_t i = 0; i < segments; ++i) {
    u += "/";
    u += rng.chance(3) ? std::string_view("..") : rng.pick(kWords);
  }
  if (segments > 0)
    u += rng.pick(kExtensions);
  if (segments == 0 || rng.chance(20))
    u += "/";
  if (rng.chance(40)) {
    const std::size_t pairs = rng.below(4) + 1;
    for (std::size_t i = 0; i < pairs; ++i) {
      u += i == 0 ? "?" : "&";
      u += rng.pick(kKeys);
      u += "=";
      u += rng.pick(kValues);
    }
  }
  if (rng.chance(10)) {
    u += "#";
    u += rng.pick(kWords);
  }
  return u;
}

struct Figure {
  double urls = 0, bytes = 0, seconds = 0;
};

void print(const char* name, const Figure& f) {
  std::printf("%-26s %12.0f URLs/s %9.1f MB/s  (%.3f s)\n", name, f.urls / f.seconds,
              f.bytes / f.seconds / 1e6, f.seconds);
}

// CPU time rather than wall time: the machine is shared, and time spent
// waiting for a core is not the parser's.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename Body>
Figure time_rounds(const std::vector<std::string>& urls, std::size_t bytes, int rounds, Body body) {
  for (const auto& u : urls)
    body(u);  // warm-up
  const double start = cpu_seconds();
  for (int r = 0; r < rounds; ++r)
    for (const auto& u : urls)
      body(u);
  return {static_cast<double>(urls.size()) * rounds, static_cast<double>(bytes) * rounds,
          cpu_seconds() - start};
}

// Runs the Node script on the list file and reads its one JSON line.
bool run_node(const std::string& list_file, int rounds, Figure& out) {
  const std::string command =
      "node '" URL_BENCH_NODE_SCRIPT "' '" + list_file + "' " + std::to_string(rounds);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  if (!got || status != 0)
    return false;
  double sink = 0;
  return std::sscanf(line, "{\"urls\":%lf,\"bytes\":%lf,\"seconds\":%lf,\"sink\":%lf", &out.urls,
                     &out.bytes, &out.seconds, &sink) == 4;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 100;

  Rng rng;
  std::vector<std::string> urls;
  urls.reserve(count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    urls.push_back(make_url(rng));
    bytes += urls.back().size();
  }
  std::size_t failures = 0;
  for (const auto& u : urls)
    failures += vantrope::url::parse(u) ? 0 : 1;
  std::printf("%zu URLs, %zu bytes (mean %.1f), %d rounds, %zu unparsable\n", urls.size(), bytes,
              static_cast<double>(bytes) / urls.size(), rounds, failures);

  const std::string list_file =
      (std::filesystem::temp_directory_path() / ("url_bench_" + std::to_string(getpid()) + ".txt"))
          .string();
  {
    std::ofstream out(list_file, std::ios::binary);
    for (const auto& u : urls)
      out << u << '\n';
  }

  // The machine is shared: the three measures take turns, three times, and
  // each keeps its best turn.
  const auto faster = [](const Figure& a, const Figure& b) {
    return a.seconds == 0 || (b.seconds > 0 && b.urls / b.seconds > a.urls / a.seconds) ? b : a;
  };
  std::size_t sink = 0;
  Figure parse_only, parse_href, node;
  bool node_ran = true;
  for (int turn = 0; turn < 3; ++turn) {
    parse_only = faster(parse_only, time_rounds(urls, bytes, rounds, [&](const std::string& u) {
                          const auto parsed = vantrope::url::parse(u);
                          sink += parsed ? parsed->scheme.size() : 0;
                        }));
    parse_href = faster(parse_href, time_rounds(urls, bytes, rounds, [&](const std::string& u) {
                          const auto parsed = vantrope::url::parse(u);
                          sink += parsed ? parsed->href().size() : 0;
                        }));
    Figure node_turn;
    node_ran = node_ran && run_node(list_file, rounds, node_turn);
    if (node_ran)
      node = faster(node, node_turn);
  }
  print("vantrope::url::parse", parse_only);
  print("vantrope::url::parse + href()", parse_href);
  if (node_ran) {
    print("node new URL(u).href", node);
    std::printf("ratio vantrope::url::parse+href / node: %.2f\n",
                (parse_href.urls / parse_href.seconds) / (node.urls / node.seconds));
  } else {
    std::printf("node: not run (no node on PATH?)\n");
  }
  if (std::getenv("URL_BENCH_KEEP_LIST") == nullptr)
    std::remove(list_file.c_str());
  return sink == 0 ? 1 : 0;
}
