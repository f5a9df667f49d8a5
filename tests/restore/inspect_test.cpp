#include "restore/inspect.h"

#include "support/test_support.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using tarn::test::PrintTo;

using nlohmann::json;

Result<nlohmann::json> inspect(const fs::path &path) { return read_backup_info(path.string()); }

TEST(ReadBackupInfo, AnswersTheManifestUnchangedAsV2) {
  TempDir dir;
  const std::string manifest = manifest_text(true, false, true, "Plan.skp");
  write_zip(dir / "a.tarn", {ZipItem("manifest.json", manifest), ZipItem("Plugins/a.rb", "x")});
  auto result = inspect(dir / "a.tarn");
  ASSERT_TRUE(result.ok()) << result.error();
  // The manifest lists no extensions, so the entries give them.
  const json loader_a = {{"name", "a"},      {"version", nullptr}, {"creator", nullptr},
                         {"loader", "a.rb"}, {"folder", ""},       {"files", 1},
                         {"bytes", 1}};
  EXPECT_EQ(result.value(), (json{{"data", json::parse(manifest)},
                                  {"engine", "v2"},
                                  {"extensions", json::array({loader_a})}}));
}

TEST(ReadBackupInfo, AnswersTheExtensionsTheManifestLists) {
  TempDir dir;
  const json listed = json::parse(R"([{"name": "Stair Tools", "version": "1.2", "creator": null,
    "loader": "stairs.rb", "folder": "stairs", "files": 2, "bytes": 40}])");
  json manifest = json::parse(manifest_text(true, false, false));
  manifest["extensions"] = listed;
  write_zip(dir / "a.tarn",
            {ZipItem("manifest.json", manifest.dump()), ZipItem("Plugins/other.rb", "x")});
  auto result = inspect(dir / "a.tarn");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().at("extensions"), listed);
  EXPECT_EQ(result.value().at("data"), manifest);
}

TEST(ReadBackupInfo, ManifestWinsOverMetadata) {
  TempDir dir;
  write_zip(dir / "a.tarn", {ZipItem("metadata.json", R"({"manager_version":"1"})"),
                             ZipItem("manifest.json", "[1,2]")});
  auto result = inspect(dir / "a.tarn");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(),
            (json{{"data", json::array({1, 2})}, {"engine", "v2"}, {"extensions", json::array()}}));
}

TEST(ReadBackupInfo, MetadataAloneIsV1) {
  TempDir dir;
  write_zip(dir / "a.tarn", {ZipItem("metadata.json", R"({"includes_shortcuts": true})", kStored)});
  auto result = inspect(dir / "a.tarn");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), (json{{"data", {{"includes_shortcuts", true}}},
                                  {"engine", "v1"},
                                  {"extensions", json::array()}}));
}

TEST(ReadBackupInfo, AManifestThatCannotBeOpenedCountsAsAbsent) {
  TempDir dir;
  write_zip(dir / "a.tarn",
            {ZipItem("manifest.json", "{}", kStored).with_flags(1), ZipItem("metadata.json", "7")});
  auto result = inspect(dir / "a.tarn");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), (json{{"data", 7}, {"engine", "v1"}, {"extensions", json::array()}}));
}

struct FailureCase {
  const char *label;
  std::vector<ZipItem> items;
  std::string expected_prefix;
  bool exact = false;
};

class ReadBackupInfoFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadBackupInfoFailure, AnswersTheText) {
  TempDir dir;
  write_zip(dir / "a.tarn", GetParam().items);
  auto result = inspect(dir / "a.tarn");
  ASSERT_FALSE(result.ok());
  if (GetParam().exact) {
    EXPECT_EQ(result.error(), GetParam().expected_prefix);
  } else {
    EXPECT_TRUE(result.error().starts_with(GetParam().expected_prefix)) << result.error();
    EXPECT_GT(result.error().size(), GetParam().expected_prefix.size()) << "a description follows";
  }
}

const std::string kNotFound = "档案损坏或格式不支持: 未找到 manifest.json 或 metadata.json";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackupInfoFailure,
    ::testing::Values(
        FailureCase{"NoDescription", {ZipItem("Plugins/a.rb", "x")}, kNotFound, true},
        FailureCase{"WrongCase", {ZipItem("Manifest.json", "{}")}, kNotFound, true},
        FailureCase{"InSubFolder", {ZipItem("backup/manifest.json", "{}")}, kNotFound, true},
        FailureCase{"Bom", {ZipItem("manifest.json", "\xEF\xBB\xBF{}")}, "解析 JSON 失败: "},
        FailureCase{
            "TrailingComma", {ZipItem("manifest.json", R"({"a": 1,})")}, "解析 JSON 失败: "},
        FailureCase{"ZeroBytes", {ZipItem("manifest.json", "")}, "解析 JSON 失败: "},
        // Once the manifest is open, a failure is final: metadata.json is not tried.
        FailureCase{"ManifestNotJsonBesideMetadata",
                    {ZipItem("manifest.json", "nope"), ZipItem("metadata.json", "{}")},
                    "解析 JSON 失败: "},
        FailureCase{"DamagedManifest", {ZipItem("manifest.json", "{}").with_crc(1)}, ""},
        FailureCase{"NotUtf8", {ZipItem("manifest.json", "\"\xff\"")}, ""},
        FailureCase{
            "ClaimsToBeHuge", {ZipItem("manifest.json", "{}").with_declared_size(100u << 20)}, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ReadBackupInfo, ReadFailuresCarryNoPrefix) {
  TempDir dir;
  write_zip(dir / "a.tarn", {ZipItem("manifest.json", "{}").with_crc(1)});
  auto result = inspect(dir / "a.tarn");
  ASSERT_FALSE(result.ok());
  for (const char *prefix :
       {"解析 JSON 失败", "档案损坏", "无法打开文件", "不是有效的压缩包格式"}) {
    EXPECT_FALSE(result.error().starts_with(prefix)) << result.error();
  }
}

TEST(ReadBackupInfo, FilesThatAreNotArchives) {
  TempDir dir;
  auto missing = inspect(dir / "missing.tarn");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("无法打开文件: ")) << missing.error();

  for (const char *content : {"", "plain text with the archive extension\n"}) {
    write_file(dir / "bad.tarn", content);
    auto result = inspect(dir / "bad.tarn");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("不是有效的压缩包格式: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("不是有效的压缩包格式: ").size());
  }
}

} // namespace
} // namespace tarn::test
