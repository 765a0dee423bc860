#include "git/commands.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "git/operations.hpp"
#include "git/worker.hpp"

namespace vantrope::git {
namespace {

using tasks::Runtime;
using Json = nlohmann::json;

constexpr std::array<std::string_view, 5> kStatusArgs = {"status", "--porcelain=v2", "--branch",
                                                         "-z", "--untracked-files=all"};
constexpr std::array<std::string_view, 2> kBranchesArgs = {"branch", "--format=%(refname:short)"};
constexpr std::array<std::string_view, 3> kRemoteUrlArgs = {"remote", "get-url", "origin"};
constexpr std::array<std::string_view, 2> kPullArgs = {"pull", "--ff-only"};
constexpr std::array<std::string_view, 4> kPushArgs = {"push", "-u", "origin", "HEAD"};
constexpr std::array<std::string_view, 1> kStageWords = {"add"};
constexpr std::array<std::string_view, 2> kUnstageWords = {"restore", "--staged"};
constexpr std::array<std::string_view, 1> kDiscardWords = {"restore"};

// ---- JSON string writing ----
//
// Answers can be tens of megabytes (a status or diff of a large tree), so the
// text is measured first and then written once into a buffer of the right
// size. Both passes take sixteen bytes at a time with the compiler's portable
// vector type (SSE2 on x86-64, NEON on ARM): measuring counts escapes lane by
// lane without a branch; writing copies blocks with nothing to escape whole
// and runs the rest through a table, byte by byte but without branches. Each
// table entry is copied as 8 bytes and the output advanced by its real
// length, which needs 8 bytes of slack after the end of the output.

struct Escape {
  char text[8];  // the byte itself, or its escape, padded
  std::uint8_t length;
};

constexpr std::array<Escape, 256> make_escapes() {
  std::array<Escape, 256> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    Escape& escape = table[byte];
    escape = {{static_cast<char>(byte)}, 1};
    const auto two = [&](char letter) { escape = {{'\\', letter}, 2}; };
    switch (byte) {
      case '"':
        two('"');
        break;
      case '\\':
        two('\\');
        break;
      case '\b':
        two('b');
        break;
      case '\f':
        two('f');
        break;
      case '\n':
        two('n');
        break;
      case '\r':
        two('r');
        break;
      case '\t':
        two('t');
        break;
      default:
        if (byte < 0x20) {
          escape = {{'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]}, 6};
        }
    }
  }
  return table;
}

constexpr std::array<Escape, 256> kEscapes = make_escapes();
constexpr std::size_t kSlack = 8;

using Block = unsigned char __attribute__((vector_size(16)));
// A comparison gives 0xff in each lane where it holds, 0 elsewhere.
using Lanes = Block;

Block load_block(const char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

Lanes controls(Block block) {
  return reinterpret_cast<Lanes>(block < 0x20);
}

Lanes to_escape(Block block) {
  return controls(block) | reinterpret_cast<Lanes>(block == '"') |
         reinterpret_cast<Lanes>(block == '\\');
}

// Controls with a two-character escape; the others take six characters.
Lanes short_controls(Block block) {
  return reinterpret_cast<Lanes>(block == '\b') | reinterpret_cast<Lanes>(block == '\f') |
         reinterpret_cast<Lanes>(block == '\n') | reinterpret_cast<Lanes>(block == '\r') |
         reinterpret_cast<Lanes>(block == '\t');
}

bool any(Lanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

const Escape& escape_of(char byte) {
  return kEscapes[static_cast<std::uint8_t>(byte)];
}

char* put(char* out, char byte) {
  const Escape& escape = escape_of(byte);
  std::memcpy(out, escape.text, 8);
  return out + escape.length;
}

std::size_t escaped_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  const char* next = text.data();
  const char* const end = next + text.size();
  while (end - next >= 16) {
    // Per-lane counts: every escape adds 1, a six-character one 4 more.
    // Subtracting 0xff adds 1; 255 rounds cannot overflow a lane.
    Block escapes{};
    Block long_escapes{};
    for (int round = 0; round < 255 && end - next >= 16; ++round, next += 16) {
      const Block block = load_block(next);
      escapes -= to_escape(block);
      long_escapes -= controls(block) & ~short_controls(block);
    }
    for (int lane = 0; lane < 16; ++lane) {
      size += escapes[lane] + 4 * std::size_t{long_escapes[lane]};
    }
  }
  for (; next != end; ++next) {
    size += escape_of(*next).length - 1;
  }
  return size;
}

// Faulting in a large answer 4 KiB at a time costs more than escaping it, so
// its buffer asks for huge pages before it is first touched.
void advise_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (begin < end) {
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
}

// Writes `text` escaped at `out`, which has room for the escaped text and
// kSlack bytes more. Returns the end of what was written.
char* write_escaped(std::string_view text, char* out) {
  const char* next = text.data();
  const char* const end = next + text.size();
  for (; end - next >= 16; next += 16) {
    if (!any(to_escape(load_block(next)))) {
      std::memcpy(out, next, 16);
      out += 16;
      continue;
    }
    for (int i = 0; i < 16; ++i) {
      out = put(out, next[i]);
    }
  }
  for (; next != end; ++next) {
    out = put(out, *next);
  }
  return out;
}

// ---- Argument decoding ----

// What a mismatched argument turned out to be, for the error's detail.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + json_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "an unreadable value";
}

// Reads one call's arguments, key by key in the command's order. The first
// failure is kept as the call's answer and ends decoding. Values are moved
// out of the payload: the call owns it and needs nothing else from it.
class Arguments {
 public:
  Arguments(std::string_view command, shell::Payload& payload)
      : command_(command), payload_(payload) {}

  bool read(std::string_view key, std::string& out) {
    Json* value = member(key);
    if (value == nullptr) {
      return false;
    }
    if (!value->is_string()) {
      return mismatch(key, *value, "a string");
    }
    out = std::move(value->get_ref<std::string&>());
    return true;
  }

  bool read(std::string_view key, bool& out) {
    Json* value = member(key);
    if (value == nullptr) {
      return false;
    }
    if (!value->is_boolean()) {
      return mismatch(key, *value, "a boolean");
    }
    out = value->get<bool>();
    return true;
  }

  bool read(std::string_view key, std::vector<std::string>& out) {
    Json* value = member(key);
    if (value == nullptr) {
      return false;
    }
    if (!value->is_array()) {
      return mismatch(key, *value, "a sequence");
    }
    for (const Json& element : *value) {
      if (!element.is_string()) {
        return mismatch(key, element, "a string");
      }
    }
    out.reserve(value->size());
    for (Json& element : *value) {
      out.push_back(std::move(element.get_ref<std::string&>()));
    }
    return true;
  }

  GitOutcome failure() && { return GitOutcome::failure(std::move(error_)); }

 private:
  Json* member(std::string_view key) {
    if (std::holds_alternative<shell::Bytes>(payload_)) {
      fail(key, "command " + std::string(command_) + " expected a value for key " +
                    std::string(key) + " but the IPC call used a bytes payload");
      return nullptr;
    }
    // Arguments that are not an object have no members at all.
    Json& arguments = std::get<Json>(payload_);
    if (arguments.is_object()) {
      if (auto found = arguments.find(key); found != arguments.end()) {
        return &*found;
      }
    }
    fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return nullptr;
  }

  bool mismatch(std::string_view key, const Json& found, std::string_view expected) {
    fail(key, "invalid type: " + describe_found(found) + ", expected " + std::string(expected));
    return false;
  }

  void fail(std::string_view key, const std::string& detail) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
             "`: " + detail;
  }

  std::string_view command_;
  shell::Payload& payload_;
  std::string error_;
};

template <class... Params>
using CommandFunction = asio::awaitable<GitOutcome> (*)(Runtime&, Params...);

// Decodes the command's arguments under `keys`, in order, and runs it; a
// call whose arguments do not decode ends here, before any job is started.
template <class... Params, class... Keys>
requires(sizeof...(Params) == sizeof...(Keys)) asio::awaitable<GitOutcome> decode_then_run(
    Runtime& runtime, Arguments& args, CommandFunction<Params...> command, Keys... keys) {
  std::tuple<Params...> values;
  const bool decoded =
      std::apply([&](Params&... value) { return (args.read(keys, value) && ...); }, values);
  if (!decoded) {
    co_return std::move(args).failure();
  }
  co_return co_await std::apply(
      [&](Params&... value) { return command(runtime, std::move(value)...); }, values);
}

struct Command {
  std::string_view name;
  asio::awaitable<GitOutcome> (*run)(Runtime&, Arguments&);
};

constexpr std::array<Command, 12> kCommands = {{
    {"git_status",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_status, "repo"); }},
    {"git_check",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_check, "repo"); }},
    {"git_branches",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_branches, "repo"); }},
    {"git_remote_url",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_remote_url, "repo"); }},
    {"git_diff",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git_diff, "repo", "file", "mode");
     }},
    {"git_stage",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_stage, "repo", "files"); }},
    {"git_unstage",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_unstage, "repo", "files"); }},
    {"git_discard",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_discard, "repo", "files"); }},
    {"git_commit",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git_commit, "repo", "message");
     }},
    {"git_pull", [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_pull, "repo"); }},
    {"git_push", [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git_push, "repo"); }},
    {"git_switch",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git_switch, "repo", "branch", "create");
     }},
}};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

// ---- One call ----

void answer(shell::Responder& responder, GitOutcome outcome) {
  const bool success = outcome.is_success();
  std::string json;
  {
    // The outcome's text is gone before the answer travels on, so a large
    // text never exists more than twice: as it came and as JSON.
    std::string text = std::move(outcome).take_text();
    json = json_string(text);
  }
  if (success) {
    responder.resolve(std::move(json));
  } else {
    responder.reject(std::move(json));
  }
}

asio::awaitable<void> serve(Runtime& runtime, const Command& command, shell::Payload payload,
                            shell::Responder responder) {
  try {
    Arguments args(command.name, payload);
    answer(responder, co_await command.run(runtime, args));
  } catch (const std::exception& fault) {
    // Only running out of memory gets here; the call still gets its answer.
    responder.reject(json_string(fault.what()));
  }
}

}  // namespace

std::string json_string(std::string_view text) {
  const std::size_t size = escaped_size(text);
  std::string json;
  json.reserve(size + kSlack);
  advise_huge_pages(json.data(), size + kSlack);
  json.resize(size + kSlack);
  char* out = json.data();
  *out++ = '"';
  out = write_escaped(text, out);
  *out = '"';
  json.resize(size);  // drops the slack; keeps the buffer
  return json;
}

asio::awaitable<GitOutcome> run_fixed_list(Runtime& runtime, std::string repo,
                                           std::span<const std::string_view> args) {
  return run_on_worker(runtime,
                       [repo = std::move(repo), args] { return fixed_list_operation(repo, args); });
}

asio::awaitable<GitOutcome> run_path_list(Runtime& runtime, std::string repo,
                                          std::vector<std::string> files,
                                          std::span<const std::string_view> leading_words) {
  return run_on_worker(runtime, [repo = std::move(repo), files = std::move(files), leading_words] {
    return path_list_operation(repo, files, leading_words);
  });
}

asio::awaitable<GitOutcome> git_status(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kStatusArgs);
}

asio::awaitable<GitOutcome> git_check(Runtime& runtime, std::string repo) {
  return run_on_worker(runtime, [repo = std::move(repo)] { return check_operation(repo); });
}

asio::awaitable<GitOutcome> git_branches(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kBranchesArgs);
}

asio::awaitable<GitOutcome> git_remote_url(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kRemoteUrlArgs);
}

asio::awaitable<GitOutcome> git_diff(Runtime& runtime, std::string repo, std::string file,
                                     std::string mode) {
  return run_on_worker(runtime,
                       [repo = std::move(repo), file = std::move(file), mode = std::move(mode)] {
                         return diff_operation(repo, file, mode);
                       });
}

asio::awaitable<GitOutcome> git_stage(Runtime& runtime, std::string repo,
                                      std::vector<std::string> files) {
  return run_path_list(runtime, std::move(repo), std::move(files), kStageWords);
}

asio::awaitable<GitOutcome> git_unstage(Runtime& runtime, std::string repo,
                                        std::vector<std::string> files) {
  return run_path_list(runtime, std::move(repo), std::move(files), kUnstageWords);
}

asio::awaitable<GitOutcome> git_discard(Runtime& runtime, std::string repo,
                                        std::vector<std::string> files) {
  return run_path_list(runtime, std::move(repo), std::move(files), kDiscardWords);
}

asio::awaitable<GitOutcome> git_commit(Runtime& runtime, std::string repo, std::string message) {
  return run_on_worker(runtime, [repo = std::move(repo), message = std::move(message)] {
    return commit_operation(repo, message);
  });
}

asio::awaitable<GitOutcome> git_pull(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kPullArgs);
}

asio::awaitable<GitOutcome> git_push(Runtime& runtime, std::string repo) {
  return run_fixed_list(runtime, std::move(repo), kPushArgs);
}

asio::awaitable<GitOutcome> git_switch(Runtime& runtime, std::string repo, std::string branch,
                                       bool create) {
  return run_on_worker(runtime, [repo = std::move(repo), branch = std::move(branch), create] {
    return switch_operation(repo, branch, create);
  });
}

shell::InvokeHandler command_table(Runtime& runtime) {
  return [&runtime](shell::Invoke& call) {
    const Command* command = find_command(call.command);
    if (command == nullptr) {
      return false;
    }
    runtime.spawn(serve(runtime, *command, std::move(call.payload), std::move(call.responder)));
    return true;
  };
}

}  // namespace vantrope::git
