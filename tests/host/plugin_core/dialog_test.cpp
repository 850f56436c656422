/*
 * Drives the dialog plugin with a fake in place of the real dialogs, so no window opens. A call
 * goes to the plugin's handler, the main loop is turned until the fake has been asked, and the
 * fake's prepared reply comes back as JSON. The tests then look at three things: the answer, the
 * request the fake recorded, and the shared set of picked paths, which decides what files the page
 * may reach afterwards. A last test only reads the text of the injected script.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acl/picked_paths.hpp"
#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/dialog/dialog_plugin.hpp"

namespace {

using plugin_test::Json;
using namespace plugins::dialog;
namespace stdfs = std::filesystem;

// Answers as a user would, and remembers what was asked.
class FakeDialogs : public Dialogs {
 public:
  // Each method stores its request before it returns the prepared answer, so a test can check how
  // the JSON arguments were translated. The second parameter is ignored.
  std::vector<stdfs::path> open(const OpenRequest& r, void*) override {
    last_open = r;
    return open_answer;
  }
  std::optional<stdfs::path> save(const SaveRequest& r, void*) override {
    last_save = r;
    return save_answer;
  }
  Choice message(const MessageRequest& r, void*) override {
    last_message = r;
    return choice;
  }
  std::vector<stdfs::path> open_answer;
  std::optional<stdfs::path> save_answer;
  Choice choice = Choice::Ok;
  // Empty until the dialog is first asked, which lets a test tell a refused call from one that
  // reached the user.
  std::optional<OpenRequest> last_open;
  std::optional<SaveRequest> last_save;
  std::optional<MessageRequest> last_message;
};

class DialogTest : public ::testing::Test {
 protected:
  shell::AppHandle app = plugin_test::make_app();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  // Must stay below dialogs: members are initialised in declaration order and this one is built
  // from it.
  shell::Plugin plugin = plugins::dialog_plugin(dialogs);
  std::shared_ptr<acl::UserPickedPaths> picked = std::make_shared<acl::UserPickedPaths>();

  // The app and the fixture hold the same object, so paths the plugin admits are visible to the
  // test through picked.
  void SetUp() override { app.manage(picked); }

  // The dialogs run from the main loop, so the test turns it until the answer comes.
  plugin_test::Answer call(const std::string& cmd, Json args) {
    plugin_test::Pending pending;
    shell::Invoke invoke{.command = cmd,
                         .args = std::move(args),
                         .body = {},
                         .raw_body = false,
                         .origin = {},
                         .scope = {},
                         .webview = nullptr,
                         .resolver = pending.resolver()};
    EXPECT_TRUE(plugin.handler(app, invoke));
    // Polls with a zero timeout between turns. A blocking wait would stall this thread, and with
    // it the loop that the dialog needs in order to run. After 500 turns without an answer the
    // test is marked failed and an empty answer is returned.
    for (int i = 0; i < 500; ++i) {
      if (auto a = pending.wait(std::chrono::milliseconds(0))) return *a;
      g_main_context_iteration(nullptr, FALSE);
    }
    ADD_FAILURE() << cmd << " never answered";
    return {};
  }
};

TEST_F(DialogTest, PickedFilesAnswerAndJoinTheFileScope) {
  dialogs->open_answer = {"/media/usb/ride.MP4"};
  auto a = call("open", {{"title", "Choose a video"},
                         {"filters", {{{"name", "Videos"}, {"extensions", {"mp4", ".mov", "avi", "webm"}}}}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // A single pick answers with a plain string; only a call with multiple set gets an array.
  EXPECT_EQ(a.value, Json("/media/usb/ride.MP4"));
  ASSERT_TRUE(dialogs->last_open);
  EXPECT_EQ(dialogs->last_open->title, "Choose a video");
  ASSERT_EQ(dialogs->last_open->filters.size(), 1u);
  // The leading dot of .mov is dropped, so callers may write extensions either way.
  EXPECT_EQ(dialogs->last_open->filters[0].extensions, (std::vector<std::string>{"mp4", "mov", "avi", "webm"}));
  EXPECT_TRUE(picked->admits("/media/usb/ride.MP4"));
  // Picking a file admits that file alone, not its neighbours in the folder.
  EXPECT_FALSE(picked->admits("/media/usb/other.mp4"));

  dialogs->open_answer = {"/media/a.mp4", "/media/b.mp4"};
  EXPECT_EQ(call("open", {{"multiple", true}}).value, Json::array({"/media/a.mp4", "/media/b.mp4"}));
  EXPECT_TRUE(picked->admits("/media/b.mp4"));

  dialogs->open_answer = {"/srv/exports"};
  EXPECT_EQ(call("open", {{"directory", true}}).value, Json("/srv/exports"));
  // Picking a folder admits what lies below it, here two levels down.
  EXPECT_TRUE(picked->admits("/srv/exports/2024/report.pdf"));

  dialogs->save_answer = stdfs::path("/home/u/Desktop/analysis.pdf");
  EXPECT_EQ(call("save", {{"defaultPath", "analysis.pdf"}}).value, Json("/home/u/Desktop/analysis.pdf"));
  // The relative suggestion reaches the dialog as it was given, not joined to a base folder.
  EXPECT_EQ(dialogs->last_save->default_path, stdfs::path("analysis.pdf"));
  EXPECT_TRUE(picked->admits("/home/u/Desktop/analysis.pdf"));
}

TEST_F(DialogTest, CancelledDialogsAnswerNullAndAdmitNothing) {
  // An empty pick is null even with multiple set, not an empty array, so the page sees one form of
  // cancel.
  dialogs->open_answer = {};
  EXPECT_EQ(call("open", {{"multiple", true}}).value, Json(nullptr));
  dialogs->save_answer.reset();
  EXPECT_EQ(call("save", Json::object()).value, Json(nullptr));
  EXPECT_FALSE(picked->admits("/"));
}

TEST_F(DialogTest, MessagesAnswerTheChosenButton) {
  struct Case {
    Json args;
    Choice choice;
    const char* answer;
    MessageKind kind;
    Buttons buttons;
  };
  // Leaving out kind and buttons gives Info and a lone Ok, as the first row shows. The answer is
  // the name of the chosen button.
  const Case cases[] = {
      {{{"message", "Saved"}}, Choice::Ok, "Ok", MessageKind::Info, Buttons::Ok},
      {{{"message", "Delete?"}, {"kind", "warning"}, {"buttons", "OkCancel"}},
       Choice::Cancel,
       "Cancel",
       MessageKind::Warning,
       Buttons::OkCancel},
      {{{"message", "Keep?"}, {"kind", "error"}, {"buttons", "YesNo"}, {"yesLabel", "Keep"}},
       Choice::No,
       "No",
       MessageKind::Error,
       Buttons::YesNo},
      {{{"message", "Sync?"}, {"buttons", "YesNoCancel"}}, Choice::Yes, "Yes", MessageKind::Info, Buttons::YesNoCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    dialogs->choice = c.choice;
    EXPECT_EQ(call("message", c.args).value, Json(c.answer));
    ASSERT_TRUE(dialogs->last_message);
    EXPECT_EQ(dialogs->last_message->message, c.args["message"].get<std::string>());
    EXPECT_EQ(dialogs->last_message->kind, c.kind);
    EXPECT_EQ(dialogs->last_message->buttons, c.buttons);
  }
  EXPECT_EQ(dialogs->last_message->cancel_label, std::nullopt);
  // Cleared so that the last check can prove that neither of the two refused calls below reached
  // the dialog.
  dialogs->last_message.reset();
  EXPECT_EQ(
      call("message", {{"message", "x"}, {"kind", "fatal"}}).value,
      Json("invalid args `kind` for command `message`: invalid value: string \"fatal\", expected \"info\", \"warning\" "
           "or \"error\""));
  EXPECT_EQ(call("message", Json::object()).value,
            Json("invalid args `message` for command `message`: command message missing required key message"));
  EXPECT_FALSE(dialogs->last_message.has_value());
}

TEST(DialogScript, AlertAndConfirmGoThroughTheMessageCommand) {
  auto plugin = plugins::dialog_plugin(std::make_shared<FakeDialogs>());
  // The script is searched as text and not run. It has to replace both window functions and name
  // the routed message command.
  ASSERT_EQ(plugin.init_scripts.size(), 1u);
  const auto& script = plugin.init_scripts[0];
  EXPECT_NE(script.find("window.alert"), std::string::npos);
  EXPECT_NE(script.find("window.confirm"), std::string::npos);
  EXPECT_NE(script.find("plugin:dialog|message"), std::string::npos);
}

}  // namespace
