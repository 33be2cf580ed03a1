#pragma once
// Takes every socket the process could still open but Free of them, and
// gives them all back when it goes: for tests of what the agent does when the
// system runs out.
//
// Linux: descriptors, under a soft limit lowered for the purpose.
// Windows under Wine: sockets, each of which holds a descriptor of the Wine
// server, whose limit is what runs out (the test scripts start that server
// with a low one). Real Windows has no such limit: Exhausted() is false there.
#include <cstddef>
#include <memory>

namespace ostrel {

class TDescriptorSqueeze {
public:
  explicit TDescriptorSqueeze(std::size_t Free);
  ~TDescriptorSqueeze();
  TDescriptorSqueeze(const TDescriptorSqueeze&) = delete;
  TDescriptorSqueeze& operator=(const TDescriptorSqueeze&) = delete;

  // False when the system gave more than a test can take without running out.
  bool Exhausted() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ostrel
