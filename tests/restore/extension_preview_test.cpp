/*
 * Tests the restore-side extension preview, in four parts. Comparing two extension inventories
 * yields user texts in added, replaced and removed lists. Plugin entries of a zip archive can be
 * read back at arbitrary offsets. An archive's version is taken from its manifest. A compatibility
 * check gives each extension a verdict between a source and a target version. The archive tests
 * write a zip into a TempDir with write_zip, open it through open_test_archive and pass it through
 * archive_plugins before calling the function under test.
 */
#include "restore/extension_preview.h"

#include "restore/archive_extensions.h"
#include "restore/failure_texts.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "zip/zip_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace tarn::test {
namespace {

using nlohmann::json;

// A missing version becomes an Unknown LoaderValue with empty text; the expected texts show it as
// "?" in an arrow pair ("? → 1.2") and as the bare name when it stands alone ("Old").
ExtensionRecord extension(const std::string &loader, const std::string &name,
                          std::optional<std::string> version) {
  ExtensionRecord record;
  record.loader = loader;
  record.name = name;
  record.version = version ? LoaderValue{LoaderValue::State::Known, *version}
                           : LoaderValue{LoaderValue::State::Unknown, {}};
  return record;
}

// The texts of each list, which is what a user reads.
json change_texts(const ExtensionInventory &before, const ExtensionInventory &after) {
  // Only each item's "text" is kept, so the parameterised cases compare what a user reads; the
  // other fields are checked in AnswersBothVersionsAndTheOldName.
  const json changes = extension_changes_json(compare_extensions(before, after));
  json texts = json::object();
  // All three keys are always written, even when empty, so every expected value must spell out
  // kNone for its empty lists or the objects differ; at() throws if the comparison's JSON lacks
  // one of the keys.
  for (const char *list : {"added", "replaced", "removed"}) {
    texts[list] = json::array();
    for (const json &item : changes.at(list)) {
      texts[list].push_back(item.at("text"));
    }
  }
  return texts;
}

struct ChangeCase {
  const char *label;
  std::vector<ExtensionRecord> before;
  std::vector<ExtensionRecord> after;
  json expected; // {"added": [...], "replaced": [...], "removed": [...]} of texts
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const ChangeCase &c, std::ostream *out) { *out << c.label; }

class CompareExtensions : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CompareExtensions, PairsByLoaderAndNamesTheVersions) {
  const ChangeCase &c = GetParam();
  // Each inventory is built with an empty second member; only the record list matters for these
  // cases.
  EXPECT_EQ(change_texts({c.before, {}}, {c.after, {}}), c.expected);
}

// Shared empty array used for lists a case expects to be empty.
const json kNone = json::array();

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareExtensions,
    ::testing::Values(
        ChangeCase{"NewerVersion",
                   {extension("stairs.rb", "Stair Tools", "1.0")},
                   {extension("stairs.rb", "Stair Tools", "1.2")},
                   {{"added", kNone}, {"replaced", {"Stair Tools 1.0 → 1.2"}}, {"removed", kNone}}},
        // Windows sees one file, whatever the letter case.
        ChangeCase{"LoaderInOtherLetterCase",
                   {extension("Stairs.rb", "Stair Tools", "1.0")},
                   {extension("stairs.rb", "Stair Tools", "1.0")},
                   {{"added", kNone}, {"replaced", {"Stair Tools 1.0"}}, {"removed", kNone}}},
        ChangeCase{"VersionNotKnownBefore",
                   {extension("stairs.rb", "Stair Tools", std::nullopt)},
                   {extension("stairs.rb", "Stair Tools", "1.2")},
                   {{"added", kNone}, {"replaced", {"Stair Tools ? → 1.2"}}, {"removed", kNone}}},
        ChangeCase{
            "Renamed",
            {extension("stairs.rb", "Stairs", "1.0")},
            {extension("stairs.rb", "Stair Tools", "2.0")},
            {{"added", kNone}, {"replaced", {"Stairs 1.0 → Stair Tools 2.0"}}, {"removed", kNone}}},
        // A loader registering several is paired by name; one it no longer registers goes.
        ChangeCase{"OneOfTwoInALoaderDropped",
                   {extension("suite.rb", "Walls", "1"), extension("suite.rb", "Roofs", "1")},
                   {extension("suite.rb", "Roofs", "2")},
                   {{"added", kNone}, {"replaced", {"Roofs 1 → 2"}}, {"removed", {"Walls 1"}}}},
        ChangeCase{"AddedAndRemoved",
                   {extension("old.rb", "Old", std::nullopt)},
                   {extension("new.rb", "New", "0.1")},
                   {{"added", {"New 0.1"}}, {"replaced", kNone}, {"removed", {"Old"}}}}),
    [](const auto &info) { return std::string(info.param.label); });

// Unlike the text, which shows "?", an unknown earlier version is answered as JSON null in
// version_before. The old name is kept in name_before, and the loader in the case it was given.
TEST(CompareExtensions, AnswersBothVersionsAndTheOldName) {
  const json changes = extension_changes_json(
      compare_extensions({{extension("stairs.rb", "Stairs", std::nullopt)}, {}},
                         {{extension("stairs.rb", "Stair Tools", "2.0")}, {}}));
  const json &item = changes.at("replaced").at(0);
  EXPECT_EQ(item.at("version"), "2.0");
  EXPECT_EQ(item.at("version_before"), nullptr);
  EXPECT_EQ(item.at("name_before"), "Stairs");
  EXPECT_EQ(item.at("loader"), "stairs.rb");
}

Result<ZipArchive> open_test_archive(const fs::path &path) {
  return open_archive(path, failure_texts::planning);
}

// Entries are decoded as streams: reads out of order, near and far, answer the entry's bytes.
TEST(ArchivePlugins, ReadsAnEntryAtAnyOffset) {
  TempDir dir;
  // 3 << 20 is 3,145,728 bytes, large enough that reads near the end lie far into the deflated
  // stream; the fixed seed 7 makes the content the same on every run.
  std::string content(3 << 20, '\0');
  std::mt19937 random(7);
  for (char &c : content) {
    // Values 0 to 15 give only sixteen distinct bytes.
    c = static_cast<char>(random() % 16); // compressible, so that deflate shrinks it
  }
  write_zip(dir.path() / "a.tarn", {ZipItem("Plugins/big/lib.so", content)});
  Result<ZipArchive> archive = open_test_archive(dir.path() / "a.tarn");
  ASSERT_TRUE(archive) << archive.failure().text();
  const ArchivePlugins plugins = archive_plugins(*archive);
  ASSERT_EQ(plugins.files.size(), 1u);
  EXPECT_EQ(plugins.files[0].size, content.size());
  // The name is given relative to the Plugins/ prefix that the entry has inside the archive.
  const ByteSource bytes = plugins.open("big/lib.so");
  ASSERT_TRUE(bytes);
  const std::uint64_t size = content.size();
  // The offsets jump backwards as well as forwards, so the source must restart decoding for
  // earlier offsets. size - 1 leaves exactly one byte to read.
  for (std::uint64_t offset :
       {size - 100, std::uint64_t{10}, size - 5000, size - 200000, std::uint64_t{0}, size - 1}) {
    // Filled with 0x7f, which never occurs in content (all values are below 16), so bytes the read
    // did not write cannot match by chance.
    std::string out(4096, '\x7f');
    const std::size_t got = bytes(offset, std::as_writable_bytes(std::span(out)));
    // At offset size - 100 only 100 bytes remain, so 100 are expected rather than 4096; at offset
    // 10 the full 4096 are.
    const std::size_t expected = std::min<std::uint64_t>(out.size(), size - offset);
    ASSERT_EQ(got, expected) << offset;
    EXPECT_EQ(out.substr(0, got), content.substr(offset, got)) << offset;
  }
  std::array<std::byte, 8> past{};
  // A read starting exactly at the entry's end answers no bytes.
  EXPECT_EQ(bytes(size, past), 0u);
  EXPECT_FALSE(plugins.open("big/missing.so"));

  // Sent back to the start again and again, as a crafted library would, it gives up rather
  // than decode the entry without end.
  std::size_t answered = 0;
  for (int i = 0; i < 20; ++i) {
    answered += bytes(size - 8, past) + bytes(0, past);
  }
  // Each round asks for 16 bytes, 8 from the end and 8 from the start, so full answers would total
  // 320; a smaller sum shows the source stopped answering after repeated rewinds.
  EXPECT_LT(answered, 20u * 2 * past.size());
}

TEST(ArchiveSuVersion, ComesFromTheDescriptionWhenItNamesOne) {
  TempDir dir;
  // Only the plain string is taken. The same digits behind "../", a number instead of a string, or
  // a missing key all give no version.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"su_version": "2023"})", "2023"},
      {R"({"su_version": "../2023"})", std::nullopt},
      {R"({"su_version": 2023})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto &[manifest, expected] : cases) {
    // The same path is rewritten on each iteration, so each case reads its own manifest.
    write_zip(dir.path() / "a.tarn", {ZipItem("manifest.json", manifest)});
    Result<ZipArchive> archive = open_test_archive(dir.path() / "a.tarn");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive_su_version(*archive), expected) << manifest;
  }
}

class ArchiveCompatibility : public ::testing::Test {
protected:
  TempDir dir;
  // No SketchUp installed in this prefix: the Rubies come from the release table.
  ScopedEnv prefix{"WINEPREFIX", dir.path().string()};

  // Returns nullopt when check_archive_compatibility makes no check, and otherwise the check's
  // JSON form.
  std::optional<json> check(const std::vector<ZipItem> &items,
                            const std::optional<std::string> &from, const std::string &to) {
    write_zip(dir.path() / "a.tarn", items);
    Result<ZipArchive> archive = open_test_archive(dir.path() / "a.tarn");
    // ASSERT_TRUE cannot be used here because ASSERT_* macros only compile in functions returning
    // void.
    EXPECT_TRUE(archive);
    const ArchivePlugins plugins = archive_plugins(*archive);
    std::optional<CompatibilityCheck> checked =
        check_archive_compatibility(plugins, archive_plugins_extensions(plugins), from, to);
    return checked ? std::optional(compatibility_json(*checked)) : std::nullopt;
  }
};

TEST_F(ArchiveCompatibility, GivesEachExtensionItsVerdict) {
  std::vector<ZipItem> items = {
      ZipItem("Plugins/old_api.rb", "SketchupExtension.new('Old API', 'old_api/main')"),
      ZipItem("Plugins/old_api/main.rb", "# File.exists? in a comment\nif File.exists?(x)\nend\n"),
      ZipItem("Plugins/vault.rbe", "\x01\x02"),
      ZipItem("Plugins/plain.rb", "SketchupExtension.new('Plain', 'plain/main')"),
  };
#ifdef TARN_PE_FIXTURES
  // Native code built for Ruby 2.7, deflated in the archive like any entry.
  items.emplace_back("Plugins/native.rb", "SketchupExtension.new('Native', 'native/main')");
  // Present only when the fixture directory is defined; it adds a second incompatible extension,
  // which is why the expected count differs between the two branches.
  items.emplace_back("Plugins/native/lib/tool.so",
                     read_file(fs::path(TARN_PE_FIXTURES) / "tool.so"));
#endif
  // Per the assertions below, source 2023 maps to Ruby 2.7 and target 2024 to Ruby 3.2.
  const std::optional<json> answer = check(items, "2023", "2024");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("archive_ruby"), "2.7");
  EXPECT_EQ(answer->at("target_ruby"), "3.2");
  std::map<std::string, json> by_name;
  for (const json &item : answer->at("extensions")) {
    // Indexed by name so the assertions do not depend on the order of the extensions.
    by_name[item.at("name")] = item;
  }
  EXPECT_EQ(by_name.at("Plain").at("verdict"), "compatible");
  EXPECT_EQ(by_name.at("vault").at("text"), "无法检查（加密文件）");
  const json &old_api = by_name.at("Old API");
  EXPECT_EQ(old_api.at("verdict"), "maybe_incompatible");
  EXPECT_EQ(old_api.at("label"), "可能不兼容");
  EXPECT_EQ(old_api.at("reasons"),
            json::parse(R"([{"kind": "removed_api", "file": "old_api/main.rb", "line": 2,
                             "detail": "File.exists?", "ruby": "3.2", "target": "3.2",
                             "text": "old_api/main.rb 第 2 行使用了 Ruby 3.2 已移除的 File.exists?"}])"));
#ifdef TARN_PE_FIXTURES
  EXPECT_EQ(by_name.at("Native").at("text"),
            "可能不兼容：native/lib/tool.so 为 Ruby 2.7 编译（目标为 Ruby 3.2）");
  // Counts Old API and Native; the "vault" file that cannot be checked and the compatible Plain
  // extension are not counted.
  EXPECT_EQ(answer->at("incompatible"), 2);
#else
  EXPECT_EQ(answer->at("incompatible"), 1);
#endif
}

TEST_F(ArchiveCompatibility, IsLeftOutBetweenTheSameVersionAndMadeWhenTheSourceIsUnknown) {
  const std::vector<ZipItem> items = {ZipItem("Plugins/a.rb", "File.exists?(x)")};
  // The same source and target version produce no check at all.
  EXPECT_EQ(check(items, "2024", "2024"), std::nullopt);
  // Without the source's Ruby, what it removed cannot be told: nothing is claimed.
  const std::optional<json> unknown = check(items, std::nullopt, "2024");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->at("archive_su_version"), nullptr);
  EXPECT_EQ(unknown->at("archive_ruby"), nullptr);
  // With no source Ruby, the File.exists? call is not flagged, and the extension is judged
  // compatible.
  EXPECT_EQ(unknown->at("extensions").at(0).at("verdict"), "compatible");
}

} // namespace
} // namespace tarn::test
