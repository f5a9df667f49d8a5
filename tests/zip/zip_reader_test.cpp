#include "zip/zip_reader.h"

#include "support/test_support.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <array>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tarn::test {
namespace {

using tarn::test::PrintTo;

std::optional<ZipArchive> open_archive(const fs::path &path, std::string &error) {
  std::error_code ec;
  platform::InputFile file = platform::InputFile::open(path, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  Result<ZipArchive> archive = ZipArchive::open(std::move(file));
  if (!archive) {
    error = archive.error();
    return std::nullopt;
  }
  return std::move(*archive);
}

// Reads an entry whole; the error of the read (empty on success) goes to `error`.
std::string read_entry(ZipArchive &archive, const std::string &name, std::string &error) {
  Result<ZipEntryReader> entry = archive.open_entry(name);
  if (!entry) {
    error = entry.error();
    return {};
  }
  EntryContent content = read_entry_content(*entry);
  error = content.error;
  return content.text;
}

std::string sample_content(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    // Half repetitive, half noisy, so that every method has work to do.
    text += (state >> 16) % 2 ? "module Tool; def run; end; end\n"
                              : std::string(1, static_cast<char>(state >> 8));
  }
  text.resize(size);
  return text;
}

struct MethodCase {
  const char *label;
  std::uint16_t method;
};

class ZipMethodTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ZipMethodTest, DecodesContentOfEverySize) {
  TempDir dir;
  const std::vector<std::string> contents = {"", "x", sample_content(700 * 1024)};
  // Appended in place: GCC 12 at -O2 takes `"f" + std::to_string(i)` for an overlapping copy.
  auto name = [](std::size_t i) { return std::string("f").append(std::to_string(i)); };
  std::vector<ZipItem> items;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    items.push_back(ZipItem(name(i), contents[i], GetParam().method));
  }
  write_zip(dir / "a.zip", items);

  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::string text = read_entry(*archive, name(i), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(text, contents[i]) << "entry " << i;
  }
}

TEST_P(ZipMethodTest, WrongCrcIsAnError) {
  TempDir dir;
  write_zip(dir / "a.zip", {ZipItem("f", "hello world", GetParam().method).with_crc(0x1234)});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  read_entry(*archive, "f", error);
  EXPECT_NE(error, "");
}

TEST_P(ZipMethodTest, SizeOtherThanRecordedIsAnError) {
  TempDir dir;
  const std::string content = sample_content(5000);
  write_zip(dir / "a.zip", {ZipItem("short", content, GetParam().method).with_declared_size(4000),
                            ZipItem("long", content, GetParam().method).with_declared_size(6000)});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  std::string text = read_entry(*archive, "short", error);
  EXPECT_NE(error, "");
  EXPECT_LE(text.size(), 4000u) << "never more than the recorded size is handed out";
  read_entry(*archive, "long", error);
  EXPECT_NE(error, "");
}

// Into files, through one set of buffers reused from entry to entry, as a writer thread does:
// empty, small, and larger than an entry read whole.
TEST_P(ZipMethodTest, CopiesEntriesIntoFiles) {
  TempDir dir;
  const std::vector<std::string> contents = {"", "x", sample_content(700 * 1024),
                                             sample_content(whole_entry_limit + 123457), "y"};
  std::vector<ZipItem> items;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    items.push_back(
        ZipItem(std::string("f").append(std::to_string(i)), contents[i], GetParam().method));
  }
  write_zip(dir / "a.zip", items);
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  EntryCopyBuffers buffers;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    Result<ZipEntryReader> entry = archive->open_entry(i);
    ASSERT_TRUE(entry) << entry.error();
    std::error_code ec;
    const fs::path path = dir / std::string("out").append(std::to_string(i));
    platform::OutputFile out = platform::OutputFile::create(path, false, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(failure_of(copy_entry_to_file(*entry, out, buffers)), std::nullopt) << i;
    out.close(ec);
    EXPECT_EQ(read_file(path), contents[i]) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodTest,
                         ::testing::Values(MethodCase{"Stored", kStored},
                                           MethodCase{"Deflate", kDeflate}, MethodCase{"Xz", kXz},
                                           MethodCase{"Zstd", kZstd}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ZipReader, ReadsBzip2ThroughLibzip) {
  TempDir dir;
  const std::string content = sample_content(200 * 1024);
  write_zip_with_libzip(dir / "b.zip", {{"Plugins/a.rb", content}}, ZIP_CM_BZIP2);
  std::string error;
  auto archive = open_archive(dir / "b.zip", error);
  ASSERT_TRUE(archive) << error;
  EXPECT_EQ(read_entry(*archive, "Plugins/a.rb", error), content);
  EXPECT_EQ(error, "");
}

// A Stored or Deflate entry read whole is checked before anything reaches the file; a later
// read of the same entry fails the same way.
TEST(ZipReader, WholeEntryThatFailsItsChecksWritesNothing) {
  TempDir dir;
  const std::string content = sample_content(50000);
  write_zip(dir / "a.zip", {ZipItem("stored", content, kStored).with_crc(1),
                            ZipItem("deflate", content).with_crc(1),
                            ZipItem("long", content).with_declared_size(40000),
                            ZipItem("short", content, kStored).with_declared_size(60000)});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"stored", "CRC 校验失败，数据已损坏"},
      {"deflate", "CRC 校验失败，数据已损坏"},
      {"long", "解压后的数据比档案记录的大小 (40000 字节) 多"},
      {"short", "数据不完整: 解压得到 50000 字节，档案记录为 60000 字节"}};
  EntryCopyBuffers buffers;
  for (const auto &[name, reason] : expected) {
    Result<ZipEntryReader> entry = archive->open_entry(name);
    ASSERT_TRUE(entry) << entry.error();
    std::error_code ec;
    platform::OutputFile out = platform::OutputFile::create(dir / "out", false, ec);
    EXPECT_EQ(failure_of(copy_entry_to_file(*entry, out, buffers)), reason) << name;
    out.close(ec);
    EXPECT_EQ(read_file(dir / "out"), "") << name;
    std::array<std::byte, 16> buffer;
    EXPECT_EQ(failure_of(entry->read(buffer)), reason) << name;
  }
}

// Threads that write files read entries of one archive at once, BZip2 ones (through libzip,
// which is not safe for threads) among them.
TEST(ZipReader, EntriesAreReadFromSeveralThreadsAtOnce) {
  TempDir dir;
  std::vector<ZipItem> items;
  std::vector<std::pair<std::string, std::string>> bzip2_files;
  const std::uint16_t methods[] = {kStored, kDeflate, kXz, kZstd};
  for (std::size_t i = 0; i < 48; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    const std::string content = sample_content(1000 + i * 9000);
    items.push_back(ZipItem(name, content, methods[i % 4]));
    bzip2_files.emplace_back(name, content);
  }
  write_zip(dir / "a.zip", items);
  write_zip_with_libzip(dir / "b.zip", bzip2_files, ZIP_CM_BZIP2);
  for (const char *file : {"a.zip", "b.zip"}) {
    std::string error;
    auto archive = open_archive(dir / file, error);
    ASSERT_TRUE(archive) << error;
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < bzip2_files.size(); i += 2) {
          std::string read_error;
          if (read_entry(*archive, bzip2_files[i].first, read_error) != bzip2_files[i].second ||
              !read_error.empty()) {
            failures[t] += bzip2_files[i].first + " " + read_error + "; ";
          }
        }
      });
    }
    for (std::thread &thread : threads) {
      thread.join();
    }
    EXPECT_EQ(failures, std::vector<std::string>(4)) << file;
  }
}

struct HeaderDamageCase {
  const char *label;
  std::size_t field; // in the last central record
  char value;        // for its highest byte
};

class ZipHeaderDamageTest : public ::testing::TestWithParam<HeaderDamageCase> {};

// The last entry's local header or data cannot be where its records say: that entry fails to
// open, with a reason, and the others read.
TEST_P(ZipHeaderDamageTest, EntryFailsToOpen) {
  TempDir dir;
  std::string bytes = build_zip({ZipItem("f", "fine", kStored), ZipItem("g", "hello", kStored)});
  if (GetParam().field == 0) {
    bytes[30 + 1 + 4] = 'X'; // the local header's signature
  } else {
    bytes[bytes.rfind(std::string("PK\1\2", 4)) + GetParam().field + 3] = GetParam().value;
  }
  write_file(dir / "a.zip", bytes);
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  Result<ZipEntryReader> entry = archive->open_entry("g");
  EXPECT_FALSE(entry);
  EXPECT_NE(failure_of(entry).value_or(""), "");
  EXPECT_EQ(read_entry(*archive, "f", error), "fine");
}

INSTANTIATE_TEST_SUITE_P(Damage, ZipHeaderDamageTest,
                         ::testing::Values(HeaderDamageCase{"LocalSignature", 0, 0},
                                           HeaderDamageCase{"HeaderPastTheEnd", 42, 0x7F},
                                           HeaderDamageCase{"DataPastTheEnd", 20, 0x7F}),
                         [](const auto &info) { return std::string(info.param.label); });

struct DamageCase {
  const char *label;
  std::uint16_t method;
  // Turns good compressed data into the damaged form.
  std::string (*damage)(std::string);
};

std::string flip_middle(std::string data) {
  for (std::size_t i = data.size() / 3; i < data.size() / 3 + 16 && i < data.size(); ++i) {
    data[i] = static_cast<char>(data[i] ^ 0x5A);
  }
  return data;
}
std::string cut_half(std::string data) { return data.substr(0, data.size() / 2); }
std::string add_trailing(std::string data) { return data + "garbage"; }
std::string drop_last_byte(std::string data) { return data.substr(0, data.size() - 1); }

class ZipDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ZipDamageTest, DamagedDataIsAnErrorNotContent) {
  TempDir dir;
  const std::string content = sample_content(100 * 1024);
  const DamageCase &c = GetParam();
  write_zip(dir / "a.zip", {ZipItem("f", content, c.method)
                                .with_stored_data(c.damage(compress_for(c.method, content)))});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  read_entry(*archive, "f", error);
  EXPECT_NE(error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ZipDamageTest,
    ::testing::Values(
        DamageCase{"DeflateFlipped", kDeflate, flip_middle},
        DamageCase{"DeflateTruncated", kDeflate, cut_half},
        DamageCase{"XzFlipped", kXz, flip_middle}, DamageCase{"XzTruncated", kXz, cut_half},
        DamageCase{"XzLastByteMissing", kXz, drop_last_byte},
        DamageCase{"XzTrailingData", kXz, add_trailing},
        DamageCase{"XzIsNotXz", kXz, [](std::string) { return std::string(200, 'a'); }},
        DamageCase{"ZstdFlipped", kZstd, flip_middle}, DamageCase{"ZstdTruncated", kZstd, cut_half},
        DamageCase{"ZstdLastByteMissing", kZstd, drop_last_byte},
        DamageCase{"ZstdIsNotZstd", kZstd, [](std::string) { return std::string(200, 'a'); }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ZipReader, EntriesThatCannotBeReadFailToOpenWithAReason) {
  TempDir dir;
  write_zip(dir / "a.zip",
            {ZipItem("lzma", "x", 14), ZipItem("unknown", "x", 77),
             ZipItem("encrypted", "x", kStored).with_flags(1), ZipItem("fine", "ok", kStored)});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  for (const char *name : {"lzma", "unknown", "encrypted"}) {
    Result<ZipEntryReader> entry = archive->open_entry(name);
    EXPECT_FALSE(entry) << name;
    EXPECT_NE(failure_of(entry).value_or(""), "") << name;
  }
  EXPECT_EQ(read_entry(*archive, "fine", error), "ok");
}

TEST(ZipReader, NamesAreMatchedExactly) {
  TempDir dir;
  write_zip(dir / "a.zip", {ZipItem("sub/manifest.json", "{}"), ZipItem("Manifest.json", "{}")});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  EXPECT_FALSE(archive->open_entry("manifest.json"));
  EXPECT_TRUE(archive->open_entry("Manifest.json"));
}

TEST(ZipReader, RawNamesKeepNulBytesAndBlanks) {
  TempDir dir;
  const std::string with_nul("Plugins/a\0b.rb", 14);
  write_zip(dir / "a.zip", {ZipItem(with_nul, "x"), ZipItem("Plugins/a b.rb", "y"),
                            ZipItem("Plugins/\xe4\xb8\xad.rb", "z").with_flags(1 << 11)});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  ASSERT_EQ(archive->entry_count(), 3u);
  EXPECT_EQ(archive->raw_name(0), with_nul);
  EXPECT_EQ(archive->raw_name(1), "Plugins/a b.rb");
  EXPECT_EQ(archive->raw_name(2), "Plugins/\xe4\xb8\xad.rb");
}

TEST(ZipReader, DamagedLocalHeaderFailsThatEntryOnly) {
  TempDir dir;
  std::string archive_bytes =
      build_zip({ZipItem("first", "one", kStored), ZipItem("second", "two", kStored)});
  // The first local header's name length: its data seems to start within the name. (A length
  // that moved the data over the next entry would refuse the whole archive.)
  archive_bytes[26] = 0;
  write_file(dir / "a.zip", archive_bytes);
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  read_entry(*archive, "first", error);
  EXPECT_NE(error, "");
  EXPECT_EQ(read_entry(*archive, "second", error), "two");
  EXPECT_EQ(error, "");
}

struct BadFileCase {
  const char *label;
  std::string (*content)();
};

std::string good_archive() {
  return build_zip(
      {ZipItem("manifest.json", "{}"), ZipItem("Plugins/a.rb", std::string(5000, 'a'))});
}

class ZipBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ZipBadFileTest, IsNotOpenedAsAnArchive) {
  TempDir dir;
  write_file(dir / "bad.tarn", GetParam().content());
  std::string error;
  EXPECT_FALSE(open_archive(dir / "bad.tarn", error));
  EXPECT_NE(error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ZipBadFileTest,
    ::testing::Values(
        BadFileCase{"Empty", [] { return std::string(); }},
        BadFileCase{"Text", [] { return std::string("just some text, not an archive\n"); }},
        BadFileCase{"CutBeforeDirectory", [] { return good_archive().substr(0, 60); }},
        BadFileCase{"CutInDirectory",
                    [] {
                      std::string a = good_archive();
                      return a.substr(0, a.size() - 40);
                    }},
        BadFileCase{"Garbage",
                    [] {
                      std::string g;
                      for (int i = 0; i < 4096; ++i) {
                        g.push_back(static_cast<char>((i * 7919) >> 3));
                      }
                      return g;
                    }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ZipReader, ReadFailureOfTheArchiveFileIsAnError) {
  TempDir dir;
  write_zip(dir / "a.zip", {ZipItem("f", sample_content(300 * 1024), kXz)});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  Result<ZipEntryReader> entry = archive->open_entry("f");
  ASSERT_TRUE(entry) << entry.error();
  platform::ScopedFaultHook fault(
      [](platform::FsOp op, const fs::path &) -> std::optional<std::error_code> {
        if (op == platform::FsOp::Read) {
          return std::make_error_code(std::errc::io_error);
        }
        return std::nullopt;
      });
  EntryContent content = read_entry_content(*entry);
  EXPECT_NE(content.error, "");
}

// ---- the central directory and the end records ----

std::vector<ZipItem> four_entries() {
  return {ZipItem("manifest.json", "{}"), ZipItem("Plugins/a.rb", "puts 1\n"),
          ZipItem("Templates/t.skp", "skp", kStored), ZipItem("Styles/s.style", "style")};
}

// What a self-extracting archive's program looks like to the reader: bytes, NULs among them.
const std::string program_before = std::string("MZ\x90") + std::string(3, '\0') +
                                   "a self-extractor's program\n" + std::string(5000, 'p');

ZipLayout after_program(bool offsets_include_it, ZipLayout layout = {}) {
  layout.prefix = program_before;
  layout.offsets_include_prefix = offsets_include_it;
  return layout;
}

struct LayoutCase {
  const char *label;
  ZipLayout layout;
};

class ZipMiscountedDirectoryTest : public ::testing::TestWithParam<LayoutCase> {};

// End records that count or measure the directory other than it is: the archive is damaged,
// and refused whole rather than read as the entries that one reader happens to see.
TEST_P(ZipMiscountedDirectoryTest, IsRefusedAtOpen) {
  TempDir dir;
  write_file(dir / "a.tarn", build_zip(four_entries(), GetParam().layout));
  std::string error;
  EXPECT_FALSE(open_archive(dir / "a.tarn", error));
  EXPECT_NE(error, "");

  const ArchiveOpenTexts texts{"cannot open: ", "not an archive: "};
  Result<ZipArchive> archive = open_archive_file(dir / "a.tarn", texts);
  ASSERT_FALSE(archive);
  EXPECT_TRUE(archive.error().starts_with("not an archive: ")) << archive.error();
}

ZipLayout counting(std::uint64_t count, bool zip64 = false) {
  ZipLayout layout;
  layout.declared_count = count;
  layout.zip64_end = zip64;
  return layout;
}
ZipLayout measuring(std::int64_t error, bool zip64 = false) {
  ZipLayout layout;
  layout.directory_size_error = error;
  layout.zip64_end = zip64;
  return layout;
}
ZipLayout with_zip64_end(ZipLayout layout = {}) {
  layout.zip64_end = true;
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZipMiscountedDirectoryTest,
    ::testing::Values(LayoutCase{"CountsOne", counting(1)}, LayoutCase{"CountsFewer", counting(3)},
                      LayoutCase{"CountsMore", counting(5)},
                      LayoutCase{"SizeShort", measuring(-10)},
                      LayoutCase{"SizeLong", measuring(10)},
                      LayoutCase{"SizeOneRecordShort", measuring(-(46 + 14))},
                      LayoutCase{"Zip64CountsFewer", counting(1, true)},
                      LayoutCase{"Zip64CountsMore", counting(5, true)},
                      LayoutCase{"Zip64SizeShort", measuring(-10, true)},
                      LayoutCase{"Zip64SizeLong", measuring(10, true)},
                      LayoutCase{"PrefixedCountsFewer", after_program(false, counting(3))},
                      LayoutCase{"PrefixedCountedInCountsMore", after_program(true, counting(5))}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ZipReader, EndRecordCountingFewerEntriesIsCalledDamaged) {
  TempDir dir;
  write_file(dir / "a.tarn", build_zip(four_entries(), counting(1)));
  std::string error;
  EXPECT_FALSE(open_archive(dir / "a.tarn", error));
  EXPECT_NE(error.find("损坏"), std::string::npos) << error;
}

// The Zip64 end record's fields stand for the end record's that hold all ones; one that does not
// must agree with it.
TEST(ZipReader, EndRecordsThatDisagreeAreRefused) {
  TempDir dir;
  std::string bytes = build_zip(four_entries(), with_zip64_end());
  bytes[bytes.size() - 22 + 10] = 1; // the end record's count: 1 instead of all ones
  bytes[bytes.size() - 22 + 11] = 0;
  write_file(dir / "a.tarn", bytes);
  std::string error;
  EXPECT_FALSE(open_archive(dir / "a.tarn", error));
  EXPECT_NE(error, "");
}

class ZipLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Archives that other writers make: a Zip64 end record, and a program before the first entry
// (a self-extracting archive) with offsets that count it or not.
TEST_P(ZipLayoutTest, EveryEntryReads) {
  TempDir dir;
  const std::vector<ZipItem> items = four_entries();
  write_file(dir / "a.zip", build_zip(items, GetParam().layout));
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  ASSERT_EQ(archive->entry_count(), items.size());
  for (const ZipItem &item : items) {
    EXPECT_EQ(read_entry(*archive, item.name, error), item.content) << item.name;
    EXPECT_EQ(error, "") << item.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZipLayoutTest,
    ::testing::Values(LayoutCase{"Zip64End", with_zip64_end()},
                      LayoutCase{"Prefixed", after_program(false)},
                      LayoutCase{"PrefixedCountedIn", after_program(true)},
                      LayoutCase{"PrefixedZip64", after_program(false, with_zip64_end())},
                      LayoutCase{"PrefixedZip64CountedIn", after_program(true, with_zip64_end())}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ZipReader, PrefixedArchiveKeepsTheRuleAgainstSharedData) {
  TempDir dir;
  write_file(dir / "a.zip",
             build_zip({ZipItem("a", std::string(3000, 'a')), ZipItem("b", "").sharing_data_of(0)},
                       after_program(false)));
  std::string error;
  EXPECT_FALSE(open_archive(dir / "a.zip", error));
  EXPECT_NE(error.find("重叠"), std::string::npos) << error;
}

TEST(ZipReader, ReadsBzip2FromAPrefixedArchive) {
  TempDir dir;
  const std::string content = sample_content(50 * 1024);
  write_zip_with_libzip(dir / "b.zip", {{"Plugins/a.rb", content}, {"Plugins/b.rb", "b"}},
                        ZIP_CM_BZIP2);
  write_file(dir / "sfx.zip", program_before + read_file(dir / "b.zip"));
  std::string error;
  auto archive = open_archive(dir / "sfx.zip", error);
  ASSERT_TRUE(archive) << error;
  EXPECT_EQ(read_entry(*archive, "Plugins/a.rb", error), content);
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_entry(*archive, "Plugins/b.rb", error), "b");
  EXPECT_EQ(error, "");
}

// An entry's data reaching past the end of the file is damage, whichever library decodes it.
TEST(ZipReader, Bzip2EntryWhoseDataRunsPastTheEndFailsToOpen) {
  TempDir dir;
  write_zip_with_libzip(dir / "b.zip", {{"b.rb", "b"}, {"a.rb", sample_content(20000)}},
                        ZIP_CM_BZIP2);
  std::string bytes = read_file(dir / "b.zip");
  // The last central record's compressed size, grown by 16 MiB.
  bytes[bytes.rfind(std::string("PK\1\2", 4)) + 20 + 3] = 1;
  write_file(dir / "b.zip", bytes);
  std::string error;
  auto archive = open_archive(dir / "b.zip", error);
  ASSERT_TRUE(archive) << error;
  Result<ZipEntryReader> entry = archive->open_entry("a.rb");
  ASSERT_FALSE(entry) << "read as " << read_entry_content(*entry).text.size() << " bytes";
  EXPECT_EQ(entry.error(), "档案条目的数据超出了文件末尾");
}

// ---- what is not a regular file ----

#ifndef _WIN32
// A FIFO would wait for a writer forever, a device reads nothing or without end.
TEST(OpenArchiveFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.tarn").c_str(), 0600), 0);
  const ArchiveOpenTexts texts{"cannot open: ", "not an archive: "};
  for (const fs::path &path : {dir / "pipe.tarn", fs::path("/dev/null"), fs::path("/dev/zero")}) {
    Result<ZipArchive> archive = open_archive_file(path, texts);
    ASSERT_FALSE(archive) << path;
    EXPECT_EQ(archive.error(),
              "cannot open: " + platform::error_text(platform::not_a_regular_file()))
        << path;
  }
}
#endif

// ---- decoder windows ----

struct WindowCase {
  const char *label;
  std::uint16_t method;
  std::string (*compress)(const std::string &content);
  bool refused;
};

class ZipDecoderWindowTest : public ::testing::TestWithParam<WindowCase> {};

// The header asks for the window; the data, made with a small one, decodes in any.
TEST_P(ZipDecoderWindowTest, WindowPastTheLimitIsRefused) {
  TempDir dir;
  const std::string content = sample_content(30000);
  write_zip(
      dir / "a.zip",
      {ZipItem("f", content, GetParam().method).with_stored_data(GetParam().compress(content))});
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;
  const std::string text = read_entry(*archive, "f", error);
  if (GetParam().refused) {
    EXPECT_NE(error.find("128 MiB"), std::string::npos) << error;
    EXPECT_EQ(text, "");
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(text, content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ZipDecoderWindowTest,
    ::testing::Values(
        WindowCase{"XzShared", kXz,
                   [](const std::string &c) { return xz_claiming_dictionary(c, 16u << 20); },
                   false},
        WindowCase{"XzLarge", kXz,
                   [](const std::string &c) { return xz_claiming_dictionary(c, 96u << 20); },
                   false},
        WindowCase{"XzAtTheLimit", kXz,
                   [](const std::string &c) { return xz_claiming_dictionary(c, 128u << 20); },
                   false},
        WindowCase{"XzPastTheLimit", kXz,
                   [](const std::string &c) { return xz_claiming_dictionary(c, 192u << 20); },
                   true},
        WindowCase{"XzFarPastTheLimit", kXz,
                   [](const std::string &c) { return xz_claiming_dictionary(c, 1ull << 30); },
                   true},
        WindowCase{"ZstdLarge", kZstd,
                   [](const std::string &c) { return zstd_claiming_window(c, 26); }, false},
        WindowCase{"ZstdAtTheLimit", kZstd,
                   [](const std::string &c) { return zstd_claiming_window(c, 27); }, false},
        WindowCase{"ZstdPastTheLimit", kZstd,
                   [](const std::string &c) { return zstd_claiming_window(c, 28); }, true}),
    [](const auto &info) { return std::string(info.param.label); });

// Large windows are decoded one at a time: threads wait their turn, and a thread that reads
// two such entries at once does not wait for itself.
TEST(ZipReader, LargeWindowsTakeTurnsWithoutBlockingTheirOwnThread) {
  TempDir dir;
  const std::string content = sample_content(300 * 1024);
  std::vector<ZipItem> items;
  for (std::size_t i = 0; i < 12; ++i) {
    const bool xz = i % 2 == 0;
    items.push_back(ZipItem(std::string("f").append(std::to_string(i)), content, xz ? kXz : kZstd)
                        .with_stored_data(xz ? xz_claiming_dictionary(content, 64u << 20)
                                             : zstd_claiming_window(content, 26)));
  }
  write_zip(dir / "a.zip", items);
  std::string error;
  auto archive = open_archive(dir / "a.zip", error);
  ASSERT_TRUE(archive) << error;

  Result<ZipEntryReader> first = archive->open_entry(0);
  ASSERT_TRUE(first) << first.error();
  std::array<std::byte, 1000> part;
  Result<std::size_t> begun = first->read(part);
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(read_entry(*archive, "f1", error), content) << "while f0 is part read";
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_entry_content(*first).text, content.substr(*begun));

  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < items.size(); i += failures.size()) {
        std::string read_error;
        if (read_entry(*archive, items[i].name, read_error) != content || !read_error.empty()) {
          failures[t] += items[i].name + " " + read_error + "; ";
        }
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<std::string>(4));
}

} // namespace
} // namespace tarn::test
