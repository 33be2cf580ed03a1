#pragma once
// Collects the event lines a measurement or a session sends, as a
// connection's sink would: from any thread, in the order they arrive.
#include <mutex>
#include <string>
#include <vector>

#include "core/Agent.Measurement.h"

namespace ostrel {

class TLineSink {
public:
  TEmitProc Proc() {
    return MakeEmitProc([this](const std::string& Line) {
      std::lock_guard<std::mutex> Lock(FLock);
      FLines.push_back(Line);
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

}  // namespace ostrel
