#include <gtest/gtest.h>

#include "shell/dialog.hpp"

namespace {

using nlohmann::json;

TEST(OpenDialogOptions, ReadsWhatAPageSends) {
  auto r = vantrope::shell::parse_open_dialog_options(json::parse(R"({
    "title": "Pick a repository", "directory": true, "multiple": false,
    "defaultPath": "/home/me",
    "filters": [{"name": "Text", "extensions": ["txt", "md"]}, {"name": "All", "extensions": ["*"]}]
  })"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& o = r.value();
  EXPECT_EQ(o.title, "Pick a repository");
  EXPECT_TRUE(o.directory);
  EXPECT_FALSE(o.multiple);
  EXPECT_EQ(o.default_path, "/home/me");
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].name, "Text");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_EQ(o.filters[1].extensions, (std::vector<std::string>{"*"}));
}

TEST(OpenDialogOptions, AbsentAndNullMembersKeepDefaults) {
  for (const char* text : {"null", "{}", R"({"title":null,"directory":null,"filters":null})"}) {
    SCOPED_TRACE(text);
    auto r = vantrope::shell::parse_open_dialog_options(json::parse(text));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().title);
    EXPECT_FALSE(r.value().directory);
    EXPECT_FALSE(r.value().multiple);
    EXPECT_TRUE(r.value().filters.empty());
  }
}

TEST(OpenDialogOptions, WrongTypesAreRefusedNamingTheOption) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "dialog options must be an object"},
      {R"({"title": 5})", "invalid dialog option `title`"},
      {R"({"directory": "yes"})", "invalid dialog option `directory`"},
      {R"({"multiple": 1})", "invalid dialog option `multiple`"},
      {R"({"defaultPath": []})", "invalid dialog option `defaultPath`"},
      {R"({"filters": {}})", "invalid dialog option `filters`"},
      {R"({"filters": [{"name": "x"}]})", "invalid dialog option `filters`"},
      {R"({"filters": [{"name": "x", "extensions": [1]}]})", "invalid dialog option `filters`"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = vantrope::shell::parse_open_dialog_options(json::parse(text));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
  }
}

}  // namespace
