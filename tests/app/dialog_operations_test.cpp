// The dialogs a window answers natively: what the page's message becomes for the system's
// dialog, and the one reply each gets, whichever system shows them.
#include "app/dialog_operations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace tarn {
namespace {

using nlohmann::json;

struct OptionsCase {
  const char *name;
  const char *options; // as JSON text
  std::string title;
  std::string default_path;
  std::vector<platform::FileFilter> filters;
};

void PrintTo(const OptionsCase &c, std::ostream *os) { *os << c.name; }

class FileDialogOptionsFromPage : public testing::TestWithParam<OptionsCase> {};

TEST_P(FileDialogOptionsFromPage, FieldsOfAnotherTypeAreLeftOut) {
  using Kind = platform::FileDialogKind;
  for (const Kind kind : {Kind::Save, Kind::Open, Kind::Folder}) {
    platform::FileDialogOptions options =
        file_dialog_options(json::parse(GetParam().options), kind);
    EXPECT_EQ(options.kind, kind);
    EXPECT_EQ(options.title, GetParam().title);
    EXPECT_EQ(options.default_path, GetParam().default_path);
    EXPECT_EQ(options.filters, GetParam().filters);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDialogOptionsFromPage,
    testing::Values(OptionsCase{"as the page sends them",
                                R"({"title": "保存备份", "defaultPath": "SU2024_备份.tarn",
                        "filters": [{"name": "Tallpine Backup", "extensions": ["tarn"]}]})",
                                "保存备份",
                                "SU2024_备份.tarn",
                                {{"Tallpine Backup", {"tarn"}}}},
                    OptionsCase{"not an object", "[1, 2]", "", "", {}},
                    OptionsCase{"wrong types",
                                R"({"title": 5, "defaultPath": ["a"],
                        "filters": ["tarn", {"name": 7, "extensions": ["zip", 3, null]}, null]})",
                                "",
                                "",
                                {{"", {"zip"}}}},
                    OptionsCase{
                        "filters not a list", R"({"filters": {"name": "x"}})", "", "", {}}));

// Records what the dialogs were asked and lets the test answer them later, as a user would.
class DialogOperations : public testing::Test {
protected:
  DialogOperations() {
    add_dialog_operations(
        host, NativeDialogs{
                  [this](const platform::FileDialogOptions &options, NativeDialogs::PathChosen d) {
                    asked_files.push_back(options);
                    path_chosen = std::move(d);
                  },
                  [this](const std::string &text) { messages.push_back(text); },
                  [this](const std::string &text, std::function<void(bool)> d) {
                    messages.push_back(text);
                    answered = std::move(d);
                  },
                  [this](const std::string &url) {
                    opened.push_back(url);
                    return url.starts_with("mailto:") ? std::string("没有邮件程序") : std::string();
                  },
              });
  }

  // Sends one message; answers the replies sent for it so far (more may come later).
  std::shared_ptr<std::vector<json>> send(const json &message) {
    auto replies = std::make_shared<std::vector<json>>();
    EXPECT_TRUE(host.receive(message.dump(), BridgeReply([replies](const std::string &text) {
                               replies->push_back(json::parse(text));
                             })));
    return replies;
  }

  WorkerPool pool{1};
  Dispatcher dispatcher{{}, pool, [](std::function<void()> task) { task(); }};
  BridgeHost host{dispatcher};
  std::vector<platform::FileDialogOptions> asked_files;
  NativeDialogs::PathChosen path_chosen;
  std::function<void(bool)> answered;
  std::vector<std::string> messages;
  std::vector<std::string> opened;
};

TEST_F(DialogOperations, FileDialogsAnswerOnceTheUserHasChosen) {
  using Kind = platform::FileDialogKind;
  const struct {
    const char *op;
    Kind kind;
    std::string default_path; // "" sends no options
    std::optional<std::string> chosen;
  } cases[] = {
      {"dialog.save", Kind::Save, "a.tarn", "C:\\备份\\a.tarn"},
      {"dialog.open", Kind::Open, "", std::nullopt},
      {"dialog.folder", Kind::Folder, "D:\\历史", "D:\\历史\\2024"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    json message = {{"op", c.op}};
    if (!c.default_path.empty()) {
      message["options"] = {{"defaultPath", c.default_path}};
    }
    asked_files.clear();
    auto replies = send(message);
    ASSERT_EQ(asked_files.size(), 1u);
    EXPECT_EQ(asked_files[0].kind, c.kind);
    EXPECT_EQ(asked_files[0].default_path, c.default_path);
    EXPECT_TRUE(replies->empty());
    path_chosen(c.chosen);
    EXPECT_EQ(
        *replies,
        (std::vector<json>{{{"ok", true}, {"value", c.chosen ? json(*c.chosen) : json(nullptr)}}}));
  }
}

TEST_F(DialogOperations, AMessageIsAnsweredAtOnceAQuestionWhenAnswered) {
  auto shown = send({{"op", "dialog.message"}, {"text", "完成"}});
  EXPECT_EQ(*shown, (std::vector<json>{{{"ok", true}, {"value", nullptr}}}));
  auto asked = send({{"op", "dialog.ask"}, {"text", "继续吗？"}});
  EXPECT_EQ(messages, (std::vector<std::string>{"完成", "继续吗？"}));
  EXPECT_TRUE(asked->empty());
  answered(false);
  EXPECT_EQ(*asked, (std::vector<json>{{{"ok", true}, {"value", false}}}));
}

TEST_F(DialogOperations, OnlyWebMailAndPhoneAddressesReachTheBrowser) {
  const json refused = {{"ok", false}, {"error", "只能打开 http、https、mailto 或 tel 地址"}};
  for (const char *url : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", ""}) {
    EXPECT_EQ(*send({{"op", "openUrl"}, {"url", url}}), std::vector<json>{refused}) << url;
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(*send({{"op", "openUrl"}, {"url", "https://example.com/"}}),
            (std::vector<json>{{{"ok", true}, {"value", nullptr}}}));
  EXPECT_EQ(*send({{"op", "openUrl"}, {"url", "mailto:a@b.c"}}),
            (std::vector<json>{{{"ok", false}, {"error", "没有邮件程序"}}}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/", "mailto:a@b.c"}));
}

} // namespace
} // namespace tarn
