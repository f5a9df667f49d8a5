// The program's end of the page's bridge: what a message decodes to and the exact reply text
// that goes back, whichever transport carries it.
#include "app/bridge_host.h"
#include "json/json_parse.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <ostream>
#include <vector>

namespace tarn {
namespace {

using nlohmann::json;

std::vector<CommandSpec> test_table() {
  return {
      {"version",
       {},
       RunsOn::CallerThread,
       [](const DecodedArgs &, const ProgressCallback &) { return CommandResult::success("1.0"); }},
      {"echo",
       {{"text", ArgType::Text}},
       RunsOn::CallerThread,
       [](const DecodedArgs &args, const ProgressCallback &) {
         return CommandResult::success(args.text("text"));
       }},
      {"broken",
       {},
       RunsOn::CallerThread,
       [](const DecodedArgs &, const ProgressCallback &) {
         return CommandResult::failure("坏了");
       }},
      {"slow",
       {},
       RunsOn::Worker,
       [](const DecodedArgs &, const ProgressCallback &) {
         return CommandResult::success(json{{"done", true}});
       }},
  };
}

// Keeps the answers of worker commands until the test hands them back, as a main loop would.
class HeldPosts {
public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.set_value();
  }
  void run_after_post() {
    posted_.get_future().wait();
    std::lock_guard lock(mutex_);
    for (auto &task : tasks_) {
      task();
    }
  }

private:
  std::mutex mutex_;
  std::promise<void> posted_;
  std::vector<std::function<void()>> tasks_;
};

class BridgeHostTest : public testing::Test {
protected:
  // Sends the text through host and answers the reply texts sent so far.
  std::vector<std::string> receive(const BridgeHost &host, std::string_view text,
                                   bool *received = nullptr) {
    auto sent = std::make_shared<std::vector<std::string>>();
    bool ok = host.receive(text, BridgeReply([sent](const std::string &t) { sent->push_back(t); }));
    if (received != nullptr) {
      *received = ok;
    }
    last_sent_ = sent;
    return *sent;
  }

  WorkerPool pool{1};
  HeldPosts posts;
  Dispatcher dispatcher{test_table(), pool,
                        [this](std::function<void()> task) { posts.post(std::move(task)); }};
  std::shared_ptr<std::vector<std::string>> last_sent_;
};

struct MessageCase {
  const char *message;
  const char *reply;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.message; }

class BridgeMessages : public BridgeHostTest, public testing::WithParamInterface<MessageCase> {};

// The reply texts are compared byte for byte: the page parses them, and both transports must
// send the same.
TEST_P(BridgeMessages, EachMessageGetsExactlyOneReply) {
  BridgeHost host(dispatcher);
  host.add_operation("dialog.ask", [](const json &message, const BridgeReply &reply) {
    reply.ok(message.value("text", std::string()) + "?");
  });
  bool received = false;
  EXPECT_EQ(receive(host, GetParam().message, &received),
            std::vector<std::string>{GetParam().reply});
  EXPECT_TRUE(received);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMessages,
    testing::Values(
        MessageCase{R"({"op":"invoke","command":"version","args":{}})",
                    R"({"ok":true,"value":"1.0"})"},
        MessageCase{R"({"op":"invoke","command":"version"})", R"({"ok":true,"value":"1.0"})"},
        MessageCase{R"({"op":"invoke","command":"echo","args":{"text":"中文 \"q\""}})",
                    R"({"ok":true,"value":"中文 \"q\""})"},
        MessageCase{R"({"op":"invoke","command":"broken"})", R"({"error":"坏了","ok":false})"},
        MessageCase{R"({"op":"invoke","command":"nope"})",
                    R"({"error":"Command nope not found","ok":false})"},
        MessageCase{R"({"op":"invoke","command":5})",
                    R"({"error":"invoke needs a command name","ok":false})"},
        MessageCase{R"({"op":"invoke"})", R"({"error":"invoke needs a command name","ok":false})"},
        MessageCase{R"({"op":"dialog.ask","text":"真的"})", R"({"ok":true,"value":"真的?"})"},
        MessageCase{R"({"op":"dialog.ask","text":5})",
                    R"({"error":"malformed bridge message: [json.exception.type_error.302] )"
                    R"(type must be string, but is number","ok":false})"},
        MessageCase{R"({"op":"dialog.save"})",
                    R"({"error":"unknown bridge operation","ok":false})"},
        MessageCase{R"({"op":5})", R"({"error":"unknown bridge operation","ok":false})"},
        MessageCase{R"({"command":"version"})",
                    R"({"error":"unknown bridge operation","ok":false})"}));

// Command values can carry bytes from outside (file names); the page still gets valid JSON.
TEST_F(BridgeHostTest, AValueThatIsNotUtf8IsRepliedWithTheReplacementCharacter) {
  std::vector<CommandSpec> table = {
      {"raw", {}, RunsOn::CallerThread, [](const DecodedArgs &, const ProgressCallback &) {
         return CommandResult::success(std::string("a\xFF"
                                                   "b"));
       }}};
  Dispatcher raw(std::move(table), pool, [](std::function<void()> task) { task(); });
  BridgeHost host(raw);
  EXPECT_EQ(receive(host, R"({"op":"invoke","command":"raw"})"),
            std::vector<std::string>{"{\"ok\":true,\"value\":\"a\xEF\xBF\xBD"
                                     "b\"}"});
}

TEST_F(BridgeHostTest, AWorkerCommandIsAnsweredWhenItsResultComesBack) {
  BridgeHost host(dispatcher);
  EXPECT_EQ(receive(host, R"({"op":"invoke","command":"slow"})"), std::vector<std::string>{});
  posts.run_after_post();
  EXPECT_EQ(*last_sent_, std::vector<std::string>{R"({"ok":true,"value":{"done":true}})"});
}

TEST_F(BridgeHostTest, WithANonceOnlyMessagesCarryingItAreServed) {
  BridgeHost host(dispatcher, "secret");
  const std::vector<std::string> refused{R"({"error":"refused","ok":false})"};
  for (const char *message : {R"({"op":"invoke","command":"version"})",
                              R"({"op":"invoke","command":"version","nonce":"other"})",
                              R"({"op":"invoke","command":"version","nonce":"secre"})",
                              R"({"op":"invoke","command":"version","nonce":5})",
                              R"({"op":"invoke","command":"version","nonce":["secret"]})"}) {
    EXPECT_EQ(receive(host, message), refused) << message;
  }
  EXPECT_EQ(receive(host, R"({"op":"invoke","command":"version","nonce":"secret"})"),
            std::vector<std::string>{R"({"ok":true,"value":"1.0"})"});
}

TEST_F(BridgeHostTest, TextThatIsNotOneJsonObjectIsLeftToTheTransport) {
  BridgeHost host(dispatcher, "secret");
  const std::string deep =
      std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']');
  for (std::string text :
       {std::string(), std::string("[]"), std::string("\"invoke\""), std::string("{\"op\":"),
        std::string("{} {}"),
        std::string("\xEF\xBB\xBF{\"op\":\"invoke\",\"command\":\"version\"}"),
        std::string("{\"op\":\"invoke\",\"command\":\"\xFF\"}"), "{\"a\":" + deep + "}"}) {
    bool received = true;
    EXPECT_EQ(receive(host, text, &received), std::vector<std::string>{}) << text.substr(0, 40);
    EXPECT_FALSE(received) << text.substr(0, 40);
  }
}

} // namespace
} // namespace tarn
