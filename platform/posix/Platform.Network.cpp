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

#include "platform/posix/Platform.Netlink.h"
#include "platform/posix/Platform.Posix.h"

namespace ostrel {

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
