// What a command is: its decoded arguments, its outcome and its row in the command table.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarn {

// A command's answer: a JSON value, or the one text with which it failed.
class CommandResult {
public:
  static CommandResult success(nlohmann::json value) {
    return CommandResult(true, std::move(value), {});
  }
  // Error texts often carry names from outside (archive entries, files); they are shown in a
  // message box or a terminal, where a raw control character would act instead of showing.
  static CommandResult failure(std::string_view error);

  bool ok() const { return ok_; }
  const nlohmann::json &value() const { return value_; }
  const std::string &error() const { return error_; }

private:
  CommandResult(bool ok, nlohmann::json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  nlohmann::json value_;
  std::string error_;
};

// A subsystem's result as a command's answer: its value in JSON form (through the value's own
// to_json() where it has one), or its failure text.
template <typename T> CommandResult command_answer(const Result<T> &result) {
  if (!result) {
    return CommandResult::failure(result.error());
  }
  if constexpr (requires { result->to_json(); }) {
    return CommandResult::success(result->to_json());
  } else {
    return CommandResult::success(nlohmann::json(*result));
  }
}

enum class ArgType { Text, Switch, Count };

struct ArgSpec {
  std::string key;
  ArgType type;
};

// Arguments after decoding, looked up by their bridge key.
class DecodedArgs {
public:
  using Value = std::variant<std::string, bool, std::uint64_t>;

  void add(std::string key, Value value) { values_.emplace_back(std::move(key), std::move(value)); }
  const std::string &text(std::string_view key) const { return std::get<std::string>(find(key)); }
  bool flag(std::string_view key) const { return std::get<bool>(find(key)); }
  std::uint64_t count(std::string_view key) const { return std::get<std::uint64_t>(find(key)); }

private:
  const Value &find(std::string_view key) const;
  std::vector<std::pair<std::string, Value>> values_;
};

enum class RunsOn { CallerThread, Worker };

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args; // in decoding order
  RunsOn runs_on;
  // progress: where a long body reports how far it has come; empty when nobody listens.
  std::function<CommandResult(const DecodedArgs &, const ProgressCallback &progress)> body;
};

} // namespace tarn
