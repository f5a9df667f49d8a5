// What a command is: its decoded arguments, its outcome and its row in the command table.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarn {

// A command's answer: a JSON value, or the failure with which it failed.
class CommandResult {
public:
  static CommandResult success(nlohmann::json value) {
    return CommandResult(std::move(value), std::nullopt);
  }
  static CommandResult failure(Failure reason) { return CommandResult(nullptr, std::move(reason)); }
  // Words of the command's own, with no English wording.
  static CommandResult failure(std::string_view error) { return failure(Failure(error)); }

  bool ok() const { return !reason_; }
  const nlohmann::json &value() const { return value_; }
  // The failure's Chinese text, which the transports send.
  const std::string &error() const { return reason_->text(); }
  const Failure &reason() const { return *reason_; }

private:
  CommandResult(nlohmann::json value, std::optional<Failure> reason)
      : value_(std::move(value)), reason_(std::move(reason)) {}
  nlohmann::json value_;
  std::optional<Failure> reason_;
};

// A subsystem's result as a command's answer: its value in JSON form (through the value's own
// to_json() where it has one), or its failure.
template <typename T> CommandResult command_answer(const Result<T> &result) {
  if (!result) {
    return CommandResult::failure(result.failure());
  }
  if constexpr (requires { result->to_json(); }) {
    return CommandResult::success(result->to_json());
  } else {
    return CommandResult::success(nlohmann::json(*result));
  }
}

// Texts: an array of strings.
enum class ArgType { Text, Switch, Count, Texts };

struct ArgSpec {
  std::string key;
  ArgType type;
};

// Arguments after decoding, looked up by their bridge key.
class DecodedArgs {
public:
  using Value = std::variant<std::string, bool, std::uint64_t, std::vector<std::string>>;

  void add(std::string key, Value value) { values_.emplace_back(std::move(key), std::move(value)); }
  const std::string &text(std::string_view key) const { return std::get<std::string>(find(key)); }
  bool flag(std::string_view key) const { return std::get<bool>(find(key)); }
  std::uint64_t count(std::string_view key) const { return std::get<std::uint64_t>(find(key)); }
  const std::vector<std::string> &texts(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key));
  }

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
