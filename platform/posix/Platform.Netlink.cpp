#include "platform/posix/Platform.Netlink.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

constexpr std::size_t Align4(std::size_t Length) { return (Length + 3) & ~std::size_t{3}; }

// Netlink data is in the host's own byte order and comes without any
// alignment promise once it is in our buffer; every field is copied out.
template <typename T>
T ReadAt(std::span<const uint8_t> Bytes, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
  return Value;
}

// NUD states are bits; the kernel sets one at a time, but should it ever set
// more, the most settled one counts.
TNeighborState MapNudState(uint16_t Nud) {
  if (Nud & (NUD_PERMANENT | NUD_NOARP)) return TNeighborState::nsPermanent;
  if (Nud & NUD_REACHABLE) return TNeighborState::nsReachable;
  if (Nud & NUD_STALE) return TNeighborState::nsStale;
  if (Nud & NUD_DELAY) return TNeighborState::nsDelay;
  if (Nud & NUD_PROBE) return TNeighborState::nsProbe;
  if (Nud & NUD_INCOMPLETE) return TNeighborState::nsIncomplete;
  return TNeighborState::nsUnreachable;  // NUD_FAILED, NUD_NONE
}

// One RTM_NEWNEIGH message (header included). False when its lengths do not
// fit.
bool ParseNeighborMessage(std::span<const uint8_t> Message, std::vector<TNeighborRow>& Rows) {
  constexpr std::size_t kHeader = NLMSG_HDRLEN;
  if (Message.size() < kHeader + sizeof(ndmsg)) return false;
  const ndmsg Neighbor = ReadAt<ndmsg>(Message, kHeader);

  TNeighborRow Row;
  std::size_t AddressSize;
  switch (Neighbor.ndm_family) {
    case AF_INET:
      Row.Family = TAddressFamily::afInet;
      AddressSize = 4;
      break;
    case AF_INET6:
      Row.Family = TAddressFamily::afInet6;
      AddressSize = 16;
      break;
    default:
      AddressSize = 0;  // a family without rows; its attributes are still checked
      break;
  }
  Row.InterfaceIndex = static_cast<uint32_t>(Neighbor.ndm_ifindex);
  Row.State = MapNudState(Neighbor.ndm_state);

  bool HaveDestination = false;
  std::size_t Pos = kHeader + NLMSG_ALIGN(sizeof(ndmsg));
  while (Pos < Message.size()) {
    if (Message.size() - Pos < sizeof(rtattr)) return false;
    const rtattr Attribute = ReadAt<rtattr>(Message, Pos);
    if (Attribute.rta_len < sizeof(rtattr) || Attribute.rta_len > Message.size() - Pos) return false;
    const std::span<const uint8_t> Payload = Message.subspan(Pos + sizeof(rtattr), Attribute.rta_len - sizeof(rtattr));
    switch (Attribute.rta_type & NLA_TYPE_MASK) {
      case NDA_DST:
        if (AddressSize != 0 && Payload.size() == AddressSize) {
          HaveDestination = true;
          if (AddressSize == 4) Row.Address = ntohl(ReadAt<uint32_t>(Payload, 0));
        }
        break;
      case NDA_LLADDR: {
        // Longer than any link layer the system knows: kept as long as it
        // fits, which is still no usable MAC.
        const std::size_t Length = std::min(Payload.size(), kMaxPhysicalAddress);
        std::memcpy(Row.PhysicalAddress, Payload.data(), Length);
        Row.PhysicalAddressLength = static_cast<uint32_t>(Length);
        break;
      }
      default:
        break;
    }
    // The last attribute may lack its padding.
    Pos += std::min(Align4(Attribute.rta_len), Message.size() - Pos);
  }
  if (HaveDestination) Rows.push_back(Row);
  return true;
}

}  // namespace

TNetlinkResult ParseNeighborDatagram(std::span<const uint8_t> Bytes, uint32_t Seq, std::vector<TNeighborRow>& Rows,
                                     uint32_t& Error) {
  Error = 0;
  std::size_t Pos = 0;
  while (Pos < Bytes.size()) {
    if (Bytes.size() - Pos < sizeof(nlmsghdr)) return TNetlinkResult::nrMalformed;
    const nlmsghdr Header = ReadAt<nlmsghdr>(Bytes, Pos);
    if (Header.nlmsg_len < sizeof(nlmsghdr) || Header.nlmsg_len > Bytes.size() - Pos)
      return TNetlinkResult::nrMalformed;
    const std::span<const uint8_t> Message = Bytes.subspan(Pos, Header.nlmsg_len);
    const std::span<const uint8_t> Payload = Message.subspan(NLMSG_HDRLEN);
    Pos += std::min(Align4(Header.nlmsg_len), Bytes.size() - Pos);
    if (Header.nlmsg_seq != Seq) continue;

    switch (Header.nlmsg_type) {
      case NLMSG_DONE:
        // Newer kernels put the dump's own error here; older ones a zero or
        // nothing at all.
        if (Payload.size() >= sizeof(int32_t)) {
          const int32_t Code = ReadAt<int32_t>(Payload, 0);
          if (Code < 0) {
            Error = static_cast<uint32_t>(-static_cast<int64_t>(Code));
            return TNetlinkResult::nrFailed;
          }
        }
        return TNetlinkResult::nrDone;
      case NLMSG_ERROR: {
        if (Payload.size() < sizeof(int32_t)) return TNetlinkResult::nrMalformed;
        const int32_t Code = ReadAt<int32_t>(Payload, 0);
        if (Code == 0) break;  // an acknowledgement, not asked for; nothing failed
        // The kernel sends negative errno values; a positive one is taken as it is.
        Error = static_cast<uint32_t>(Code < 0 ? -static_cast<int64_t>(Code) : Code);
        return TNetlinkResult::nrFailed;
      }
      case RTM_NEWNEIGH:
        if (!ParseNeighborMessage(Message, Rows)) return TNetlinkResult::nrMalformed;
        break;
      default:
        break;  // NLMSG_NOOP and whatever else: not ours to read
    }
  }
  return TNetlinkResult::nrMore;
}

}  // namespace ostrel
