// What the client's vendor column costs when an ARP table is first shown:
// reading the installed IEEE lists (ieee-data) into a table, and the look-ups.
//
//   vendor-bench [ROUNDS]
//
// Prints the fastest and the median load over ROUNDS (default 5), the peak
// resident size of the process after them (two tables live at once while a
// round replaces the last), and the time per look-up. Goal: a load below
// 100 ms and a peak below 32 MB on the lists Debian 12 ships.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/Client.Vendors.h"

namespace {

double Ms(std::chrono::steady_clock::duration Time) { return std::chrono::duration<double, std::milli>(Time).count(); }

std::string PeakResident() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmHWM:", 0) == 0) return Line.substr(Line.find_first_not_of(" \t", 6));
  return "?";
}

}  // namespace

int main(int Argc, char** Argv) {
  const int Rounds = Argc > 1 ? std::max(1, std::stoi(Argv[1])) : 5;
  std::vector<double> Loads;
  ostrel::TVendorTable Table;
  for (int I = 0; I < Rounds; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    Table = ostrel::LoadSystemVendorTable();
    Loads.push_back(Ms(std::chrono::steady_clock::now() - Start));
  }
  if (Table.Empty()) {
    std::fprintf(stderr, "vendor-bench: no lists found (is ieee-data installed?)\n");
    return 1;
  }
  std::sort(Loads.begin(), Loads.end());
  constexpr int kLookups = 1000000;
  std::size_t Known = 0;
  const auto Start = std::chrono::steady_clock::now();
  for (int I = 0; I < kLookups; ++I) {
    char Mac[18];
    std::snprintf(Mac, sizeof Mac, "%02X-%02X-%02X-%02X-%02X-%02X", I & 0xFF, (I >> 8) & 0xFF, 0x72, I & 0x0F, 0, 7);
    Known += !Table.Lookup(Mac).empty();
  }
  const double PerLookupUs = Ms(std::chrono::steady_clock::now() - Start) * 1000 / kLookups;
  std::printf("load: fastest %.1f ms, median %.1f ms over %d rounds; peak resident %s\n", Loads.front(),
              Loads[Loads.size() / 2], Rounds, PeakResident().c_str());
  std::printf("look-up: %.3f us each (%zu of %d known)\n", PerLookupUs, Known, kLookups);
  return 0;
}
