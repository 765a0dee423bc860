#include "lib/command_table.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/commands.hpp"
#include "shell/json_text.hpp"

namespace vantrope {
namespace {

using git::GitOutcome;
using shell::json_string;
using tasks::Runtime;
using Json = nlohmann::json;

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
    if (value == nullptr)
      return false;
    if (!value->is_string())
      return mismatch(key, *value, "a string");
    out = std::move(value->get_ref<std::string&>());
    return true;
  }

  bool read(std::string_view key, bool& out) {
    Json* value = member(key);
    if (value == nullptr)
      return false;
    if (!value->is_boolean())
      return mismatch(key, *value, "a boolean");
    out = value->get<bool>();
    return true;
  }

  bool read(std::string_view key, std::vector<std::string>& out) {
    Json* value = member(key);
    if (value == nullptr)
      return false;
    if (!value->is_array())
      return mismatch(key, *value, "a sequence");
    for (const Json& element : *value)
      if (!element.is_string())
        return mismatch(key, element, "a string");
    out.reserve(value->size());
    for (Json& element : *value)
      out.push_back(std::move(element.get_ref<std::string&>()));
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
      if (auto found = arguments.find(key); found != arguments.end())
        return &*found;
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
  if (!decoded)
    co_return std::move(args).failure();
  co_return co_await std::apply(
      [&](Params&... value) { return command(runtime, std::move(value)...); }, values);
}

struct Command {
  std::string_view name;
  asio::awaitable<GitOutcome> (*run)(Runtime&, Arguments&);
};

// The one list of the Git commands: the access list grants and denies these
// names (git_command_names()), in this order.
constexpr std::array<Command, 12> kCommands = {{
    {"git_branches",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git::git_branches, "repo"); }},
    {"git_check",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git::git_check, "repo"); }},
    {"git_commit",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git::git_commit, "repo", "message");
     }},
    {"git_diff",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git::git_diff, "repo", "file", "mode");
     }},
    {"git_discard",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git::git_discard, "repo", "files");
     }},
    {"git_pull",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git::git_pull, "repo"); }},
    {"git_push",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git::git_push, "repo"); }},
    {"git_remote_url",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git::git_remote_url, "repo"); }},
    {"git_stage",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git::git_stage, "repo", "files");
     }},
    {"git_status",
     [](Runtime& r, Arguments& a) { return decode_then_run(r, a, &git::git_status, "repo"); }},
    {"git_switch",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git::git_switch, "repo", "branch", "create");
     }},
    {"git_unstage",
     [](Runtime& r, Arguments& a) {
       return decode_then_run(r, a, &git::git_unstage, "repo", "files");
     }},
}};

constexpr std::array<std::string_view, kCommands.size()> kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  std::ranges::transform(kCommands, names.begin(), &Command::name);
  return names;
}();
static_assert(std::ranges::is_sorted(kCommandNames) &&
                  std::ranges::adjacent_find(kCommandNames) == kCommandNames.end(),
              "one entry per name, in name order");

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name)
      return &command;
  return nullptr;
}

// One call.

// The outcome's text goes on as it is: the shell writes it in whatever form its channel needs.
void answer(shell::Responder& responder, GitOutcome outcome) {
  const bool success = outcome.is_success();
  std::string text = std::move(outcome).take_text();
  if (success)
    responder.resolve_text(std::move(text));
  else
    responder.reject_text(std::move(text));
}

asio::awaitable<void> serve(Runtime& runtime, const Command& command, shell::Payload payload,
                            shell::Responder responder) {
  try {
    Arguments args(command.name, payload);
    answer(responder, co_await command.run(runtime, args));
  } catch (const std::exception& fault) {
    // Only running out of memory gets here; the call still gets its answer.
    responder.reject_text(fault.what());
  }
}

}  // namespace

std::span<const std::string_view> git_command_names() {
  return kCommandNames;
}

shell::InvokeHandler command_table(Runtime& runtime) {
  return [&runtime](shell::Invoke& call) {
    const Command* command = find_command(call.command);
    if (command == nullptr)
      return false;
    runtime.spawn(serve(runtime, *command, std::move(call.payload), std::move(call.responder)));
    return true;
  };
}

}  // namespace vantrope
