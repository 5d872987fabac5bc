// What the page's dialog calls ask for, and the answers it gets when a dialog closes. The
// GTK dialogs themselves are driven in the GUI test.
#include "framework/dialog_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace hx::fw::detail {
namespace {

// Every call comes from window "main" at a fixed page URL, so only the command and its arguments
// vary.
Call call_of(const char* command, nlohmann::json args) {
  return Call{command, std::move(args), "main", "hxapp://localhost/index.html"};
}

// Buttons are flattened to "answer=label" strings, e.g. "Ok=OK", so order, answers and labels are
// compared at once.
std::vector<std::string> answers_of(const MessageRequest& request) {
  std::vector<std::string> out;
  for (const auto& b : request.buttons) out.push_back(b.answer + "=" + b.label);
  return out;
}

TEST(DialogMessage, ButtonSetsAndTheirAnswers) {
  struct Case {
    nlohmann::json buttons;
    std::vector<std::string> shown;
    std::string closed;  // the answer when the dialog is closed without a button
  };
  // Without buttons there is a single Ok. Preset names list Cancel or No first. Custom objects map
  // ok, cancel, yes and no keys to labels while the answers keep their capitalized names. Closing
  // the dialog answers Cancel or No when present, otherwise Ok.
  const Case cases[] = {
      {nullptr, {"Ok=OK"}, "Ok"},
      {"Ok", {"Ok=OK"}, "Ok"},
      {"OkCancel", {"Cancel=Cancel", "Ok=OK"}, "Cancel"},
      {"YesNo", {"No=No", "Yes=Yes"}, "No"},
      {"YesNoCancel", {"Cancel=Cancel", "No=No", "Yes=Yes"}, "Cancel"},
      {{{"ok", "Save"}, {"cancel", "Discard"}}, {"Cancel=Discard", "Ok=Save"}, "Cancel"},
      {{{"yes", "Keep"}, {"no", "Drop"}}, {"No=Drop", "Yes=Keep"}, "No"},
  };
  for (const auto& c : cases) {
    nlohmann::json args = {{"message", "Sure?"}};
    if (!c.buttons.is_null()) args["buttons"] = c.buttons;
    const auto request = message_request(call_of("plugin:dialog|message", args));
    ASSERT_TRUE(request) << c.buttons.dump() << ": " << request.error();
    EXPECT_EQ(answers_of(*request), c.shown) << c.buttons.dump();
    // nullopt stands for a dialog closed without pressing a button.
    EXPECT_EQ(message_answer(*request, std::nullopt), c.closed) << c.buttons.dump();
    EXPECT_EQ(message_answer(*request, request->buttons.size() - 1), request->buttons.back().answer);
    // Index 99 is past every button set, and is expected to give the same answer as closing.
    EXPECT_EQ(message_answer(*request, 99), c.closed);
  }
}

TEST(DialogMessage, ReadsTitleAndKindAndRefusesBadArguments) {
  const auto request = message_request(
      call_of("plugin:dialog|message", {{"message", "Disk full"}, {"title", "Oops"}, {"kind", "error"}}));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->message, "Disk full");
  EXPECT_EQ(request->title, "Oops");
  EXPECT_EQ(request->kind, MessageKind::Error);
  // Each refusal names the offending argument in the module's "invalid args" text. For buttons, an
  // unknown key like "later", an empty label and an empty object are all refused.
  const std::pair<nlohmann::json, const char*> refused[] = {
      {nlohmann::json::object(), "message"},
      {{{"message", 1}}, "message"},
      {{{"message", "m"}, {"kind", "fatal"}}, "kind"},
      {{{"message", "m"}, {"title", 2}}, "title"},
      {{{"message", "m"}, {"buttons", "Maybe"}}, "buttons"},
      {{{"message", "m"}, {"buttons", {{"ok", "A"}, {"later", "B"}}}}, "buttons"},
      {{{"message", "m"}, {"buttons", {{"ok", ""}}}}, "buttons"},
      {{{"message", "m"}, {"buttons", nlohmann::json::object()}}, "buttons"},
  };
  for (const auto& [args, name] : refused) {
    const auto bad = message_request(call_of("plugin:dialog|message", args));
    ASSERT_FALSE(bad) << args.dump();
    EXPECT_EQ(bad.error(), fmt::format("invalid args `{}` for command `plugin:dialog|message`", name));
  }
}

TEST(DialogFile, ReadsTheRequestAndShapesTheAnswer) {
  const auto open = file_request(
      call_of("plugin:dialog|open", {{"title", "Pick"},
                                     {"defaultPath", "/tmp"},
                                     {"multiple", true},
                                     {"filters", {{{"name", "Images"}, {"extensions", {"png", ".jpg"}}}}}}),
      false);
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->title, "Pick");
  EXPECT_EQ(open->default_path, "/tmp");
  EXPECT_TRUE(open->multiple);
  EXPECT_FALSE(open->directory);
  ASSERT_EQ(open->filters.size(), 1u);
  // The leading dot of ".jpg" is dropped, so extensions are stored bare.
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  // No chosen paths answer null. With multiple set, even one path answers an array.
  EXPECT_EQ(file_answer(*open, {}), nullptr);
  EXPECT_EQ(file_answer(*open, {"/a", "/b"}), (nlohmann::json{"/a", "/b"}));
  EXPECT_EQ(file_answer(*open, {"/a"}), (nlohmann::json{"/a"}));

  const auto save =
      file_request(call_of("plugin:dialog|save", {{"multiple", true}, {"directory", true}}), true);
  ASSERT_TRUE(save);
  // A save dialog picks one new file: the open-only flags do not apply.
  EXPECT_FALSE(save->multiple);
  EXPECT_FALSE(save->directory);
  // A save answers a single path string, not an array.
  EXPECT_EQ(file_answer(*save, {"/home/u/x.txt"}), "/home/u/x.txt");
  EXPECT_EQ(file_answer(*save, {}), nullptr);

  // Filters must be an array of objects with a non-empty extensions array of non-empty strings;
  // otherwise "filters" is refused.
  const std::pair<nlohmann::json, const char*> refused[] = {
      {{{"multiple", "yes"}}, "multiple"},
      {{{"directory", 1}}, "directory"},
      {{{"defaultPath", 5}}, "defaultPath"},
      {{{"filters", "png"}}, "filters"},
      {{{"filters", {{{"name", "x"}}}}}, "filters"},
      {{{"filters", {{{"name", "x"}, {"extensions", nlohmann::json::array()}}}}}, "filters"},
      {{{"filters", {{{"name", "x"}, {"extensions", {""}}}}}}, "filters"},
  };
  for (const auto& [args, name] : refused) {
    const auto bad = file_request(call_of("plugin:dialog|open", args), false);
    ASSERT_FALSE(bad) << args.dump();
    EXPECT_EQ(bad.error(), fmt::format("invalid args `{}` for command `plugin:dialog|open`", name));
  }
}

}  // namespace
}  // namespace hx::fw::detail
