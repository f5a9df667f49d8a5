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
                      // The filter does not know strings.
                      CleanCase{"[\"a,]\"]", "[\"a]\"]"}));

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
