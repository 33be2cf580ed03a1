#pragma once
// Network namespaces of one test, with no route out of them: named after the
// test and the process, joined by veth pairs whose ends are made inside them
// (nothing touches the machine's own interfaces), and removed again on every
// path, which removes their interfaces too. Needs root and iproute2.
//
//   TNetNamespaces Net("arp");
//   if (const std::string Why = Net.Unavailable(); !Why.empty()) GTEST_SKIP() << Why;
//   ASSERT_TRUE(Net.Add("a") && Net.Add("b") && Net.Link("a", "va", "b", "vb"));
//   ASSERT_TRUE(Net.Ip("a", "addr add 10.78.0.1/29 dev va"));
//   Net.RunIn("a", [&] { ... sockets opened here belong to "a" ... });
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

class TNetNamespaces {
public:
  explicit TNetNamespaces(const std::string& Tag) : FPrefix("ostrel-" + Tag + "-" + std::to_string(getpid()) + "-") {}
  ~TNetNamespaces() {
    for (const std::string& Name : FMade) Run("ip netns del " + Name);
  }
  TNetNamespaces(const TNetNamespaces&) = delete;
  TNetNamespaces& operator=(const TNetNamespaces&) = delete;

  // Why namespaces cannot be made here (a reason to skip); empty when they can.
  static std::string Unavailable() {
    if (geteuid() != 0) return "network namespaces need root";
    if (!Run("command -v ip")) return "network namespaces need iproute2 (ip)";
    const std::string Probe = "ostrel-probe-" + std::to_string(getpid());
    if (!Run("ip netns add " + Probe)) return "cannot create network namespaces here";
    Run("ip netns del " + Probe);
    return {};
  }

  // A new namespace with its loopback up, and without duplicate address
  // detection, which would hold IPv6 addresses back for a second or two.
  bool Add(const std::string& Name) {
    if (!Run("ip netns add " + Full(Name))) return false;
    FMade.push_back(Full(Name));
    return Ip(Name, "link set lo up") &&
           Exec(Name, "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad;"
                      " echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad");
  }
  // A veth pair between two namespaces, both ends up.
  bool Link(const std::string& A, const std::string& DeviceA, const std::string& B, const std::string& DeviceB) {
    return Ip(A, "link add " + DeviceA + " type veth peer name " + DeviceB + " netns " + Full(B)) &&
           Ip(A, "link set " + DeviceA + " up") && Ip(B, "link set " + DeviceB + " up");
  }
  // "ip -n NAMESPACE Arguments"; true when it succeeds.
  bool Ip(const std::string& Name, const std::string& Arguments) {
    return Run("ip -n " + Full(Name) + " " + Arguments);
  }
  // A shell command inside the namespace; true when it succeeds.
  bool Exec(const std::string& Name, const std::string& Command) {
    return Run("ip netns exec " + Full(Name) + " sh -c '" + Command + "'");
  }
  // The first line a shell command prints inside the namespace.
  std::string Read(const std::string& Name, const std::string& Command) {
    std::string Line;
    if (FILE* In = popen(("ip netns exec " + Full(Name) + " sh -c '" + Command + "'").c_str(), "r")) {
      char Buffer[256] = {};
      if (std::fgets(Buffer, sizeof Buffer, In)) Line = Buffer;
      pclose(In);
    }
    return Line.substr(0, Line.find('\n'));
  }
  // Runs Body on a new thread that has entered the namespace, and waits for
  // it; the calling thread stays where it is. Threads that Body starts are
  // made inside.
  void RunIn(const std::string& Name, const std::function<void()>& Body) {
    std::thread Inside([&] {
      const int Fd = open(("/run/netns/" + Full(Name)).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(Fd, 0) << "cannot open the namespace " << Full(Name);
      const int Entered = setns(Fd, CLONE_NEWNET);
      close(Fd);
      ASSERT_EQ(Entered, 0) << "cannot enter the namespace " << Full(Name);
      Body();
    });
    Inside.join();
  }
  // The namespace's name for ip netns.
  std::string Full(const std::string& Name) const { return FPrefix + Name; }

private:
  // Output goes nowhere; only the exit status counts.
  static bool Run(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

  const std::string FPrefix;
  std::vector<std::string> FMade;
};

}  // namespace ostrel
