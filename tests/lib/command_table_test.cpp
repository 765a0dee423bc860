// The command table driven against stand-in operations: names, argument
// decoding, which operation runs with what, and the shape of every answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "lib/command_table_harness.hpp"
#include "lib/fake_operations.hpp"

namespace {

using bridge_testing::Answer;
using bridge_testing::call;
using bridge_testing::wait;
using nlohmann::json;

class CommandTable : public ::testing::Test {
 protected:
  // Takes the payload by value and moves it into the call, then waits until the answer has
  // arrived. Back-to-back calls in a test therefore never overlap.
  Answer answer(const std::string& name, vantrope::shell::Payload payload) {
    auto pending = call(handler_, name, std::move(payload));
    return wait(pending);
  }

  // Must stay declared before handler_. Members are built in declaration order and destroyed in
  // reverse, so the runtime exists when command_table() receives it and is still there while the
  // handler is destroyed.
  vantrope::tasks::Runtime runtime_;
  vantrope::shell::InvokeHandler handler_ = vantrope::command_table(runtime_);
};

// A handler that does not own a name must return false and leave the invoke whole, so another
// handler could still take it: payload not moved from, responder not used.
TEST_F(CommandTable, LeavesOtherNamesUntouched) {
  // Near misses of real names: other case, stray spaces, a shorter and a longer word, other
  // separators. The entry with an explicit length of 11 is the ten letters of git_status plus a
  // NUL; a comparison that stopped at the NUL would wrongly accept it.
  const std::vector<std::string> names = {
      "",
      "git_Status",
      "GIT_STATUS",
      "git_status ",
      " git_status",
      "git_stat",
      "git_statuses",
      std::string("git_status\0", 11),
      "plugin:git|status",
      "git-status",
      "git_log",
  };
  for (const auto& name : names) {
    // Dumping the name as JSON puts it in quotes and escapes the NUL, so the empty, padded and
    // NUL-carrying names can be told apart in a failure message.
    SCOPED_TRACE(json(name).dump());
    bool answered = false;
    // The responder's callback holds a reference to the flag, so the flag is declared first and
    // outlives the invoke.
    vantrope::shell::Invoke invoke{
        name, json{{"repo", "/r"}},
        vantrope::shell::Responder([&answered](bool, std::string) { answered = true; })};
    EXPECT_FALSE(handler_(invoke));
    EXPECT_FALSE(invoke.responder.answered());
    // Decoding that moved the payload out before checking the name would show up here. The inner
    // parentheses are needed because the preprocessor splits macro arguments at commas inside
    // braces.
    EXPECT_EQ(std::get<json>(invoke.payload), (json{{"repo", "/r"}}));
    EXPECT_FALSE(answered);
  }
}

// Each command decodes its arguments and runs its own operation with its own
// words; a member the command does not know is ignored.
TEST_F(CommandTable, RunsEachCommandsOperationWithItsArguments) {
  struct Case {
    const char* name;
    json args;
    std::string report;
  };
  // The member order of the JSON does not matter: git_diff is given mode, file, repo and still
  // reports repo, file, mode. Lists keep order and duplicates, so files a, b, a end the report as
  // "--|a|b|a". Names are matched by exact case, so "Repo" does not replace "repo".
  const std::vector<Case> cases = {
      {"git_status",
       {{"repo", "/r"}},
       "fixed_list|/r|status|--porcelain=v2|--branch|-z|--untracked-files=all"},
      {"git_check", {{"repo", "/r"}, {"extra", 1}, {"Repo", "/other"}}, "check|/r"},
      {"git_branches", {{"repo", "/r"}}, "fixed_list|/r|branch|--format=%(refname:short)"},
      {"git_remote_url", {{"repo", "/r"}}, "fixed_list|/r|remote|get-url|origin"},
      {"git_diff",
       {{"mode", "staged"}, {"file", "a b.txt"}, {"repo", "/r"}},
       "diff|/r|a b.txt|staged"},
      {"git_stage", {{"repo", "/r"}, {"files", {"a", "b", "a"}}}, "path_list|/r|add|--|a|b|a"},
      {"git_unstage", {{"repo", "/r"}, {"files", {"a"}}}, "path_list|/r|restore|--staged|--|a"},
      {"git_discard", {{"repo", "/r"}, {"files", {"."}}}, "path_list|/r|restore|--|."},
      {"git_commit", {{"repo", "/r"}, {"message", " two\nlines "}}, "commit|/r| two\nlines "},
      {"git_pull", {{"repo", "/r"}}, "fixed_list|/r|pull|--ff-only"},
      {"git_push", {{"repo", "/r"}}, "fixed_list|/r|push|-u|origin|HEAD"},
      {"git_switch",
       {{"repo", "/r"}, {"branch", "main"}, {"create", false}},
       "switch|/r|main|false"},
      {"git_switch", {{"repo", "/r"}, {"branch", "new"}, {"create", true}}, "switch|/r|new|true"},
      // Decoding passes these on; judging them is the operation's work.
      {"git_check", {{"repo", ""}}, "check|"},
      {"git_stage", {{"repo", "/r"}, {"files", json::array()}}, "path_list|/r|add|--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const Answer got = answer(c.name, c.args);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text(), c.report);
  }
}

// The first argument that fails, in the command's order, ends the call with
// its error; no operation starts.
TEST_F(CommandTable, RefusesBadArgumentsBeforeAnyOperation) {
  // The payload is held as the variant type rather than as JSON, because some cases send raw
  // bytes.
  struct Case {
    const char* name;
    vantrope::shell::Payload payload;
    std::string error;
  };
  // An absent key and a key of the wrong type give different errors: {} says "missing required
  // key", while {"repo": null} says "invalid type: null". A payload that is an array, null or a
  // string counts as having no keys. Bytes are refused as bytes even when they spell "{}". With
  // repo 1 and mode 2, git_diff names repo; with repo corrected it names the missing file, ahead
  // of the bad mode.
  const std::vector<Case> cases = {
      {"git_status", json::object(),
       "invalid args `repo` for command `git_status`: command git_status missing required key "
       "repo"},
      {"git_status", json{{"Repo", "/r"}},
       "invalid args `repo` for command `git_status`: command git_status missing required key "
       "repo"},
      {"git_check", json::array({"/r"}),
       "invalid args `repo` for command `git_check`: command git_check missing required key repo"},
      {"git_check", json(nullptr),
       "invalid args `repo` for command `git_check`: command git_check missing required key repo"},
      {"git_check", json("/r"),
       "invalid args `repo` for command `git_check`: command git_check missing required key repo"},
      {"git_switch", json{{"repo", "/r"}},
       "invalid args `branch` for command `git_switch`: command git_switch missing required key "
       "branch"},
      {"git_switch", json{{"repo", "/r"}, {"branch", "b"}},
       "invalid args `create` for command `git_switch`: command git_switch missing required key "
       "create"},
      {"git_switch", json{{"repo", "/r"}, {"branch", "b"}, {"create", "true"}},
       "invalid args `create` for command `git_switch`: invalid type: string \"true\", expected a "
       "boolean"},
      {"git_switch", json{{"repo", "/r"}, {"branch", "b"}, {"create", 1}},
       "invalid args `create` for command `git_switch`: invalid type: integer `1`, expected a "
       "boolean"},
      {"git_switch", json{{"repo", "/r"}, {"branch", "b"}, {"create", nullptr}},
       "invalid args `create` for command `git_switch`: invalid type: null, expected a boolean"},
      {"git_status", json{{"repo", nullptr}},
       "invalid args `repo` for command `git_status`: invalid type: null, expected a string"},
      {"git_status", json{{"repo", 7}},
       "invalid args `repo` for command `git_status`: invalid type: integer `7`, expected a "
       "string"},
      {"git_status", json{{"repo", -2}},
       "invalid args `repo` for command `git_status`: invalid type: integer `-2`, expected a "
       "string"},
      {"git_status", json{{"repo", 1.5}},
       "invalid args `repo` for command `git_status`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"git_status", json{{"repo", false}},
       "invalid args `repo` for command `git_status`: invalid type: boolean `false`, expected a "
       "string"},
      {"git_status", json{{"repo", json::array({"/r"})}},
       "invalid args `repo` for command `git_status`: invalid type: sequence, expected a string"},
      {"git_status", json{{"repo", {{"path", "/r"}}}},
       "invalid args `repo` for command `git_status`: invalid type: map, expected a string"},
      {"git_stage", json{{"repo", "/r"}, {"files", "a.txt"}},
       "invalid args `files` for command `git_stage`: invalid type: string \"a.txt\", expected a "
       "sequence"},
      {"git_discard", json{{"repo", "/r"}, {"files", {"a.txt", 1}}},
       "invalid args `files` for command `git_discard`: invalid type: integer `1`, expected a "
       "string"},
      {"git_unstage", json{{"repo", "/r"}, {"files", {nullptr}}},
       "invalid args `files` for command `git_unstage`: invalid type: null, expected a string"},
      // The first failure in table order is the one reported.
      {"git_diff", json{{"repo", 1}, {"mode", 2}},
       "invalid args `repo` for command `git_diff`: invalid type: integer `1`, expected a string"},
      {"git_diff", json{{"repo", "/r"}, {"mode", 2}},
       "invalid args `file` for command `git_diff`: command git_diff missing required key file"},
      {"git_commit", json{{"repo", "/r"}, {"message", json::array()}},
       "invalid args `message` for command `git_commit`: invalid type: sequence, expected a "
       "string"},
      {"git_status", vantrope::shell::Bytes{'{', '}'},
       "invalid args `repo` for command `git_status`: command git_status expected a value for "
       "key repo but the IPC call used a bytes payload"},
      {"git_switch", vantrope::shell::Bytes{},
       "invalid args `repo` for command `git_switch`: command git_switch expected a value for "
       "key repo but the IPC call used a bytes payload"},
      // A string found is shown as JSON text, escapes and all.
      {"git_switch", json{{"repo", "/r"}, {"branch", "b"}, {"create", "a\"\n"}},
       "invalid args `create` for command `git_switch`: invalid type: string \"a\\\"\\n\", "
       "expected a boolean"},
  };
  // The counter belongs to the whole process and other tests raise it too, so the check compares
  // against its value at this point and not against zero.
  const int started_before = fake_git::operations_started;
  for (const auto& c : cases) {
    // The trace gives the position in the table, found by pointer difference, because a bytes
    // payload has no JSON text to print.
    SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases.data()));
    // The table is const, so a copy is made that can be moved into the call.
    vantrope::shell::Payload payload = c.payload;
    const Answer got = answer(c.name, std::move(payload));
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), c.error);
  }
  EXPECT_EQ(fake_git::operations_started, started_before);
}

// Success text and failure message both travel as JSON strings, whole.
TEST_F(CommandTable, AnswersOutcomesAsJsonStrings) {
  const Answer failed = answer("git_check", json{{"repo", "/fail"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text(), fake_git::kFailMessage);
  EXPECT_EQ(failed.json, R"("refused path: \"a\\b\"\n\u0001")");

  // Kept as an array so that sizeof counts past the embedded NUL; the 1 taken off is the literal's
  // own terminator. A string built from a plain pointer would end after "nul". The space after
  // \x1f also ends the hex escape.
  static constexpr char kAwkward[] = "nul\0here\ttab \"q\" \\ \x1f é";
  const std::string awkward(kAwkward, sizeof kAwkward - 1);
  const Answer passed = answer("git_commit", json{{"repo", "/r"}, {"message", awkward}});
  EXPECT_TRUE(passed.ok);
  EXPECT_EQ(passed.text(), "commit|/r|" + awkward);
  EXPECT_EQ(passed.json, R"("commit|/r|nul\u0000here\ttab \"q\" \\ \u001f é")");
}

}  // namespace
