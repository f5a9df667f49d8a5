#include "app/dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace tarn {

namespace {

using nlohmann::json;

// How the decoder names a value it did not expect.
std::string describe_value(const json &value) {
  switch (value.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
    return "integer `" + value.dump() + "`";
  case json::value_t::number_float:
    return "floating point `" + value.dump() + "`";
  case json::value_t::string:
    return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
  case json::value_t::array:
    return "sequence";
  case json::value_t::object:
    return "map";
  default:
    return "value";
  }
}

const char *expected_name(ArgType type) {
  switch (type) {
  case ArgType::Text:
    return "a string";
  case ArgType::Switch:
    return "a boolean";
  case ArgType::Count:
    return "u64";
  case ArgType::Texts:
    return "a sequence of strings";
  }
  return "a value";
}

// The value decoded, or the detail of a mismatch.
Result<DecodedArgs::Value> convert(const json &value, ArgType type) {
  switch (type) {
  case ArgType::Text:
    if (value.is_string()) {
      return DecodedArgs::Value(value.get<std::string>());
    }
    break;
  case ArgType::Switch:
    if (value.is_boolean()) {
      return DecodedArgs::Value(value.get<bool>());
    }
    break;
  case ArgType::Count:
    if (value.is_number_unsigned()) {
      return DecodedArgs::Value(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
      std::int64_t n = value.get<std::int64_t>();
      if (n >= 0) {
        return DecodedArgs::Value(static_cast<std::uint64_t>(n));
      }
      return fail("invalid value: " + describe_value(value) + ", expected u64");
    }
    break;
  case ArgType::Texts:
    if (value.is_array() && std::ranges::all_of(value, &json::is_string)) {
      return DecodedArgs::Value(value.get<std::vector<std::string>>());
    }
    break;
  }
  return fail("invalid type: " + describe_value(value) + ", expected " + expected_name(type));
}

CommandResult run_body(const CommandSpec &spec, const DecodedArgs &args,
                       const ProgressCallback &progress = {}) {
  try {
    return spec.body(args, progress);
  } catch (const std::exception &e) {
    // A body should answer its own failures; this keeps an unexpected one from ending the
    // program and still tells the user what happened.
    return CommandResult::failure(std::string("内部错误: ") + e.what());
  }
}

} // namespace

Result<DecodedArgs> decode_args(const CommandSpec &spec, const json &args) {
  DecodedArgs out;
  static const json no_arguments = json::object();
  const json &object = args.is_object() ? args : no_arguments;
  for (const ArgSpec &arg : spec.args) {
    std::string detail;
    auto found = object.find(arg.key);
    if (found == object.end()) {
      detail = "command " + spec.name + " missing required key " + arg.key;
    } else {
      Result<DecodedArgs::Value> value = convert(*found, arg.type);
      if (!value) {
        detail = value.error();
      } else {
        out.add(arg.key, std::move(*value));
        continue;
      }
    }
    return fail("invalid args `" + arg.key + "` for command `" + spec.name + "`: " + detail);
  }
  return out;
}

Dispatcher::Dispatcher(std::vector<CommandSpec> table, WorkerPool &pool,
                       PostToCaller post_to_caller, Publish publish)
    : table_(std::move(table)), pool_(pool), post_to_caller_(std::move(post_to_caller)),
      publish_(std::move(publish)) {}

json progress_event(const std::string &command, const ProgressUpdate &update) {
  json event{{"event", "progress"},
             {"command", command},
             {"bytesDone", update.bytes_done},
             {"bytesTotal", update.bytes_total},
             {"part", update.part},
             {"file", update.file}};
  if (!update.stage.empty()) {
    event["stage"] = update.stage;
  }
  return event;
}

void Dispatcher::call(const std::string &name, const json &args, Reply reply) const {
  const CommandSpec *spec = nullptr;
  for (const CommandSpec &row : table_) {
    if (row.name == name) {
      spec = &row;
      break;
    }
  }
  if (spec == nullptr) {
    reply(CommandResult::failure("Command " + name + " not found"));
    return;
  }

  if (spec->runs_on == RunsOn::CallerThread) {
    Result<DecodedArgs> decoded = decode_args(*spec, args);
    reply(decoded ? run_body(*spec, *decoded) : CommandResult::failure(decoded.failure()));
    return;
  }

  // Worker commands decode on the worker too, so the caller is free at once.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  ProgressCallback progress;
  if (publish_) {
    progress = [publish = publish_, name = spec->name](const ProgressUpdate &update) {
      publish(progress_event(name, update));
    };
  }
  pool_.post([spec, args, shared_reply, post = post_to_caller_, progress = std::move(progress)] {
    Result<DecodedArgs> decoded = decode_args(*spec, args);
    CommandResult result =
        decoded ? run_body(*spec, *decoded, progress) : CommandResult::failure(decoded.failure());
    post([shared_reply, result = std::move(result)]() mutable {
      (*shared_reply)(std::move(result));
    });
  });
}

} // namespace tarn
