#include "environment/ruby_compat.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr RubyVersion kRuby20{2, 0};
constexpr RubyVersion kRuby25{2, 5};
constexpr RubyVersion kRuby27{2, 7};
constexpr RubyVersion kRuby31{3, 1};
constexpr RubyVersion kRuby32{3, 2};

// Each reason as "line: api (ruby)".
std::vector<std::string> uses(std::string_view text, RubyVersion source, RubyVersion target) {
  std::vector<std::string> out;
  for (const IncompatibilityReason &reason : find_removed_ruby_apis(text, "a.rb", source, target)) {
    EXPECT_EQ(reason.kind, IncompatibilityReason::Kind::RemovedApi);
    EXPECT_EQ(reason.file, "a.rb");
    EXPECT_EQ(reason.target, target);
    out.push_back(std::to_string(reason.line) + ": " + reason.detail + " (" + reason.ruby.text() +
                  ")");
  }
  return out;
}

struct ScanCase {
  const char *text;
  std::vector<std::string> found;
};

TEST(RemovedRubyApis, FindsEachRemovedFormWhereItStands) {
  const ScanCase cases[] = {
      {"ok = File.exists?(path)\n", {"1: File.exists? (3.2)"}},
      {"\nreturn unless Dir.exists? folder\n", {"2: Dir.exists? (3.2)"}},
      {"::File.exists?(x)\n", {"1: File.exists? (3.2)"}},
      {"File::exists?(x)\n", {"1: File.exists? (3.2)"}},
      {"found = File\n  .exists?(x)\n", {"2: File.exists? (3.2)"}},
      {"n.is_a?(Fixnum) || n.is_a?(::Bignum)\n", {"1: Fixnum (3.2)", "1: Bignum (3.2)"}},
      {"class Big < Bignum; end\n", {"1: Bignum (3.2)"}},
      {"s.taint\ns&.untaint\nok = s.tainted?\n",
       {"1: taint (3.2)", "2: untaint (3.2)", "3: tainted? (3.2)"}},
      {"o.trust; o.untrust\nif o.untrusted? then end\n",
       {"1: trust (3.2)", "1: untrust (3.2)", "2: untrusted? (3.2)"}},
      {"r = Random::DEFAULT.rand\nStruct::Passwd\nStruct::Group\n",
       {"1: Random::DEFAULT (3.2)", "2: Struct::Passwd (3.2)", "3: Struct::Group (3.2)"}},
      {"q = URI.escape(s)\nURI.unescape(q)\n", {"1: URI.escape (3.0)", "2: URI.unescape (3.0)"}},
      {"x = TRUE\ny = SortedSet.new\n", {"1: TRUE (3.0)", "2: SortedSet (3.0)"}},
      {"<<~A\n  text\nA\nFile.exists?(a)\n", {"4: File.exists? (3.2)"}},
  };
  for (const ScanCase &c : cases) {
    EXPECT_EQ(uses(c.text, kRuby27, kRuby32), c.found) << c.text;
  }
}

TEST(RemovedRubyApis, PassesOverWhatIsNoUseOfRubysApi) {
  const char *const texts[] = {
      "# File.exists?(x) would fail on Ruby 3.2\n",
      "puts 'File.exists?'\nputs \"Fixnum #{1}\"\n",
      "msg = <<~TEXT\n  File.exists?(x) and Fixnum\nTEXT\n",
      "=begin\nFile.exists?(x)\nobj.taint\n=end\n",
      "x = Foo::Fixnum\ny = Foo::File.exists?(p)\nz = Util::URI.escape(s)\n",
      "def taint; end\ndef self.untaint; end\ndef obj.tainted?; end\n",
      "def File.exists?(p) = File.exist?(p)\n",
      "obj.exists?(x)\nFile.exist?(x)\nDir.exist?(x)\n",
      "Fixnum = Integer unless defined?(Fixnum)\nBignum ||= Integer\ndefined? Bignum\n",
      "class Fixnum; end\nmodule SortedSet; end\n",
      "taint = true\nlist = [:taint, :untaint]\nrespond_to?(:tainted?)\n",
      "item.Fixnum\nobj.taint = 1\n",
      "__END__\nFile.exists?(x)\n",
  };
  for (const char *text : texts) {
    EXPECT_EQ(uses(text, kRuby27, kRuby32), std::vector<std::string>()) << text;
  }
}

// Only what Ruby removed after the source's and up to the target's counts.
TEST(RemovedRubyApis, CountsOnlyWhatTheTargetsRubyLacksAndTheSourcesHad) {
  const std::string text =
      "File.exists?(a)\nURI.escape(b)\nBigDecimal.ver\nRubyVM.resolve_feature_path(c)\n";
  EXPECT_EQ(uses(text, kRuby20, kRuby27),
            (std::vector<std::string>{"3: BigDecimal.ver (2.6)",
                                      "4: RubyVM.resolve_feature_path (2.7)"}));
  EXPECT_EQ(uses(text, kRuby27, kRuby31), std::vector<std::string>{"2: URI.escape (3.0)"});
  EXPECT_EQ(uses(text, kRuby31, kRuby32), std::vector<std::string>{"1: File.exists? (3.2)"});
  EXPECT_EQ(uses(text, kRuby32, kRuby32), std::vector<std::string>());
  EXPECT_EQ(uses(text, kRuby32, kRuby27), std::vector<std::string>());
  EXPECT_EQ(uses(text, kRuby25, kRuby32).size(), 4U);
}

// A Plugins folder on disk with one extension, "tool.rb" and its folder "tool".
class CheckExtensionTest : public ::testing::Test {
protected:
  TempDir dir;
  fs::path plugins = dir / "Plugins";

  void add(const std::string &path, std::string_view content) {
    write_file(plugins / path, content);
  }

  std::vector<PluginsFile> files() const {
    std::vector<PluginsFile> out;
    for (const auto &entry : fs::recursive_directory_iterator(plugins)) {
      if (entry.is_regular_file()) {
        out.push_back({entry.path().lexically_relative(plugins).generic_string(),
                       static_cast<std::uint64_t>(entry.file_size())});
      }
    }
    return out;
  }

  ExtensionVerdict check(std::optional<RubyVersion> source, std::optional<RubyVersion> target,
                         bool encrypted = false) const {
    ExtensionRecord record;
    record.name = "tool";
    record.loader = encrypted ? "tool.rbe" : "tool.rb";
    record.folder = "tool";
    record.encrypted = encrypted;
    return check_extension(record, extension_files(record, files()), plugins_folder_opener(plugins),
                           source, target);
  }
};

TEST_F(CheckExtensionTest, TakesOnlyTheExtensionsOwnFiles) {
  add("tool.rb", "");
  add("tool/main.rb", "File.exists?(x)\n");
  add("tool_extra/main.rb", "File.exists?(x)\n");
  add("other.rb", "File.exists?(x)\n");
  ExtensionRecord record;
  record.loader = "tool.rb";
  record.folder = "tool";
  std::vector<std::string> paths;
  for (const PluginsFile &file : extension_files(record, files())) {
    paths.push_back(file.path);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"tool.rb", "tool/main.rb"}));
  const ExtensionVerdict verdict = check(kRuby27, kRuby32);
  ASSERT_EQ(verdict.reasons.size(), 1U);
  EXPECT_EQ(verdict.reasons[0],
            (IncompatibilityReason{IncompatibilityReason::Kind::RemovedApi, "tool/main.rb", 1,
                                   "File.exists?", kRuby32, kRuby32}));
}

TEST_F(CheckExtensionTest, EncryptedFilesCannotBeCheckedUnlessTheRubiesAreEqual) {
  add("tool.rbe", std::string(200, '\x01'));
  add("tool/main.rbe", std::string(200, '\x02'));
  EXPECT_EQ(check(kRuby27, kRuby32, true).kind, ExtensionVerdict::Kind::CannotCheck);
  EXPECT_EQ(check(std::nullopt, std::nullopt, true).kind, ExtensionVerdict::Kind::CannotCheck);
  EXPECT_EQ(check(kRuby32, kRuby32, true).kind, ExtensionVerdict::Kind::Compatible);

  // A plain loader with its code encrypted in the folder.
  fs::remove(plugins / "tool.rbe");
  add("tool.rb", "");
  EXPECT_EQ(check(kRuby27, kRuby32).kind, ExtensionVerdict::Kind::CannotCheck);
}

TEST_F(CheckExtensionTest, AnUnknownRubyGivesNoRemovedApiReasons) {
  add("tool.rb", "File.exists?(x)\n");
  EXPECT_EQ(check(std::nullopt, kRuby32), ExtensionVerdict{});
  EXPECT_EQ(check(kRuby27, std::nullopt), ExtensionVerdict{});
  EXPECT_EQ(check(kRuby32, kRuby32), ExtensionVerdict{});
  EXPECT_EQ(check(kRuby27, kRuby32).kind, ExtensionVerdict::Kind::MaybeIncompatible);
}

// Records the furthest byte any read asked for, per file.
struct ReadRecorder {
  std::map<std::string, std::uint64_t> furthest;

  PluginsFileOpener wrap(PluginsFileOpener open) {
    return [this, open](const std::string &path) -> ByteSource {
      ByteSource source = open(path);
      if (!source) {
        return {};
      }
      return [this, path, source](std::uint64_t offset, std::span<std::byte> out) {
        furthest[path] = std::max(furthest[path], offset + out.size());
        return source(offset, out);
      };
    };
  }
};

TEST_F(CheckExtensionTest, ReadsRubyFilesUpToTheLimitAndOtherFilesOnlyAtTheirStart) {
  add("tool.rb", "");
  add("tool/big.rb", std::string(3 * kLoaderReadLimit, ' ') + "File.exists?(x)\n");
  add("tool/data.bin", std::string(4 << 20, 'x'));
  add("tool/tiny.bin", "MZ");
  ExtensionRecord record;
  record.loader = "tool.rb";
  record.folder = "tool";
  ReadRecorder recorder;
  const ExtensionVerdict verdict =
      check_extension(record, extension_files(record, files()),
                      recorder.wrap(plugins_folder_opener(plugins)), kRuby27, kRuby32);
  EXPECT_EQ(verdict, ExtensionVerdict{});
  EXPECT_LE(recorder.furthest["tool/big.rb"], kLoaderReadLimit);
  EXPECT_EQ(recorder.furthest["tool/data.bin"], 2U);
  EXPECT_EQ(recorder.furthest.count("tool/tiny.bin"), 0U);
}

#ifdef TARN_PE_FIXTURES
const std::string &library_for(RubyVersion ruby) {
  static const std::string ruby27 = test::read_file(fs::path(TARN_PE_FIXTURES) / "tool.so");
  static const std::string ruby32 = test::read_file(fs::path(TARN_PE_FIXTURES) / "tool32.so");
  return ruby == kRuby27 ? ruby27 : ruby32;
}

IncompatibilityReason built_for_27(const std::string &file) {
  return {
      IncompatibilityReason::Kind::NativeCode, file, 0, "x64-msvcrt-ruby270.dll", kRuby27, kRuby32};
}

TEST_F(CheckExtensionTest, NativeCodeForAnotherRubyIsFoundByItsContentNotItsName) {
  add("tool.rb", "");
  add("tool/2.7/tool.so", library_for(kRuby27));
  add("tool/lib.dat", library_for(kRuby27));
  add("tool/fake.so",
      "not a library at all, but long enough to be read as one: " + std::string(100, '.'));
  add("tool/x64-msvcrt-ruby270.dll",
      test::read_file(fs::path(TARN_PE_FIXTURES) / "x64-msvcrt-ruby270.dll"));
  ExtensionVerdict verdict = check(kRuby27, kRuby32);
  std::sort(verdict.reasons.begin(), verdict.reasons.end(),
            [](const auto &a, const auto &b) { return a.file < b.file; });
  EXPECT_EQ(verdict,
            (ExtensionVerdict{ExtensionVerdict::Kind::MaybeIncompatible,
                              {built_for_27("tool/2.7/tool.so"), built_for_27("tool/lib.dat")}}));
  // The library tells its own Ruby: the target's is all it needs.
  EXPECT_EQ(check(std::nullopt, kRuby32).reasons.size(), 2U);
  EXPECT_EQ(check(kRuby27, std::nullopt), ExtensionVerdict{});
  EXPECT_EQ(check(kRuby27, kRuby27), ExtensionVerdict{});
}

TEST_F(CheckExtensionTest, ABuildForTheTargetsRubyAmongOthersIsEnough) {
  add("tool.rb", "");
  add("tool/2.7/tool.so", library_for(kRuby27));
  add("tool/3.2/tool.so", library_for(kRuby32));
  EXPECT_EQ(check(kRuby27, kRuby32), ExtensionVerdict{});
  EXPECT_EQ(check(kRuby32, kRuby27), ExtensionVerdict{});
  EXPECT_EQ(check(kRuby27, kRuby31).reasons.size(), 2U);
}

TEST_F(CheckExtensionTest, NativeCodeOutweighsEncryption) {
  add("tool.rbe", std::string(200, '\x01'));
  add("tool/tool.so", library_for(kRuby27));
  const ExtensionVerdict verdict = check(kRuby27, kRuby32, true);
  EXPECT_EQ(verdict, (ExtensionVerdict{ExtensionVerdict::Kind::MaybeIncompatible,
                                       {built_for_27("tool/tool.so")}}));
}
#endif

TEST(VerdictText, SaysEachKindAndEachReason) {
  EXPECT_EQ(verdict_text({}), "兼容");
  EXPECT_EQ(verdict_text({ExtensionVerdict::Kind::CannotCheck, {}}), "无法检查（加密文件）");
  const ExtensionVerdict verdict{ExtensionVerdict::Kind::MaybeIncompatible,
                                 {{IncompatibilityReason::Kind::NativeCode, "tool/x.so", 0,
                                   "x64-msvcrt-ruby270.dll", kRuby27, kRuby32},
                                  {IncompatibilityReason::Kind::RemovedApi, "tool/main.rb", 12,
                                   "File.exists?", kRuby32, kRuby32},
                                  {IncompatibilityReason::Kind::RemovedApi, "tool/\x1b[2J.rb", 3,
                                   "Fixnum", kRuby32, kRuby32}}};
  EXPECT_EQ(verdict_text(verdict), "可能不兼容：tool/x.so 为 Ruby 2.7 编译（目标为 Ruby 3.2）；"
                                   "tool/main.rb 第 12 行使用了 Ruby 3.2 已移除的 File.exists?；"
                                   "tool/\\x1b[2J.rb 第 3 行使用了 Ruby 3.2 已移除的 Fixnum");
  EXPECT_EQ(verdict_text(verdict, Language::English),
            "may not work: tool/x.so is built for Ruby 2.7, not Ruby 3.2; "
            "tool/main.rb line 12: Ruby 3.2 removed File.exists?; "
            "tool/\\x1b[2J.rb line 3: Ruby 3.2 removed Fixnum");
}

struct ReleaseCase {
  const char *su_version;
  std::optional<RubyVersion> ruby;
};

TEST(SketchUpRuby, TheReleaseTableNamesOnlyWhatTheReleaseNotesTell) {
  const ReleaseCase cases[] = {
      {"2014", kRuby20},           {"2016", kRuby20},           {"2017", RubyVersion{2, 2}},
      {"2018", RubyVersion{2, 2}}, {"2019", kRuby25},           {"2020", kRuby25},
      {"2021", kRuby27},           {"2023", kRuby27},           {"2024", kRuby32},
      {"2026", kRuby32},           {"2024 Beta", kRuby32},      {"2013", std::nullopt},
      {"2027", std::nullopt},      {"2030 Beta", std::nullopt}, {"../2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const ReleaseCase &c : cases) {
    EXPECT_EQ(sketchup_release_ruby(c.su_version), c.ruby) << c.su_version;
  }
}

TEST(SketchUpRuby, VersionsParseAsMajorDotMinor) {
  EXPECT_EQ(RubyVersion::parse("3.2"), kRuby32);
  EXPECT_EQ(RubyVersion::parse("10.12"), (RubyVersion{10, 12}));
  for (const char *text : {"", "3", "3.", ".2", "3.2.2", "a.b", "3,2"}) {
    EXPECT_EQ(RubyVersion::parse(text), std::nullopt) << text;
  }
  EXPECT_EQ(kRuby27.text(), "2.7");
}

TEST(SketchUpRuby, TheProgramFoldersRubyDllOverridesTheTable) {
  TempDir dir;
  const fs::path folder = dir / "SketchUp 2024";
  fs::create_directories(folder);
  EXPECT_EQ(program_folder_ruby(folder), std::nullopt);
  EXPECT_EQ(program_folder_ruby(dir / "missing"), std::nullopt);
  write_file(folder / "SketchUp.exe", "");
  write_file(folder / "X64-MSVCRT-RUBY270.DLL", "");
  EXPECT_EQ(program_folder_ruby(folder), kRuby27);
  // Two Rubies: which one SketchUp loads is not told by the names.
  write_file(folder / "x64-ucrt-ruby320.dll", "");
  EXPECT_EQ(program_folder_ruby(folder), std::nullopt);
}

#ifndef _WIN32
TEST(SketchUpRuby, FindsTheInstalledProgramInTheWinePrefix) {
  TempDir dir;
  test::ScopedEnv prefix("WINEPREFIX", dir.path().string());
  const fs::path sketchup = dir / "drive_c" / "Program Files" / "SketchUp";
  EXPECT_EQ(sketchup_program_folder("2024"), sketchup / "SketchUp 2024");
  EXPECT_EQ(sketchup_program_folder("../x"), std::nullopt);
  write_file(sketchup / "SketchUp 2024" / "x64-msvcrt-ruby270.dll", "");
  write_file(sketchup / "SketchUp 2031" / "x64-ucrt-ruby340.dll", "");
  EXPECT_EQ(sketchup_ruby_version("2024"), kRuby27);
  EXPECT_EQ(sketchup_ruby_version("2031"), (RubyVersion{3, 4}));
  EXPECT_EQ(sketchup_ruby_version("2023"), kRuby27);
  EXPECT_EQ(sketchup_ruby_version("2032"), std::nullopt);
}
#endif

TEST(SketchUpRuby, TheCheckAppliesBetweenDifferentVersionsOnly) {
  EXPECT_TRUE(compatibility_check_applies("2023", "2024"));
  EXPECT_FALSE(compatibility_check_applies("2024", "2024"));
}

} // namespace
} // namespace tarn
