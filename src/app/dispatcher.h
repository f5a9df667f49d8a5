// Routes one call (a command name and a JSON object of arguments) to its command body,
// on the caller's thread or on the worker pool, and carries the answer back.
#pragma once

#include "app/command.h"
#include "app/worker_pool.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

// Decodes a call's arguments in table order; fails with the text of the first argument that
// does not decode.
Result<DecodedArgs> decode_args(const CommandSpec &spec, const nlohmann::json &args);

class Dispatcher {
public:
  using Reply = std::function<void(CommandResult)>;
  // Runs a function on the thread that made the calls (the UI thread in the window).
  using PostToCaller = std::function<void(std::function<void()>)>;
  // Carries an event to the page, e.g. {"event":"progress","command":…,"bytesDone":…,…}.
  // Called on the worker that runs the command; the transport hops to its own thread.
  using Publish = std::function<void(const nlohmann::json &event)>;

  // publish: empty when nobody listens; worker commands then get an empty progress callback.
  Dispatcher(std::vector<CommandSpec> table, WorkerPool &pool, PostToCaller post_to_caller,
             Publish publish = {});

  // Answers through reply exactly once: at once for caller-thread commands and for failures
  // found before a body runs; later, through post_to_caller, for worker commands.
  void call(const std::string &name, const nlohmann::json &args, Reply reply) const;

  const std::vector<CommandSpec> &table() const { return table_; }

private:
  std::vector<CommandSpec> table_;
  WorkerPool &pool_;
  PostToCaller post_to_caller_;
  Publish publish_;
};

// The event that tells the page how far a worker command has come.
nlohmann::json progress_event(const std::string &command, const ProgressUpdate &update);

} // namespace tarn
