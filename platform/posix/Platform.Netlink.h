#pragma once
// The parser of the kernel's neighbour dump (rtnetlink RTM_GETNEIGH), apart
// from the socket that reads it, for the tests and the fuzzer.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Platform.Network.h"

namespace ostrel {

// What one datagram of a neighbour dump said.
enum class TNetlinkResult {
  nrMore,       // rows taken; the dump goes on in the next datagram
  nrDone,       // NLMSG_DONE: the dump is complete
  nrFailed,     // NLMSG_ERROR from the kernel; Error holds its errno
  nrMalformed,  // a length or field that does not fit; nothing after it is trusted
};

// Parses one datagram of an RTM_GETNEIGH dump answer: appends a row for
// every RTM_NEWNEIGH message of sequence number Seq (messages of other
// sequence numbers are skipped), and tells how the dump stands. Pure: reads
// only Bytes, in any alignment. A message without a destination of its
// family's size gives no row.
TNetlinkResult ParseNeighborDatagram(std::span<const uint8_t> Bytes, uint32_t Seq, std::vector<TNeighborRow>& Rows,
                                     uint32_t& Error);

}  // namespace ostrel
