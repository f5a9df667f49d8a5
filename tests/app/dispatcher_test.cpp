/*
 * Checks how the dispatcher finds a command by name, decodes its JSON arguments against the
 * command's declared argument list, runs the body on the calling thread or on a WorkerPool, and
 * hands the CommandResult to a completion callback. Each test builds a Dispatcher from a command
 * table, a pool and a post function that answers go through, and most use a post function that
 * runs the task at once. Parameterised cases pin the exact decoding error texts. Direct
 * decode_args calls pin text lists and the unsigned 64-bit count range. Progress reporting is
 * checked by collecting what the optional event listener receives.
 */
#include "app/command_table.h"
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace tarn {
namespace {

using nlohmann::json;

// Runs a call through a dispatcher whose worker answers are handed straight back.
CommandResult call(const Dispatcher &dispatcher, const std::string &name, const json &args) {
  // get() blocks until the completion callback has run, which keeps the by-reference capture of
  // answer valid for as long as the callback can use it.
  std::promise<CommandResult> answer;
  dispatcher.call(name, args, [&](CommandResult r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

// Shared by the name and decoding tests: the real command table, a two-thread pool, and a post
// function that runs each task on the thread that posts it.
class DispatcherTest : public ::testing::Test {
protected:
  WorkerPool pool{2};
  // This argument list is what get_cli_args answers with in the test below.
  Dispatcher dispatcher{make_command_table({"/usr/bin/tarn"}), pool,
                        [](std::function<void()> task) { task(); }};
};

// Lookup is exact, and the error text quotes the name as the caller spelled it.
TEST_F(DispatcherTest, UnknownNameIsRejectedCaseSensitively) {
  CommandResult r = call(dispatcher, "Get_App_Version", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command Get_App_Version not found");
  EXPECT_TRUE(call(dispatcher, "get_app_version", json::object()).ok());
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreExtraKeys) {
  // Keys outside the command's declared arguments are not checked, so a stray key still succeeds.
  CommandResult r = call(dispatcher, "get_app_version", json{{"anything", 1}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "0.5.6");
  CommandResult args = call(dispatcher, "get_cli_args", json::object());
  EXPECT_EQ(args.value(), json::array({"/usr/bin/tarn"}));
}

// One row of the parameterised decoding test: the command, its argument object and the full error
// text, which is compared exactly.
struct DecodeCase {
  const char *command;
  json args;
  std::string expected_error;
};

// gtest calls this to name a failing case in its output; otherwise the parameter would be shown as
// raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.command << " " << c.args.dump(); }

// Inherits the fixture, so every case runs against the real command table and the inline post
// function.
class DecodeErrorTest : public DispatcherTest, public ::testing::WithParamInterface<DecodeCase> {};

// Each expected text has the shape invalid args `key` for command `name`: followed by the
// decoder's reason. This pins both the key that is blamed and the wording.
TEST_P(DecodeErrorTest, FirstFailingArgumentInTableOrderIsReported) {
  const DecodeCase &c = GetParam();
  CommandResult r = call(dispatcher, c.command, c.args);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), c.expected_error);
}

// Valid create_backup arguments. Each case changes or drops one key, so only that key can fail.
json backup_args() {
  return json{{"suVersion", "2024"},
              {"backupPlugins", true},
              {"backupShortcuts", true},
              {"backupEnv", true},
              {"desc", ""},
              {"outputPath", "/nowhere/x"},
              {"creatorVersion", "x"},
              {"useCompression", true},
              {"pluginsCount", 1},
              {"shortcutsCount", 2},
              {"envCount", 3}};
}

// Valid save_schedule arguments, with an empty parts list, varied the same way for the parts
// cases.
json schedule_args() {
  return json{{"suVersion", "2024"}, {"frequency", "daily"},  {"at", "12:00"}, {"folder", "/b"},
              {"keep", 3},           {"parts", json::array()}};
}

// base is taken by value, so each case starts from arguments no other case has changed.
json with(json base, const char *key, json value) {
  base[key] = std::move(value);
  return base;
}

// Works on a copy, like with.
json without(json base, const char *key) {
  base.erase(key);
  return base;
}

// The cases cover a missing key, a snake_case spelling of a camelCase key, and wrong types. For
// counts they also cover negative, fractional, string and null values. The whole number 2.0 is
// still refused as floating point, so a count must arrive as a JSON integer. For parts, a plain
// string and a list holding a number fail with the same expected-type text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeErrorTest,
    ::testing::Values(
        DecodeCase{"calculate_env_size",
                   json{{"suVersion", "2024"}, {"backupPlugins", true}, {"backupShortcuts", true}},
                   "invalid args `backupEnv` for command `calculate_env_size`: command "
                   "calculate_env_size missing required key backupEnv"},
        DecodeCase{"calculate_env_size",
                   json{{"su_version", "2024"},
                        {"backupPlugins", true},
                        {"backupShortcuts", true},
                        {"backupEnv", true}},
                   "invalid args `suVersion` for command `calculate_env_size`: command "
                   "calculate_env_size missing required key suVersion"},
        // Table order decides which failure wins, not the order of the keys in the call.
        DecodeCase{"calculate_env_size", json{{"backupEnv", 1}, {"suVersion", 2024}},
                   "invalid args `suVersion` for command `calculate_env_size`: invalid type: "
                   "integer `2024`, expected a string"},
        DecodeCase{"show_in_folder", json{{"path", nullptr}},
                   "invalid args `path` for command `show_in_folder`: invalid type: null, "
                   "expected a string"},
        DecodeCase{"calculate_env_size", json{{"suVersion", "2024"}, {"backupPlugins", "true"}},
                   "invalid args `backupPlugins` for command `calculate_env_size`: invalid type: "
                   "string \"true\", expected a boolean"},
        DecodeCase{"create_backup", with(backup_args(), "pluginsCount", -1),
                   "invalid args `pluginsCount` for command `create_backup`: invalid value: "
                   "integer `-1`, expected u64"},
        DecodeCase{"create_backup", with(backup_args(), "pluginsCount", 2.5),
                   "invalid args `pluginsCount` for command `create_backup`: invalid type: "
                   "floating point `2.5`, expected u64"},
        DecodeCase{"create_backup", with(backup_args(), "shortcutsCount", 2.0),
                   "invalid args `shortcutsCount` for command `create_backup`: invalid type: "
                   "floating point `2.0`, expected u64"},
        DecodeCase{"create_backup", with(backup_args(), "envCount", "3"),
                   "invalid args `envCount` for command `create_backup`: invalid type: string "
                   "\"3\", expected u64"},
        DecodeCase{"create_backup", with(backup_args(), "envCount", nullptr),
                   "invalid args `envCount` for command `create_backup`: invalid type: null, "
                   "expected u64"},
        DecodeCase{"create_backup", without(backup_args(), "creatorVersion"),
                   "invalid args `creatorVersion` for command `create_backup`: command "
                   "create_backup missing required key creatorVersion"},
        DecodeCase{"execute_restore",
                   json{{"filePath", "/x"},
                        {"suVersion", "2024"},
                        {"restorePlugins", true},
                        {"restoreShortcuts", false}},
                   "invalid args `restoreEnv` for command `execute_restore`: command "
                   "execute_restore missing required key restoreEnv"},
        DecodeCase{"save_schedule", with(schedule_args(), "parts", "plugins"),
                   "invalid args `parts` for command `save_schedule`: invalid type: string "
                   "\"plugins\", expected a sequence of strings"},
        DecodeCase{"save_schedule", with(schedule_args(), "parts", json{"plugins", 1}),
                   "invalid args `parts` for command `save_schedule`: invalid type: sequence, "
                   "expected a sequence of strings"}));

// Texts decode to a vector in JSON order, with non-ASCII strings kept. An empty array is accepted
// as an empty list, not treated as a missing key.
TEST(DecodeArgsTest, TextsAreDecodedInOrder) {
  // The body is null because decode_args is called directly, without running any command.
  CommandSpec spec{"c", {{"list", ArgType::Texts}}, RunsOn::CallerThread, nullptr};
  auto decoded = decode_args(spec, json{{"list", {"env", "plugins", "中文"}}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->texts("list"), (std::vector<std::string>{"env", "plugins", "中文"}));
  auto empty = decode_args(spec, json{{"list", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->texts("list").empty());
}

// 18446744073709551615 is 2^64 − 1, the largest u64, and the parser keeps it as an unsigned
// integer. One more overflows, and nlohmann's parser stores it as a floating point number, which
// Count refuses as it refuses 2.5.
TEST(DecodeArgsTest, CountsCoverTheWholeUnsigned64BitRange) {
  CommandSpec spec{"c", {{"n", ArgType::Count}}, RunsOn::CallerThread, nullptr};
  auto decoded = decode_args(spec, json::parse(R"({"n": 18446744073709551615})"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->count("n"), 18446744073709551615ULL);
  auto zero = decode_args(spec, json{{"n", 0}});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->count("n"), 0U);
  // One past the range is no longer an integer.
  EXPECT_FALSE(decode_args(spec, json::parse(R"({"n": 18446744073709551616})")));
}

// Two calls to a worker command on a two-thread pool must run at the same time. Each completion
// must pass through the post function exactly once, and posted counts this.
TEST(DispatcherWorkerTest, WorkerCallsOverlapAndAnswerThroughThePostFunction) {
  WorkerPool pool(2);
  std::mutex mutex;
  std::condition_variable both_started;
  int started = 0;
  // Each body waits until the other has started: this only ends if they run at once.
  auto body = [&](const DecodedArgs &, const ProgressCallback &) {
    std::unique_lock lock(mutex);
    ++started;
    both_started.notify_all();
    // wait_for releases the lock while it waits. If only one body ran at a time, the first would
    // time out after 10 seconds and answer "serialised", so the test fails instead of hanging.
    bool overlapped =
        both_started.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; });
    return overlapped ? CommandResult::success(true) : CommandResult::failure("serialised");
  };
  // Atomic because the post function may be called from the pool's threads.
  std::atomic<int> posted{0};
  Dispatcher dispatcher({{"slow", {}, RunsOn::Worker, body}}, pool,
                        [&](std::function<void()> task) {
                          ++posted;
                          task();
                        });
  std::promise<CommandResult> first;
  std::promise<CommandResult> second;
  // This relies on call returning without waiting for a worker body. If it blocked, the first body
  // would wait alone and answer failure before the second call was made.
  dispatcher.call("slow", json::object(), [&](CommandResult r) { first.set_value(r); });
  dispatcher.call("slow", json::object(), [&](CommandResult r) { second.set_value(r); });
  EXPECT_TRUE(first.get_future().get().ok());
  EXPECT_TRUE(second.get_future().get().ok());
  EXPECT_EQ(posted.load(), 2);
}

// A wrong-typed argument fails the call and the body never runs. ran is atomic because the body
// would run on a pool thread.
TEST(DispatcherWorkerTest, WorkerDecodingFailureSkipsTheBody) {
  WorkerPool pool(1);
  std::atomic<bool> ran{false};
  Dispatcher dispatcher({{"w",
                          {{"x", ArgType::Text}},
                          RunsOn::Worker,
                          [&](const DecodedArgs &, const ProgressCallback &) {
                            ran = true;
                            return CommandResult::success(nullptr);
                          }}},
                        pool, [](std::function<void()> task) { task(); });
  CommandResult r = call(dispatcher, "w", json{{"x", 1}});
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(ran.load());
  // The bridge is unchanged afterwards.
  EXPECT_TRUE(call(dispatcher, "w", json{{"x", "ok"}}).ok());
}

// A body that throws produces a failed result whose text contains the exception's message. Only
// containment is checked, so the surrounding wording is free.
TEST(DispatcherWorkerTest, AnExceptionInABodyBecomesAFailureText) {
  WorkerPool pool(1);
  Dispatcher dispatcher({{"boom",
                          {},
                          RunsOn::CallerThread,
                          [](const DecodedArgs &, const ProgressCallback &) -> CommandResult {
                            throw std::runtime_error("disk on fire");
                          }}},
                        pool, [](std::function<void()> task) { task(); });
  CommandResult r = call(dispatcher, "boom", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("disk on fire"), std::string::npos);
}

// The same body is registered as a worker command and as a caller-thread command. Each progress
// update becomes one JSON event on the listener, carrying event "progress" and the command's name.
TEST(DispatcherEventTest, WorkerProgressBecomesEventsNamedAfterTheCommand) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::vector<json> events;
  std::vector<bool> callback_given;
  // The mutex guards both vectors, because the body and the listener may run on a pool thread
  // while the test thread reads the vectors afterwards.
  auto body = [&](const DecodedArgs &, const ProgressCallback &progress) {
    {
      std::lock_guard lock(mutex);
      callback_given.push_back(static_cast<bool>(progress));
    }
    if (progress) {
      // Part and file are set and the stage is empty, so the expected first event has no stage key
      // at all.
      progress(ProgressUpdate{5, 10, "plugins", "a/b.rb", ""});
      // Only the stage is set. Part and file still appear in the event as empty strings, while
      // stage is added because it is not empty.
      progress(ProgressUpdate{10, 10, "", "", "restoring"});
    }
    return CommandResult::success(nullptr);
  };
  Dispatcher dispatcher(
      {{"pack", {}, RunsOn::Worker, body}, {"quick", {}, RunsOn::CallerThread, body}}, pool,
      [](std::function<void()> task) { task(); },
      [&](const json &event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
      });
  ASSERT_TRUE(call(dispatcher, "pack", json::object()).ok());
  ASSERT_TRUE(call(dispatcher, "quick", json::object()).ok());

  std::lock_guard lock(mutex);
  // Only the worker command has somewhere to report to.
  EXPECT_EQ(callback_given, (std::vector<bool>{true, false}));
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0], json::parse(R"({"event":"progress","command":"pack","bytesDone":5,
                                       "bytesTotal":10,"part":"plugins","file":"a/b.rb"})"));
  // A step's name is sent only by work made of several steps.
  EXPECT_EQ(events[1], json::parse(R"({"event":"progress","command":"pack","bytesDone":10,
                                       "bytesTotal":10,"part":"","file":"","stage":"restoring"})"));
}

TEST(DispatcherEventTest, WithoutAListenerWorkerCommandsGetAnEmptyCallback) {
  WorkerPool pool(1);
  // Starts true, so the check fails unless the body really ran and stored false.
  std::atomic<bool> given{true};
  Dispatcher dispatcher({{"pack",
                          {},
                          RunsOn::Worker,
                          [&](const DecodedArgs &, const ProgressCallback &progress) {
                            given = static_cast<bool>(progress);
                            return CommandResult::success(nullptr);
                          }}},
                        pool, [](std::function<void()> task) { task(); });
  ASSERT_TRUE(call(dispatcher, "pack", json::object()).ok());
  EXPECT_FALSE(given.load());
}

} // namespace
} // namespace tarn
