#include "app/bridge_host.h"

#include "json/json_parse.h"

#include <utility>

namespace tarn {

using nlohmann::json;

BridgeReply::BridgeReply(Send send) : send_(std::make_shared<const Send>(std::move(send))) {}

void BridgeReply::ok(const json &value) const {
  (*send_)(
      json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

void BridgeReply::fail(const std::string &error) const {
  (*send_)(
      json{{"ok", false}, {"error", error}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

BridgeHost::BridgeHost(const Dispatcher &dispatcher, std::string nonce)
    : dispatcher_(dispatcher), nonce_(std::move(nonce)) {}

void BridgeHost::add_operation(std::string op, Operation operation) {
  operations_.insert_or_assign(std::move(op), std::move(operation));
}

std::vector<std::string> BridgeHost::operation_names() const {
  std::vector<std::string> names;
  for (const auto &entry : operations_) {
    names.push_back(entry.first);
  }
  return names;
}

void BridgeHost::refuse(const BridgeReply &reply) { reply.fail("refused"); }

bool BridgeHost::receive(std::string_view text, const BridgeReply &reply) const {
  // The strict parser bounds the nesting, which a hostile message could otherwise make deep
  // enough to overflow the stack.
  Result<json> message = parse_json_strict(text);
  if (!message || !message->is_object()) {
    return false;
  }
  if (!nonce_.empty()) {
    auto nonce = message->find("nonce");
    if (nonce == message->end() || *nonce != nonce_) {
      refuse(reply);
      return true;
    }
  }
  const json op = message->value("op", json());
  if (op == "invoke") {
    const json command = message->value("command", json());
    if (!command.is_string()) {
      reply.fail("invoke needs a command name");
      return true;
    }
    dispatcher_.call(command.get<std::string>(), message->value("args", json::object()),
                     [reply](const CommandResult &result) {
                       if (result.ok()) {
                         reply.ok(result.value());
                       } else {
                         reply.fail(result.error());
                       }
                     });
    return true;
  }
  if (op.is_string()) {
    if (auto operation = operations_.find(op.get<std::string>()); operation != operations_.end()) {
      try {
        operation->second(*message, reply);
      } catch (const json::exception &e) {
        // An operation reads its fields as the page sends them; a field of another type
        // (`"text": 5`) must not throw through the window's event loop and end the program.
        reply.fail(std::string("malformed bridge message: ") + e.what());
      }
      return true;
    }
  }
  reply.fail("unknown bridge operation");
  return true;
}

} // namespace tarn
