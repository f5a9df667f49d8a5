#include "environment/clean_json.h"
#include "environment/json_parse.h"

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
  std::string error;
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", &error));
  EXPECT_FALSE(error.empty());
  auto lenient = parse_json_lenient(text);
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["a"], nlohmann::json::array({1}));
}

TEST(JsonParseTest, StrictRefusesInvalidUtf8) {
  EXPECT_FALSE(parse_json_strict("\"\xFF\""));
  EXPECT_TRUE(parse_json_strict("\"\xE4\xB8\xAD\""));
}

} // namespace
} // namespace tarn
