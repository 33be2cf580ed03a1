// The parser of the kernel's neighbour dump, on crafted datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/Platform.Netlink.h"

namespace ostrel {
namespace {

// Formats Count bytes as lowercase hex pairs joined by colons, high nibble first, so {0x00, 0x1a}
// gives "00:1a". It gives an empty string when Count is zero.
std::string Mac(const uint8_t* Bytes, std::size_t Count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Text;
  for (std::size_t I = 0; I < Count; ++I) {
    if (I) Text += ':';
    Text += kHex[Bytes[I] >> 4];
    Text += kHex[Bytes[I] & 15];
  }
  return Text;
}

// The sequence number Parse hands the parser as the dump's own. Messages built with any other
// number are ignored, as the "another request's" cases show.
constexpr uint32_t kSeq = 77;

// Builds a netlink datagram byte by byte. FStart marks where the current message begins, and each
// append ends in Fix, which rewrites that message's nlmsg_len to cover everything written since
// FStart.
class TDatagram {
public:
  // Starts a message; attributes follow until the next one.
  TDatagram& Message(uint16_t Type, uint32_t Seq = kSeq) {
    // Padding to a 4-byte boundary comes before FStart is taken, so the previous message's
    // trailing padding is never counted in its own length.
    Align();
    FStart = FBytes.size();
    nlmsghdr Header{};
    Header.nlmsg_type = Type;
    Header.nlmsg_flags = NLM_F_MULTI;
    Header.nlmsg_seq = Seq;
    Put(&Header, sizeof Header);
    return Fix();
  }
  // Appends the neighbour body right after the 16-byte header. Attributes added afterwards belong
  // to this message until the next Message call.
  TDatagram& Neighbor(uint8_t Family, int32_t Index, uint16_t State, uint32_t Seq = kSeq) {
    Message(RTM_NEWNEIGH, Seq);
    ndmsg Body{};
    Body.ndm_family = Family;
    Body.ndm_ifindex = Index;
    Body.ndm_state = State;
    Put(&Body, sizeof Body);
    return Fix();
  }
  TDatagram& Attribute(uint16_t Type, std::vector<uint8_t> Payload) {
    // Aligning before the attribute, rather than after it, puts an odd-sized payload's padding
    // ahead of the next attribute. The message's final attribute is therefore left unpadded.
    Align();
    rtattr Header{};
    // rta_len counts the 4-byte header plus the payload without padding, so a 6-byte MAC gives 10.
    Header.rta_len = static_cast<uint16_t>(sizeof Header + Payload.size());
    Header.rta_type = Type;
    Put(&Header, sizeof Header);
    Put(Payload.data(), Payload.size());
    return Fix();
  }
  TDatagram& Destination(const char* Ipv4) {
    in_addr Address{};
    inet_pton(AF_INET, Ipv4, &Address);
    std::vector<uint8_t> Bytes(4);
    std::memcpy(Bytes.data(), &Address, 4);
    return Attribute(NDA_DST, Bytes);
  }
  // Appends a raw host-order int32 with no alignment. It serves as the payload of NLMSG_DONE and
  // NLMSG_ERROR, whose first field is the error code.
  TDatagram& Int(int32_t Value) {
    Put(&Value, sizeof Value);
    return Fix();
  }
  // Overwrites the current message's length field.
  TDatagram& Length(uint32_t Length) {
    // Writes the length directly and skips Fix, which lets the malformed cases plant a wrong
    // value. Any builder call made afterwards recomputes the length and overwrites it.
    std::memcpy(FBytes.data() + FStart, &Length, sizeof Length);
    return *this;
  }
  std::vector<uint8_t>& Bytes() { return FBytes; }

private:
  void Put(const void* Data, std::size_t Size) {
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    FBytes.insert(FBytes.end(), Bytes, Bytes + Size);
  }
  void Align() { FBytes.resize((FBytes.size() + 3) & ~std::size_t{3}); }
  // The length includes padding between attributes, because it spans from FStart to the current
  // end.
  TDatagram& Fix() { return Length(static_cast<uint32_t>(FBytes.size() - FStart)); }

  std::vector<uint8_t> FBytes;
  std::size_t FStart = 0;
};

const std::vector<uint8_t> kMacA = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

// Pins the expected sequence to kSeq, so the tests only pass in the bytes and the outputs.
TNetlinkResult Parse(const std::vector<uint8_t>& Bytes, std::vector<TNeighborRow>& Rows, uint32_t& Error) {
  return ParseNeighborDatagram(Bytes, kSeq, Rows, Error);
}

TEST(NetlinkNeighbors, ReadsRowsUpToDone) {
  TDatagram D;
  D.Neighbor(AF_INET, 3, NUD_REACHABLE).Destination("192.168.1.9").Attribute(NDA_LLADDR, kMacA);
  // Attributes the scan does not use, before and after the ones it does.
  D.Neighbor(AF_INET, 4, NUD_STALE)
      .Attribute(NDA_CACHEINFO, std::vector<uint8_t>(16, 0xEE))
      .Attribute(NDA_LLADDR, {0x02, 0, 0, 0, 0, 0x0b})
      .Destination("10.0.0.1")
      .Attribute(NDA_PROBES, {1, 0, 0, 0});
  D.Message(NLMSG_DONE).Int(0);

  std::vector<TNeighborRow> Rows;
  // Starting Error at 99 shows that a clean NLMSG_DONE actively writes zero into it.
  uint32_t Error = 99;
  ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrDone);
  EXPECT_EQ(Error, 0u);
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Family, TAddressFamily::afInet);
  EXPECT_EQ(Rows[0].Address, 0xC0A80109u);
  EXPECT_EQ(Rows[0].InterfaceIndex, 3u);
  EXPECT_EQ(Rows[0].InterfaceLuid, 0u);
  EXPECT_EQ(Mac(Rows[0].PhysicalAddress, Rows[0].PhysicalAddressLength), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(Rows[0].State, TNeighborState::nsReachable);
  EXPECT_EQ(Rows[1].Address, 0x0A000001u);
  EXPECT_EQ(Rows[1].InterfaceIndex, 4u);
  EXPECT_EQ(Mac(Rows[1].PhysicalAddress, Rows[1].PhysicalAddressLength), "02:00:00:00:00:0b");
  EXPECT_EQ(Rows[1].State, TNeighborState::nsStale);
}

// NUD states are bit flags. The combined cases show that PERMANENT wins over REACHABLE, and that
// STALE wins over INCOMPLETE.
TEST(NetlinkNeighbors, MapsNudStates) {
  struct TCase {
    uint16_t Nud;
    TNeighborState State;
  } const Cases[] = {
      {NUD_NONE, TNeighborState::nsUnreachable},
      {NUD_INCOMPLETE, TNeighborState::nsIncomplete},
      {NUD_REACHABLE, TNeighborState::nsReachable},
      {NUD_STALE, TNeighborState::nsStale},
      {NUD_DELAY, TNeighborState::nsDelay},
      {NUD_PROBE, TNeighborState::nsProbe},
      {NUD_FAILED, TNeighborState::nsUnreachable},
      {NUD_NOARP, TNeighborState::nsPermanent},
      {NUD_PERMANENT, TNeighborState::nsPermanent},
      {NUD_PERMANENT | NUD_REACHABLE, TNeighborState::nsPermanent},
      {NUD_STALE | NUD_INCOMPLETE, TNeighborState::nsStale},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Nud);
    TDatagram D;
    D.Neighbor(AF_INET, 1, Case.Nud).Destination("10.0.0.1");
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    // A datagram with rows but no NLMSG_DONE reports nrMore, meaning the dump continues in a later
    // datagram.
    ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMore);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].State, Case.State);
    // No NDA_LLADDR attribute leaves the link-layer length at zero.
    EXPECT_EQ(Rows[0].PhysicalAddressLength, 0u);
  }
}

TEST(NetlinkNeighbors, EndsOfADump) {
  struct TCase {
    const char* Why;
    std::function<void(TDatagram&)> Build;
    TNetlinkResult Result;
    uint32_t Error;
  } const Cases[] = {
      {"rows only", [](TDatagram& D) { D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1"); },
       TNetlinkResult::nrMore, 0},
      {"empty datagram", [](TDatagram&) {}, TNetlinkResult::nrMore, 0},
      {"done without payload", [](TDatagram& D) { D.Message(NLMSG_DONE); }, TNetlinkResult::nrDone, 0},
      {"done with the dump's error", [](TDatagram& D) { D.Message(NLMSG_DONE).Int(-ENOBUFS); },
       TNetlinkResult::nrFailed, ENOBUFS},
      {"error message", [](TDatagram& D) { D.Message(NLMSG_ERROR).Int(-EPERM); }, TNetlinkResult::nrFailed, EPERM},
      {"acknowledgement", [](TDatagram& D) { D.Message(NLMSG_ERROR).Int(0).Message(NLMSG_DONE); },
       TNetlinkResult::nrDone, 0},
      {"noop", [](TDatagram& D) { D.Message(NLMSG_NOOP).Message(NLMSG_DONE); }, TNetlinkResult::nrDone, 0},
      {"another request's done", [](TDatagram& D) { D.Message(NLMSG_DONE, kSeq + 1); }, TNetlinkResult::nrMore, 0},
      {"another request's error", [](TDatagram& D) { D.Message(NLMSG_ERROR, 0).Int(-EPERM); },
       TNetlinkResult::nrMore, 0},
  };
  // Error is checked only for nrFailed. The parser returns it as a positive errno, for example
  // -ENOBUFS in the payload gives ENOBUFS.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TDatagram D;
    Case.Build(D);
    std::vector<TNeighborRow> Rows;
    uint32_t Error = 99;
    EXPECT_EQ(Parse(D.Bytes(), Rows, Error), Case.Result);
    if (Case.Result == TNetlinkResult::nrFailed) {
      EXPECT_EQ(Error, Case.Error);
    }
  }
}

// Seven neighbours are built but only two become rows. The rest are skipped silently rather than
// failing the datagram: one has no destination, one has a 16- or 3-byte destination under AF_INET,
// one is AF_BRIDGE, and one carries another sequence.
TEST(NetlinkNeighbors, RowsWithoutAUsableDestination) {
  TDatagram D;
  D.Neighbor(AF_INET, 1, NUD_STALE).Attribute(NDA_LLADDR, kMacA);                        // no destination
  D.Neighbor(AF_INET, 2, NUD_STALE).Attribute(NDA_DST, std::vector<uint8_t>(16, 0xfe));  // IPv6-sized
  D.Neighbor(AF_INET, 3, NUD_STALE).Attribute(NDA_DST, {10, 0, 0});                      // short
  D.Neighbor(AF_BRIDGE, 4, NUD_STALE).Destination("10.0.0.4");                            // no family of ours
  D.Neighbor(AF_INET6, 5, NUD_STALE).Attribute(NDA_DST, std::vector<uint8_t>(16, 0xfe));
  D.Neighbor(AF_INET, 6, NUD_STALE, kSeq + 1).Destination("10.0.0.6");  // another request's
  D.Neighbor(AF_INET, 7, NUD_STALE).Attribute(NDA_DST | NLA_F_NET_BYTEORDER, {10, 0, 0, 7});
  std::vector<TNeighborRow> Rows;
  uint32_t Error;
  ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMore);
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Family, TAddressFamily::afInet6);
  EXPECT_EQ(Rows[0].InterfaceIndex, 5u);
  // The IPv6 row is kept, but its Address field stays zero.
  EXPECT_EQ(Rows[0].Address, 0u);
  // The NLA_F_NET_BYTEORDER flag is masked off the attribute type, so the destination is still
  // recognised as NDA_DST.
  EXPECT_EQ(Rows[1].InterfaceIndex, 7u);
  EXPECT_EQ(Rows[1].Address, 0x0A000007u);
}

TEST(NetlinkNeighbors, LinkLayerAddressLengths) {
  struct TCase {
    std::size_t Length;
    uint32_t Kept;
  } const Cases[] = {{0, 0}, {5, 5}, {6, 6}, {20, 20}, {32, 32}, {40, 32}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Length);
    std::vector<uint8_t> Address(Case.Length);
    // The bytes count up from 1, so any offset or truncation in the copy shows up in the
    // comparison.
    for (std::size_t I = 0; I < Address.size(); ++I) Address[I] = static_cast<uint8_t>(I + 1);
    TDatagram D;
    // The odd length leaves the message unpadded at its end; the next one
    // still starts on its boundary.
    D.Neighbor(AF_INET, 1, NUD_REACHABLE).Destination("10.0.0.1").Attribute(NDA_LLADDR, Address);
    // The second row proves that parsing resumed on the 4-byte boundary after the unpadded first
    // message. For example, a 5-byte address gives a 9-byte attribute followed by 3 pad bytes.
    D.Neighbor(AF_INET, 2, NUD_REACHABLE).Destination("10.0.0.2");
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMore);
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_EQ(Rows[0].PhysicalAddressLength, Case.Kept);
    EXPECT_TRUE(std::equal(Address.begin(), Address.begin() + Case.Kept, Rows[0].PhysicalAddress));
    EXPECT_EQ(Rows[1].Address, 0x0A000002u);
  }
}

// Every case must give nrMalformed for the whole datagram, even where valid rows come first.
TEST(NetlinkNeighbors, MalformedDatagrams) {
  struct TCase {
    const char* Why;
    std::function<void(TDatagram&)> Build;
  } const Cases[] = {
      {"length below a header", [](TDatagram& D) { D.Message(NLMSG_DONE).Length(15); }},
      {"length past the datagram", [](TDatagram& D) { D.Message(NLMSG_DONE).Int(0).Length(64); }},
      {"trailing bytes", [](TDatagram& D) {
         // Three stray bytes after the last message are too few for another 16-byte header.
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Bytes().insert(D.Bytes().end(), {1, 2, 3});
       }},
      {"short neighbour body", [](TDatagram& D) { D.Message(RTM_NEWNEIGH).Int(2); }},
      {"error without its code", [](TDatagram& D) {
         // With a length of 17, only one byte of the 4-byte error code is present.
         D.Message(NLMSG_ERROR);
         D.Bytes().push_back(0);
         D.Length(17);
       }},
      {"attribute below its header", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         // The last attribute is the 8-byte destination, so this overwrites the first byte of its
         // rta_len. The value 3 is below the 4-byte attribute header.
         D.Bytes()[D.Bytes().size() - 8] = 3;  // rta_len
       }},
      {"attribute past its message", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         // A value of 9 makes the attribute run one byte past its message's end.
         D.Bytes()[D.Bytes().size() - 8] = 9;
       }},
      {"half an attribute header", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Bytes().insert(D.Bytes().end(), {8, 0});
         // The message length is stretched to cover two bytes that are only half of an attribute
         // header.
         D.Length(static_cast<uint32_t>(D.Bytes().size()));
       }},
      {"a good message, then a broken one", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         // A length of 4 is below a message header, and this rejects the whole datagram, including
         // the good row before it.
         D.Message(NLMSG_DONE).Length(4);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TDatagram D;
    Case.Build(D);
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    EXPECT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMalformed);
  }
}

TEST(NetlinkNeighbors, AnyAlignment) {
  TDatagram D;
  D.Neighbor(AF_INET, 9, NUD_PERMANENT).Destination("172.16.0.1").Attribute(NDA_LLADDR, kMacA);
  D.Message(NLMSG_DONE).Int(0);
  for (std::size_t Offset = 1; Offset < 8; ++Offset) {
    // The 0xAA prefix moves the start of the data off its natural alignment. Parsing each offset
    // from 1 to 7 checks that the parser reads fields without assuming aligned memory.
    std::vector<uint8_t> Shifted(Offset, 0xAA);
    Shifted.insert(Shifted.end(), D.Bytes().begin(), D.Bytes().end());
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    ASSERT_EQ(ParseNeighborDatagram(std::span<const uint8_t>(Shifted).subspan(Offset), kSeq, Rows, Error),
              TNetlinkResult::nrDone);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Address, 0xAC100001u);
    EXPECT_EQ(Rows[0].State, TNeighborState::nsPermanent);
  }
}

}  // namespace
}  // namespace ostrel
