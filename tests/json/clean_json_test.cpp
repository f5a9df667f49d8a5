#include "json/clean_json.h"
#include "json/json_parse.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

struct CleanCase {
  std::string input;
  std::string expected;
};

void PrintTo(const CleanCase &c, std::ostream *os) { *os << c.input; }

class CleanJsonTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanJsonTest, DropsCommasBeforeClosersAndLeadingMarks) {
  EXPECT_EQ(clean_json_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanJsonTest,
    ::testing::Values(CleanCase{"{\"a\": [1, 2, ], \"b\": 3, }", "{\"a\": [1, 2 ], \"b\": 3 }"},
                      CleanCase{"a,b", "a,b"}, CleanCase{"\xEF\xBB\xBF\xEF\xBB\xBF{}", "{}"},
                      // A mark that is not at the start stays.
                      CleanCase{"{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF"},
                      // Every kind of white space may stand between the comma and the closer.
                      CleanCase{"[1,\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                                "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80]",
                                "[1\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                                "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80]"},
                      // U+200B (zero width space) is not white space: the comma stays.
                      CleanCase{"[1,\xE2\x80\x8B]", "[1,\xE2\x80\x8B]"},
                      // A comma followed only by white space to the end stays.
                      CleanCase{"[1, ", "[1, "}, CleanCase{"{,,}", "{,}"},
                      // Trailing commas at every level, with lines between them and the closer.
                      CleanCase{"{\"a\": {\"b\": [[1,],\n\t],\r\n},\n}",
                                "{\"a\": {\"b\": [[1]\n\t]\r\n}\n}"},
                      // Around strings: a string that ends in an escaped backslash is closed by
                      // the quote after it, so the comma after that is outside it.
                      CleanCase{"[\"a\\\\\", ]", "[\"a\\\\\" ]"},
                      CleanCase{"{\"k,]\": \"v,}\",}", "{\"k,]\": \"v,}\"}"},
                      CleanCase{"[\"\\\",]\",]", "[\"\\\",]\"]"},
                      // A string left open runs to the end; the parser refuses it.
                      CleanCase{"[\"a,]", "[\"a,]"}, CleanCase{"[\"a\\", "[\"a\\"}));

// Text that is already JSON comes out of the filter byte for byte, and the lenient reader
// gives the value the strict one does.
class CleanJsonKeepsJsonTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CleanJsonKeepsJsonTest, StringsAndValuesSurviveUnchanged) {
  const std::string &text = GetParam();
  EXPECT_EQ(clean_json_text(text), text);
  auto strict = parse_json_strict(text);
  ASSERT_TRUE(strict) << strict.error();
  auto lenient = parse_json_lenient(text);
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(*lenient, *strict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanJsonKeepsJsonTest,
    ::testing::Values(R"({"DefaultTemplate": "D:\\jobs\\[v1,] house.skp"})",
                      "[\"a,}\", \"a, }\", \"a,\\n]\", \"a,\\t}\"]",
                      // An escaped quote does not end the string.
                      R"(["say \",]", "\",}", "\" , ]"])",
                      // An escaped backslash does not escape the quote after it.
                      R"(["ends in a backslash \\", "\\\\", "\\\",]\\"])",
                      R"({"k,]": {"k2,}": [",]"]}})", R"(["\u005d,", ",\u005d", "\"\\\/,]"])",
                      "[\"\xE4\xB8\xAD\xE6\x96\x87,]\", \"\xF0\x9F\x98\x80,}\"]",
                      // A byte-order mark is dropped only at the very start.
                      "[\"\xEF\xBB\xBF,]\"]"));

TEST(CleanJsonTest, LenientReaderKeepsPathsAndCleansAroundThem) {
  // A preference file as SketchUp writes it: a mark, trailing commas, Windows paths.
  const std::string text = "\xEF\xBB\xBF{\"Preferences\": {\n"
                           "  \"DefaultTemplate\": \"D:\\\\jobs\\\\[v1,] house.skp\",\n"
                           "  \"Folders\": [\"C:\\\\a,}\\\\\", \"b\\\"x,]\",],\n},\n}";
  auto parsed = parse_json_lenient(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const nlohmann::json &preferences = (*parsed)["Preferences"];
  EXPECT_EQ(preferences["DefaultTemplate"], "D:\\jobs\\[v1,] house.skp");
  EXPECT_EQ(preferences["Folders"], nlohmann::json::array({"C:\\a,}\\", "b\"x,]"}));
}

TEST(JsonParseTest, StrictRefusesMarkAndTrailingCommaLenientAcceptsThem) {
  const std::string text = "\xEF\xBB\xBF{\"a\": [1,],}";
  EXPECT_FALSE(parse_json_strict(text));
  EXPECT_FALSE(parse_json_strict("{\"a\": 1,}"));
  auto marked = parse_json_strict("\xEF\xBB\xBF{}");
  EXPECT_FALSE(marked);
  EXPECT_FALSE(marked.error().empty());
  auto lenient = parse_json_lenient(text);
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["a"], nlohmann::json::array({1}));
}

// Everything after a NUL byte counts: text that only begins with a JSON value is not one.
TEST(JsonParseTest, StrictReadsPastANulByte) {
  EXPECT_FALSE(parse_json_strict(std::string("[1]\0[2", 6)));
  EXPECT_FALSE(parse_json_strict(std::string("{\"a\": \"x\0y\"}", 13)));
  EXPECT_FALSE(parse_json_lenient(std::string("{\"a\": 1,}\0junk", 15)));
  EXPECT_TRUE(parse_json_strict("[1]"));
}

TEST(JsonParseTest, StrictRefusesInvalidUtf8) {
  EXPECT_FALSE(parse_json_strict("\"\xFF\""));
  EXPECT_TRUE(parse_json_strict("\"\xE4\xB8\xAD\""));
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParseTest, NestingIsBoundedOutsideStringsOnly) {
  EXPECT_TRUE(parse_json_strict(nested_arrays(max_json_depth)));
  auto too_deep = parse_json_strict(nested_arrays(max_json_depth + 1));
  EXPECT_FALSE(too_deep);
  const std::string error = too_deep ? "" : too_deep.error();
  EXPECT_NE(error.find("nested deeper than 512 levels"), std::string::npos) << error;
  // Objects count as arrays do, and so does a mix of both.
  std::string objects;
  for (std::size_t i = 0; i < max_json_depth; ++i) {
    objects += i % 2 ? "[" : "{\"k\":";
  }
  objects += "0";
  for (std::size_t i = max_json_depth; i-- > 0;) {
    objects += i % 2 ? "]" : "}";
  }
  EXPECT_TRUE(parse_json_strict(objects));
  EXPECT_FALSE(parse_json_strict("[" + objects + "]"));
  // Brackets inside strings, after escaped quotes too, are text.
  const std::string brackets(100000, '[');
  auto in_string = parse_json_strict("[\"\\\"" + brackets + "\"]");
  ASSERT_TRUE(in_string);
  EXPECT_EQ((*in_string)[0].get<std::string>().size(), brackets.size() + 1);
  // Lenient parsing has the same bound.
  EXPECT_FALSE(parse_json_lenient("\xEF\xBB\xBF" + nested_arrays(200000)));
}

} // namespace
} // namespace tarn
