// The program's end of the page's bridge: it decodes a message from the injected script, runs
// it (a command through the dispatcher, or an operation the transport offers) and shapes the
// reply. The window and `tarn serve` are transports around it: they only carry the message's
// text in and the reply's text out.
#pragma once

#include "app/dispatcher.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The answer to one message, sent now or later (commands on workers, dialogs). Copies share
// the one answer; the transport's send receives the reply as JSON text, {"ok":true,"value":…}
// or {"ok":false,"error":"…"}.
class BridgeReply {
public:
  using Send = std::function<void(const std::string &text)>;
  explicit BridgeReply(Send send);

  void ok(const nlohmann::json &value) const;
  void fail(const std::string &error) const;

private:
  std::shared_ptr<const Send> send_;
};

class BridgeHost {
public:
  // An operation beyond `invoke` that only some transports offer (the window's dialogs and
  // window operations). It answers through reply, now or later.
  using Operation = std::function<void(const nlohmann::json &message, const BridgeReply &reply)>;

  // nonce: when not empty, a message that does not carry it is refused.
  explicit BridgeHost(const Dispatcher &dispatcher, std::string nonce = {});

  void add_operation(std::string op, Operation operation);

  // The names of the operations added: what this host answers beyond `invoke`.
  std::vector<std::string> operation_names() const;

  // Decodes one message and answers it through reply, now or later. False, with nothing sent,
  // when the text is not one JSON object: each transport turns that away in its own manner.
  bool receive(std::string_view text, const BridgeReply &reply) const;

  // The answer to a message that may not use the bridge.
  static void refuse(const BridgeReply &reply);

private:
  const Dispatcher &dispatcher_;
  std::string nonce_;
  std::map<std::string, Operation, std::less<>> operations_;
};

} // namespace tarn
