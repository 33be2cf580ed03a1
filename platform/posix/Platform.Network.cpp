#include "platform/Platform.Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Platform.Handle.h"

namespace ostrel {

namespace {

struct TFdTraits {
  using THandle = int;
  static constexpr THandle Invalid() noexcept { return -1; }
  static void Close(THandle Fd) noexcept { close(Fd); }
};
using TFd = TScopedHandle<TFdTraits>;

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

uint32_t GetIpv4Neighbors(std::vector<TNeighborRow>& Rows) {
  Rows.clear();
  TFd Socket(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  const int SocketError = errno;
  if (!Socket) return static_cast<uint32_t>(SocketError);

  // The kernel always finishes a dump; the bound only keeps a broken one from
  // holding the measurement forever.
  const timeval Bound{5, 0};
  setsockopt(Socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &Bound, sizeof Bound);

  // The socket is ours alone, so one fixed sequence number tells our answer.
  constexpr uint32_t kSeq = 1;
  struct {
    nlmsghdr Header;
    ndmsg Neighbor;
  } Request{};
  Request.Header.nlmsg_len = sizeof Request;
  Request.Header.nlmsg_type = RTM_GETNEIGH;
  Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  Request.Header.nlmsg_seq = kSeq;
  Request.Neighbor.ndm_family = AF_INET;

  sockaddr_nl Kernel{};
  Kernel.nl_family = AF_NETLINK;
  const ssize_t Sent = sendto(Socket.Get(), &Request, sizeof Request, 0, reinterpret_cast<const sockaddr*>(&Kernel),
                              sizeof Kernel);
  const int SendError = errno;
  if (Sent < 0) return static_cast<uint32_t>(SendError);

  std::vector<uint8_t> Buffer(32768);
  std::vector<TNeighborRow> Collected;
  for (;;) {
    // The datagram's full size first, so that none is ever cut.
    const ssize_t Size = recv(Socket.Get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    const int PeekError = errno;
    if (Size < 0) {
      if (PeekError == EINTR) continue;
      return static_cast<uint32_t>(PeekError);
    }
    if (static_cast<std::size_t>(Size) > Buffer.size()) Buffer.resize(static_cast<std::size_t>(Size));

    sockaddr_nl From{};
    socklen_t FromLength = sizeof From;
    const ssize_t Received =
        recvfrom(Socket.Get(), Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&From), &FromLength);
    const int ReceiveError = errno;
    if (Received < 0) {
      if (ReceiveError == EINTR) continue;
      return static_cast<uint32_t>(ReceiveError);
    }
    if (From.nl_pid != 0) continue;  // only the kernel speaks for the table

    uint32_t Error = 0;
    // A dump the kernel marks as interrupted (NLM_F_DUMP_INTR) is taken as
    // it is: a snapshot of a table that changes anyway.
    switch (ParseNeighborDatagram(std::span<const uint8_t>(Buffer.data(), static_cast<std::size_t>(Received)), kSeq,
                                  Collected, Error)) {
      case TNetlinkResult::nrMore:
        break;
      case TNetlinkResult::nrDone:
        Rows = std::move(Collected);
        return 0;
      case TNetlinkResult::nrFailed:
        return Error;
      case TNetlinkResult::nrMalformed:
        return EBADMSG;
    }
  }
}

uint32_t GetAdapters(std::vector<TAdapter>& Adapters) {
  Adapters.clear();
  ifaddrs* List = nullptr;
  const int Result = getifaddrs(&List);
  const int Error = errno;
  if (Result != 0) return static_cast<uint32_t>(Error);
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> Owner(List, &freeifaddrs);

  for (const ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next) {
    if (!Entry->ifa_name) continue;
    // An IPv4 address with a label ("eth0:1") belongs to its device; device
    // names themselves cannot hold a colon.
    std::string Name(Entry->ifa_name);
    Name = Name.substr(0, Name.find(':'));
    auto Adapter = std::find_if(Adapters.begin(), Adapters.end(),
                                [&](const TAdapter& Known) { return Known.FriendlyName == Name; });
    if (Adapter == Adapters.end()) {
      Adapters.push_back(TAdapter{});
      Adapter = Adapters.end() - 1;
      Adapter->FriendlyName = Name;
      Adapter->InterfaceIndex = if_nametoindex(Name.c_str());
    }
    // Every entry carries the device's flags. Up as Windows means it: up and
    // with a carrier.
    Adapter->Up = (Entry->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
    Adapter->Loopback = (Entry->ifa_flags & IFF_LOOPBACK) != 0;

    if (!Entry->ifa_addr) continue;
    if (Entry->ifa_addr->sa_family == AF_PACKET) {
      sockaddr_ll Link;
      std::memcpy(&Link, Entry->ifa_addr, sizeof Link);
      const std::size_t Length = std::min<std::size_t>(Link.sll_halen, sizeof Link.sll_addr);
      Adapter->HardwareAddress.assign(Link.sll_addr, Link.sll_addr + Length);
    } else if (Entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in Address;
      std::memcpy(&Address, Entry->ifa_addr, sizeof Address);
      TAdapterIpv4 Ipv4;
      Ipv4.Address = ntohl(Address.sin_addr.s_addr);
      Ipv4.Prefix = 32;
      if (Entry->ifa_netmask) {
        sockaddr_in Mask;
        std::memcpy(&Mask, Entry->ifa_netmask, sizeof Mask);
        // The length of the mask's leading ones; Linux masks have no gaps.
        Ipv4.Prefix = std::countl_one(ntohl(Mask.sin_addr.s_addr));
      }
      Adapter->Addresses.push_back(Ipv4);
    }
  }
  return 0;
}

std::string GetInterfaceAlias(uint64_t /*Luid*/, uint32_t Index) {
  char Name[IF_NAMESIZE] = {};
  if (!if_indextoname(Index, Name)) return {};
  return Name;
}

}  // namespace ostrel
