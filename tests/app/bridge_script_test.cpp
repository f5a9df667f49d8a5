// The script injected into the page, as the program puts it together.
#include "app/bridge_script.h"
#include "platform/text.h"
#include "json/json_parse.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>

namespace tarn {
namespace {

using nlohmann::json;

struct ScriptCase {
  std::string script;
  json config;
};

void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.config.dump(); }

class BridgeScriptText : public testing::TestWithParam<ScriptCase> {};

// The settings come first as one JSON value, then the script file unchanged; nothing in the
// text may end the HTML script element that `tarn serve` wraps it in.
TEST_P(BridgeScriptText, TheTransportsSettingsThenTheScript) {
  const std::string &script = GetParam().script;
  const std::string_view source = bridge_script_source();
  ASSERT_TRUE(script.ends_with(source));
  const std::string prefix = script.substr(0, script.size() - source.size());
  const std::string start = "(() => {\n  window.__tarnBridgeConfig = ";
  const std::string end = ";\n})();\n";
  ASSERT_TRUE(prefix.starts_with(start) && prefix.ends_with(end)) << prefix;
  Result<json> config =
      parse_json_strict(prefix.substr(start.size(), prefix.size() - start.size() - end.size()));
  ASSERT_TRUE(config) << prefix;
  EXPECT_EQ(*config, GetParam().config);
  const std::string lowered = platform::ascii_lower(script);
  EXPECT_EQ(lowered.find("</script"), std::string::npos);
  EXPECT_EQ(lowered.find("<!--"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, BridgeScriptText,
    testing::Values(
        ScriptCase{bridge_script(WindowTransport{"n</script>1", true, "__tarnEvents42"}),
                   json{{"transport", "window"},
                        {"nonce", "n</script>1"},
                        {"probe", true},
                        {"events", "__tarnEvents42"}}},
        ScriptCase{
            bridge_script(WindowTransport{"123", false, ""}),
            json{{"transport", "window"}, {"nonce", "123"}, {"probe", false}, {"events", ""}}},
        ScriptCase{bridge_script(HttpTransport{"/0123abcd", {}, false}),
                   json{{"transport", "http"},
                        {"base", "/0123abcd"},
                        {"hostOperations", json::array()},
                        {"hostFrame", false}}},
        ScriptCase{bridge_script(HttpTransport{"/0123abcd", {"dialog.ask", "</script>"}, true}),
                   json{{"transport", "http"},
                        {"base", "/0123abcd"},
                        {"hostOperations", {"dialog.ask", "</script>"}},
                        {"hostFrame", true}}}));

TEST(OpenableUrl, OnlyWebMailAndPhoneSchemesInAnyCase) {
  for (const char *url :
       {"http://example.com", "HTTPS://example.com/a?b", "mailto:a@b.c", "Tel:+123"}) {
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "tarn://app/index.html",
                          "httpx://a", ":http", "example.com", ""}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
  }
}

} // namespace
} // namespace tarn
