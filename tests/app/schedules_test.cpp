// The schedule workflow as the page's commands and `tarn schedule` call it, on Linux: systemd
// units in a private XDG_CONFIG_HOME, systemctl played by a program that succeeds or fails, and
// the log in a private XDG_STATE_HOME.
#include "app/schedules.h"
#include "platform/fs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using nlohmann::json;

// Each test gets fresh directories: versions 2024 and 2030 Beta are installed, and the backup
// folder's name holds non-ASCII text, a space, & and angle brackets. TARN_SYSTEMCTL is /bin/true,
// so every systemctl call succeeds. Members initialise in declaration order, so temp_ exists
// before su_ and the ScopedEnv members build paths from it.
class SchedulesTest : public ::testing::Test {
protected:
  SchedulesTest() {
    su_.install("2024");
    su_.install("2030 Beta");
    fs::create_directories(backups_);
    fs::create_directories(temp_ / "runtime");
  }

  // A valid request: 2024, weekly at 07:05, into the backup folder, keeping 3, with parts env and
  // plugins in that order.
  ScheduleRequest request() const {
    return {"2024", "weekly", "07:05", platform::path_text(backups_), 3, {"env", "plugins"}};
  }

  // Where the systemd user units land when XDG_CONFIG_HOME is temp/config.
  fs::path units() const { return temp_ / "config" / "systemd" / "user"; }

  // Appends to the log under the fixture's XDG_STATE_HOME. A missing file counts as empty through
  // value_or, so the first call creates it.
  void log(std::initializer_list<LoggedRun> runs) {
    std::string text;
    for (const LoggedRun &logged : runs) {
      text += schedule_log_line(logged) + "\n";
    }
    std::error_code ec;
    const fs::path file = temp_ / "state" / "tarn" / "schedule.log";
    const auto old = platform::read_file(file, ec);
    write_file(file, old.value_or("") + text);
  }

  static LoggedRun failed(std::string time, std::string version, std::string reason) {
    return {std::move(time),
            {std::move(version), ScheduledRun::Outcome::Failed, "", 0, std::move(reason), {}}};
  }

  // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value. On
  // failure an empty json is returned.
  static json listed() {
    const Result<ScheduleOverview> overview = list_schedules();
    EXPECT_TRUE(overview) << overview.error();
    return overview ? overview->to_json() : json();
  }

  TempDir temp_;
  SuFixture su_{temp_.path()};
  fs::path backups_ = temp_ / "备份 & <copies>";
  ScopedEnv config_{"XDG_CONFIG_HOME", platform::path_text(temp_ / "config")};
  ScopedEnv state_{"XDG_STATE_HOME", platform::path_text(temp_ / "state")};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", platform::path_text(temp_ / "runtime")};
  ScopedEnv systemctl_{"TARN_SYSTEMCTL", "/bin/true"};
};

// Parts come back as plugins before env, whatever order the request gave, and lastRun stays null
// until the log holds a run for the version.
TEST_F(SchedulesTest, SavedScheduleIsListedAsThePageReadsIt) {
  const json expected = {{"suVersion", "2024"}, {"frequency", "weekly"},
                         {"at", "07:05"},       {"folder", platform::path_text(backups_)},
                         {"keep", 3},           {"parts", {"plugins", "env"}},
                         {"lastRun", nullptr}};
  const Result<ScheduleEntry> saved = save_schedule(request());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->to_json(), expected);
  EXPECT_TRUE(fs::exists(units() / "tarn-backup-2024.timer"));
  EXPECT_EQ(listed(), (json{{"scheduler", {{"available", true}, {"kind", "systemd"}}},
                            {"schedules", {expected}},
                            {"unseenFailure", nullptr}}));

  // Saving again replaces it; every part is written as none.
  ScheduleRequest daily = request();
  daily.frequency = "daily";
  daily.parts = {"shortcuts", "prefs", "plugins"};
  ASSERT_TRUE(save_schedule(daily));
  const json schedules = listed()["schedules"];
  ASSERT_EQ(schedules.size(), 1u) << schedules;
  EXPECT_EQ(schedules[0]["frequency"], "daily");
  EXPECT_EQ(schedules[0]["parts"], json::array());

  // remove_schedule answers whether there was something to remove: true the first time, false once
  // the units are gone.
  EXPECT_EQ(remove_schedule("2024").value(), true);
  EXPECT_FALSE(fs::exists(units() / "tarn-backup-2024.timer"));
  EXPECT_EQ(remove_schedule("2024").value(), false);
  EXPECT_EQ(listed()["schedules"], json::array());
}

// Each case changes one field of a valid request, and the error must contain the expected message.
// No unit directory may exist afterwards, so every refusal happens before anything is written. A
// path naming a file gets the same message as a missing folder.
TEST_F(SchedulesTest, SaveRefusesBadRequestsAndChangesNothing) {
  write_file(temp_ / "a file", "x");
  const struct {
    const char *label;
    void (*change)(ScheduleRequest &, const fs::path &root);
    std::string error;
  } cases[] = {
      {"a version not installed", [](ScheduleRequest &r, const fs::path &) { r.version = "2099"; },
       "SketchUp 2099 未安装"},
      {"no version name", [](ScheduleRequest &r, const fs::path &) { r.version = "../2024"; },
       "无效的 SketchUp 版本: \"../2024\""},
      {"another frequency", [](ScheduleRequest &r, const fs::path &) { r.frequency = "monthly"; },
       "频率应为 daily 或 weekly：monthly"},
      {"an hour past the day", [](ScheduleRequest &r, const fs::path &) { r.at = "24:00"; },
       "时间应为 HH:MM（00:00 到 23:59）：24:00"},
      {"a relative folder", [](ScheduleRequest &r, const fs::path &) { r.folder = "backups"; },
       "备份文件夹应为完整路径：backups"},
      {"a missing folder",
       [](ScheduleRequest &r, const fs::path &root) {
         r.folder = platform::path_text(root / "missing");
       },
       "备份文件夹不存在"},
      {"a file as the folder",
       [](ScheduleRequest &r, const fs::path &root) {
         r.folder = platform::path_text(root / "a file");
       },
       "备份文件夹不存在"},
      {"nothing kept", [](ScheduleRequest &r, const fs::path &) { r.keep = 0; },
       "保留的备份数至少为 1"},
      {"an unknown part",
       [](ScheduleRequest &r, const fs::path &) {
         r.parts = {"plugins", "x"};
       },
       "无法识别的内容：plugins,x"},
  };
  for (const auto &c : cases) {
    ScheduleRequest asked = request();
    c.change(asked, temp_.path());
    const Result<ScheduleEntry> saved = save_schedule(asked);
    ASSERT_FALSE(saved) << c.label;
    EXPECT_NE(saved.error().find(c.error), std::string::npos) << c.label << ": " << saved.error();
  }
  EXPECT_FALSE(fs::exists(units())) << "a refused request wrote units";
}

// Each schedule's lastRun is the newest log line for its version. For 2024, the written run on the
// 3rd replaces the failure on the 1st, and 2030 Beta keeps its skipped run. The tab in the removed
// name comes back unescaped in the JSON.
TEST_F(SchedulesTest, LastRunIsTheVersionsNewestLine) {
  ASSERT_TRUE(save_schedule(request()));
  ScheduleRequest beta = request();
  beta.version = "2030 Beta";
  ASSERT_TRUE(save_schedule(beta));
  const LoggedRun written{
      "2025-03-03T12:00:00+08:00",
      {"2024", ScheduledRun::Outcome::Written, "/b/new.tarn", 2048, "", {"/b/old\t1.tarn"}}};
  log({failed("2025-03-01T12:00:00+08:00", "2024", "disk full"),
       {"2025-03-02T12:00:00+08:00",
        {"2030 Beta", ScheduledRun::Outcome::Skipped, "/b/beta.tarn", 0, "", {}}},
       written});
  const json schedules = listed()["schedules"];
  ASSERT_EQ(schedules.size(), 2u) << schedules;
  EXPECT_EQ(schedules[0]["lastRun"], (json{{"time", "2025-03-03T12:00:00+08:00"},
                                           {"outcome", "written"},
                                           {"archive", "/b/new.tarn"},
                                           {"bytes", 2048},
                                           {"reason", ""},
                                           {"removed", {"/b/old\t1.tarn"}}}));
  EXPECT_EQ(schedules[1]["lastRun"]["outcome"], "skipped");
  EXPECT_EQ(schedules[1]["lastRun"]["archive"], "/b/beta.tarn");
}

// unseenFailure is the newest failed run of any version after the acknowledged time, so 2099's
// failure on the 2nd is shown even though 2024 succeeded on the 3rd. The 04:00Z acknowledgement
// hides it because 04:00+00:00 is the same instant as 12:00+08:00.
TEST_F(SchedulesTest, AFailureShowsUntilItIsAcknowledged) {
  EXPECT_EQ(listed()["unseenFailure"], nullptr);
  log({failed("2025-03-01T12:00:00+08:00", "2024", "disk full"),
       failed("2025-03-02T12:00:00+08:00", "2099", "not installed"),
       {"2025-03-03T12:00:00+08:00",
        {"2024", ScheduledRun::Outcome::Written, "/b/a.tarn", 1, "", {}}}});
  // A failure of a version with no schedule counts too, and a later success hides nothing.
  EXPECT_EQ(listed()["unseenFailure"], (json{{"time", "2025-03-02T12:00:00+08:00"},
                                             {"suVersion", "2099"},
                                             {"reason", "not installed"}}));

  // The same moment written with another offset.
  ASSERT_TRUE(acknowledge_schedule_failure("2025-03-02T04:00:00Z"));
  EXPECT_EQ(listed()["unseenFailure"], nullptr);
  // An older acknowledgement does not bring seen failures back.
  ASSERT_TRUE(acknowledge_schedule_failure("2025-03-01T00:00:00+08:00"));
  EXPECT_EQ(listed()["unseenFailure"], nullptr);

  log({failed("2025-03-04T12:00:00+08:00", "2030 Beta", "folder gone")});
  EXPECT_EQ(listed()["unseenFailure"]["suVersion"], "2030 Beta");
  ASSERT_TRUE(acknowledge_schedule_failure("2025-03-04T12:00:00+08:00"));
  EXPECT_EQ(listed()["unseenFailure"], nullptr);

  // A space instead of T, with no seconds and no offset, is not RFC 3339 and is refused.
  EXPECT_EQ(failure_of(acknowledge_schedule_failure("2025-03-04 12:00")),
            "时间应为 RFC 3339 格式：2025-03-04 12:00");
}

// With /bin/false as systemctl, the scheduler reports itself unavailable, with a reason and a
// crontab line for the saved 2024 schedule. A later save fails with the daily crontab line, * in
// the weekday field, inside its error text, and the existing timer stays byte for byte.
TEST_F(SchedulesTest, WithoutAUserSessionTheCrontabLineIsOffered) {
  ASSERT_TRUE(save_schedule(request()));
  ScopedEnv no_session("TARN_SYSTEMCTL", "/bin/false");
  const json scheduler = listed()["scheduler"];
  EXPECT_EQ(scheduler["available"], false);
  const std::string reason = scheduler.value("reason", "");
  EXPECT_EQ(reason, "没有 systemd 用户会话，无法设定定时备份");
  ASSERT_EQ(scheduler["crontabLines"].size(), 1u) << scheduler;
  const std::string line = scheduler["crontabLines"][0];
  EXPECT_TRUE(line.starts_with("5 7 * * 1 ")) << line;
  EXPECT_NE(line.find("'--version' '2024'"), std::string::npos) << line;

  const std::string timer = read_file(units() / "tarn-backup-2024.timer");
  ScheduleRequest daily = request();
  daily.frequency = "daily";
  const Result<ScheduleEntry> saved = save_schedule(daily);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("\n5 7 * * * "), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(units() / "tarn-backup-2024.timer"), timer);
}

// The user manager takes the files but will not start the timer: whatever the run wrote goes,
// and a schedule it was to replace is back as it was.
TEST_F(SchedulesTest, ASaveTheManagerRefusesLeavesTheUnitsAsTheyWere) {
  // A shell script acting as systemctl: it exits 1 with "unit masked" on stderr whenever any
  // argument is enable, and exits 0 otherwise.
  const fs::path refusing = temp_ / "systemctl-refusing-enable";
  write_file(refusing,
             "#!/bin/sh\n"
             "for word; do [ \"$word\" = enable ] && echo 'unit masked' >&2 && exit 1; done\n"
             "exit 0\n");
  // owner_all includes execute permission, without which the script could not be run at all.
  fs::permissions(refusing, fs::perms::owner_all);
  // This first save runs under /bin/true and succeeds. Its unit texts are kept to compare with
  // after the refused saves.
  ASSERT_TRUE(save_schedule(request()));
  const std::string service = read_file(units() / "tarn-backup-2024.service");
  const std::string timer = read_file(units() / "tarn-backup-2024.timer");

  ScopedEnv refuse("TARN_SYSTEMCTL", platform::path_text(refusing));
  ScheduleRequest daily = request();
  daily.frequency = "daily";
  ScheduleRequest other = request();
  other.version = "2030 Beta";
  // Both replacing the 2024 schedule and adding a 2030 Beta schedule must fail and carry the
  // script's stderr in the error.
  for (const ScheduleRequest &asked : {daily, other}) {
    SCOPED_TRACE(asked.version);
    const Result<ScheduleEntry> saved = save_schedule(asked);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("unit masked"), std::string::npos) << saved.error();
  }
  EXPECT_EQ(read_file(units() / "tarn-backup-2024.service"), service);
  EXPECT_EQ(read_file(units() / "tarn-backup-2024.timer"), timer);
  EXPECT_FALSE(fs::exists(units() / "tarn-backup-2030-Beta.service"));
  EXPECT_FALSE(fs::exists(units() / "tarn-backup-2030-Beta.timer"));
  const json schedules = listed()["schedules"];
  ASSERT_EQ(schedules.size(), 1u) << schedules;
  EXPECT_EQ(schedules[0]["frequency"], "weekly");
}

} // namespace
} // namespace tarn::test
