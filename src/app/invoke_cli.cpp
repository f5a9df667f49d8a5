#include "app/invoke_cli.h"

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "json/json_parse.h"

#include <future>
#include <iostream>

namespace tarn {

int run_invoke(const std::vector<std::string> &args, const std::vector<std::string> &process_args) {
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: tarn invoke <command> [<json-object>]\n";
    return 2;
  }
  nlohmann::json arguments = nlohmann::json::object();
  if (args.size() == 2) {
    auto parsed = parse_json_strict(args[1]);
    if (!parsed || !parsed->is_object()) {
      std::cerr << "tarn invoke: the arguments must be one JSON object"
                << (parsed ? "" : ": " + parsed.error()) << "\n";
      return 2;
    }
    arguments = std::move(*parsed);
  }

  WorkerPool pool(1);
  // Worker answers are handed straight to the waiting main thread.
  Dispatcher dispatcher(make_command_table(process_args), pool,
                        [](std::function<void()> task) { task(); });
  std::promise<CommandResult> answer;
  dispatcher.call(args[0], arguments,
                  [&answer](CommandResult result) { answer.set_value(std::move(result)); });
  CommandResult result = answer.get_future().get();
  if (!result.ok()) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  std::cout << result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
  return 0;
}

} // namespace tarn
