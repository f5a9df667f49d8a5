#include "json/json_text.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

using nlohmann::json;

TEST(JsonTextTest, SortsKeysAtEveryLevelAndIndentsByTwo) {
  json value = json::parse(R"({"b": {"z": 1, "a": [true, {"y": null, "x": 2.5}]}, "a": "x"})");
  EXPECT_EQ(to_json_text(value), "{\n"
                                 "  \"a\": \"x\",\n"
                                 "  \"b\": {\n"
                                 "    \"a\": [\n"
                                 "      true,\n"
                                 "      {\n"
                                 "        \"x\": 2.5,\n"
                                 "        \"y\": null\n"
                                 "      }\n"
                                 "    ],\n"
                                 "    \"z\": 1\n"
                                 "  }\n"
                                 "}");
}

TEST(JsonTextTest, KeysSortByBytesSoNonAsciiComesAfterAscii) {
  json value = {{"\xC3\xA9", 1}, {"z", 2}, {"Z", 3}};
  EXPECT_EQ(to_json_text(value), "{\n  \"Z\": 3,\n  \"z\": 2,\n  \"\xC3\xA9\": 1\n}");
}

TEST(JsonTextTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
  json value = std::string("q\"b\\s/\x01\x1f\n\t\x7f 中");
  EXPECT_EQ(to_json_text(value), "\"q\\\"b\\\\s/\\u0001\\u001f\\n\\t\x7f 中\"");
}

TEST(JsonTextTest, EmptyContainersStayOnOneLine) {
  EXPECT_EQ(to_json_text(json::object()), "{}");
  EXPECT_EQ(to_json_text(json{{"a", json::array()}, {"b", json::object()}}),
            "{\n  \"a\": [],\n  \"b\": {}\n}");
}

TEST(JsonTextTest, NumbersKeepTheirRangeAndShortestForm) {
  json value = json::parse(R"([18446744073709551615, -9223372036854775808, 0.1, 1e300])");
  EXPECT_EQ(to_json_text(value),
            "[\n  18446744073709551615,\n  -9223372036854775808,\n  0.1,\n  1e+300\n]");
}

} // namespace
} // namespace tarn
