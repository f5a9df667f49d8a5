// The steps of a long run, told to whoever follows its progress.
#pragma once

#include "platform/progress.h"

#include <string>
#include <string_view>

namespace tarn {

// Passes a step's reports on with the step's name; reports the step's start at once.
class StageReporter {
public:
  explicit StageReporter(const ProgressCallback &progress) : progress_(progress) {}

  ProgressCallback begin(std::string_view stage) {
    if (!progress_) {
      return {};
    }
    ProgressUpdate start;
    start.stage = std::string(stage);
    progress_(start);
    return [this, stage = std::string(stage)](const ProgressUpdate &update) {
      ProgressUpdate staged = update;
      staged.stage = stage;
      progress_(staged);
    };
  }

private:
  const ProgressCallback &progress_;
};

} // namespace tarn
