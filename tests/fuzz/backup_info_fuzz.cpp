// The description reader on any file, as the page asks for it when an archive is chosen: a
// clear answer or a clear error, and an answer the page can be sent.
#include "fuzz_support.h"
#include "restore/inspect.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static tarn::fuzz::InputFile input("backup_info");
  const std::string path = input.write(data, size).string();

  const auto result = tarn::read_backup_info(path);
  if (!result.ok()) {
    tarn::fuzz::check(!result.error().empty(), "a failure says why");
    return 0;
  }
  const nlohmann::json &answer = result.value();
  // As the bridge sends the answer to the page.
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  tarn::fuzz::check(answer.is_object() && answer.contains("data"), "the answer holds the data",
                    text);
  const nlohmann::json engine = answer.value("engine", nlohmann::json());
  tarn::fuzz::check(engine == "v2" || engine == "v1", "the engine is v1 or v2", text);
  return 0;
}
