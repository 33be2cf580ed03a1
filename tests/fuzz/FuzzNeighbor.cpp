// Fuzz target for the Linux neighbour-dump parser: ParseNeighborDatagram on
// arbitrary bytes, as one datagram of an RTM_GETNEIGH answer. The sequence
// number asked for is the first message's own (bytes 8 to 11), so that real
// dumps in the corpus are read as answers.
//
// Properties checked:
// - rows are only ever appended, and each is of an address family the scan
//   knows, with a state of the known range and a hardware address that fits
//   its buffer; an IPv6 row carries no IPv4 address;
// - an error code comes exactly with nrFailed;
// - the result does not depend on where the bytes lie in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/Platform.Netlink.h"

namespace {

using namespace ostrel;

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "fuzz_neighbor: %s\n", What);
    std::abort();
  }
}

bool SameRow(const TNeighborRow& A, const TNeighborRow& B) {
  return A.Family == B.Family && A.Address == B.Address && A.InterfaceIndex == B.InterfaceIndex &&
         A.InterfaceLuid == B.InterfaceLuid && A.PhysicalAddressLength == B.PhysicalAddressLength &&
         std::memcmp(A.PhysicalAddress, B.PhysicalAddress, sizeof A.PhysicalAddress) == 0 && A.State == B.State;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::uint32_t Seq = 0;
  if (Size >= 12) std::memcpy(&Seq, Data + 8, sizeof Seq);

  TNeighborRow Sentinel;
  Sentinel.Address = 0x01020304;
  Sentinel.InterfaceIndex = 99;
  std::vector<TNeighborRow> Rows{Sentinel};
  std::uint32_t Error = 12345;
  const TNetlinkResult Result = ParseNeighborDatagram(std::span<const std::uint8_t>(Data, Size), Seq, Rows, Error);

  Check(!Rows.empty() && SameRow(Rows[0], Sentinel), "rows before the datagram were touched");
  Check((Result == TNetlinkResult::nrFailed) == (Error != 0), "error code without nrFailed, or none with it");
  for (std::size_t I = 1; I < Rows.size(); ++I) {
    const TNeighborRow& Row = Rows[I];
    Check(Row.Family == TAddressFamily::afInet || Row.Family == TAddressFamily::afInet6, "row of a foreign family");
    Check(Row.Family == TAddressFamily::afInet || Row.Address == 0, "IPv6 row with an IPv4 address");
    Check(Row.PhysicalAddressLength <= kMaxPhysicalAddress, "hardware address longer than its buffer");
    Check(static_cast<std::uint32_t>(Row.State) <= static_cast<std::uint32_t>(TNeighborState::nsPermanent),
          "state out of range");
    Check(Row.InterfaceLuid == 0, "a LUID on Linux");
  }

  // The same bytes one past an aligned start.
  std::vector<std::uint8_t> Shifted(Size + 1);
  if (Size) std::memcpy(Shifted.data() + 1, Data, Size);
  std::vector<TNeighborRow> Again{Sentinel};
  std::uint32_t ErrorAgain = 0;
  const TNetlinkResult ResultAgain =
      ParseNeighborDatagram(std::span<const std::uint8_t>(Shifted).subspan(1), Seq, Again, ErrorAgain);
  Check(ResultAgain == Result && ErrorAgain == Error && Again.size() == Rows.size(), "result depends on alignment");
  for (std::size_t I = 0; I < Rows.size(); ++I) Check(SameRow(Rows[I], Again[I]), "rows depend on alignment");
  return 0;
}
