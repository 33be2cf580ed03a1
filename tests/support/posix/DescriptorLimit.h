#pragma once
// The process's soft limit of open descriptors, lowered for as long as the
// object lives (never above the hard limit), for tests of what the agent does
// under the limits systems start programs with.
#include <sys/resource.h>

#include <algorithm>

namespace ostrel {

class TSoftDescriptorLimit {
public:
  explicit TSoftDescriptorLimit(rlim_t Soft) {
    getrlimit(RLIMIT_NOFILE, &FSaved);
    rlimit Lower = FSaved;
    Lower.rlim_cur = std::min(Soft, FSaved.rlim_max);
    setrlimit(RLIMIT_NOFILE, &Lower);
  }
  ~TSoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &FSaved); }
  TSoftDescriptorLimit(const TSoftDescriptorLimit&) = delete;
  TSoftDescriptorLimit& operator=(const TSoftDescriptorLimit&) = delete;

private:
  rlimit FSaved{};
};

}  // namespace ostrel
