#!/usr/bin/env bash
# Builds (up) or removes (down) the test network: network namespaces joined by
# veth pairs, with no link to the machine's own network, so nothing that the
# tests send can leave them.
#
#   client  10.91.0.2  fd91:0::2 ──── r1 ──── r2 (silent) ──── r3 ──── target 10.91.3.2 / fd91:3::2
#     │                                                         └─ rejects 10.91.60.1 "!N", .2 "!H", .3 "!P"
#     │                                                            (fd91:60::1 no route, ::2 address unreachable,
#     │                                                             ::3 administratively prohibited)
#     └─ lan0 10.92.0.1/24 ──── bridge ─┬─ h1 10.92.0.11  answers pings
#                                       ├─ h2 10.92.0.12  answers pings
#                                       └─ h3 10.92.0.13  drops pings (still in the neighbour table)
#        plus a permanent neighbour entry 10.92.0.50 on lan0.
#
# dnsmasq in the client namespace answers on 127.0.0.1 (the namespace's
# resolv.conf points there): PTR names for the routers, r3's name being its
# own address text, and the name target.ostrel.test (A and AAAA).
#
# Usage: scripts/topology.sh up|down [PREFIX]   (PREFIX defaults to "ot")
# Namespaces: PREFIX-client, -r1, -r2, -r3, -target, -lan, -h1, -h2, -h3.
set -euo pipefail
action=${1:?up or down}
p=${2:-ot}
names=(client r1 r2 r3 target lan h1 h2 h3)

ns() { ip netns exec "$p-$1" "${@:2}"; }
quiet_sysctl() { ns "$1" sysctl -qw "$2" >/dev/null; }

down() {
  if [ -f "/run/ostrel-$p-dnsmasq.pid" ]; then
    kill "$(cat "/run/ostrel-$p-dnsmasq.pid")" 2>/dev/null || true
    rm -f "/run/ostrel-$p-dnsmasq.pid"
  fi
  for n in "${names[@]}"; do ip netns del "$p-$n" 2>/dev/null || true; done
  rm -rf "/etc/netns/$p-client"
}

# link A IFA B IFB: a veth pair between two namespaces.
link() {
  ip link add "$2" netns "$p-$1" type veth peer name "$4" netns "$p-$3"
  ns "$1" ip link set "$2" up
  ns "$3" ip link set "$4" up
}

up() {
  down
  for n in "${names[@]}"; do
    ip netns add "$p-$n"
    ns "$n" ip link set lo up
    # Answer every probe: no ICMP rate limits inside the test network.
    quiet_sysctl "$n" net.ipv4.icmp_ratelimit=0
    quiet_sysctl "$n" net.ipv6.icmp.ratelimit=0
    quiet_sysctl "$n" net.ipv6.conf.all.accept_dad=0
    quiet_sysctl "$n" net.ipv6.conf.default.accept_dad=0
  done
  for r in r1 r2 r3; do
    quiet_sysctl "$r" net.ipv4.ip_forward=1
    quiet_sysctl "$r" net.ipv6.conf.all.forwarding=1
  done
  # The agent needs no privileges for ICMP in the client namespace.
  quiet_sysctl client "net.ipv4.ping_group_range=0 2147483647"

  # The router chain.
  link client c0 r1 a0
  link r1 b0 r2 a0
  link r2 b0 r3 a0
  link r3 b0 target a0
  local chain=(client:c0:10.91.0.2:fd91:0::2 r1:a0:10.91.0.1:fd91:0::1
               r1:b0:10.91.1.1:fd91:1::1 r2:a0:10.91.1.2:fd91:1::2
               r2:b0:10.91.2.1:fd91:2::1 r3:a0:10.91.2.2:fd91:2::2
               r3:b0:10.91.3.1:fd91:3::1 target:a0:10.91.3.2:fd91:3::2)
  for e in "${chain[@]}"; do
    IFS=: read -r n dev v4 v6a v6b <<<"$e"
    ns "$n" ip addr add "$v4/24" dev "$dev"
    ns "$n" ip -6 addr add "$v6a:$v6b/64" dev "$dev" nodad
  done
  ns client ip route add 10.91.0.0/16 via 10.91.0.1
  ns client ip -6 route add fd91::/16 via fd91:0::1
  ns r1 ip route add 10.91.0.0/16 via 10.91.1.2
  ns r1 ip -6 route add fd91::/16 via fd91:1::2
  ns r2 ip route add 10.91.0.0/24 via 10.91.1.1
  ns r2 ip route add 10.91.0.0/16 via 10.91.2.2
  ns r2 ip -6 route add fd91:0::/64 via fd91:1::1
  ns r2 ip -6 route add fd91::/16 via fd91:2::2
  for r in r3 target; do
    local gw4=10.91.2.1 gw6=fd91:2::1
    [ "$r" = target ] && gw4=10.91.3.1 gw6=fd91:3::1
    ns "$r" ip route add 10.91.0.0/16 via "$gw4"
    ns "$r" ip -6 route add fd91::/16 via "$gw6"
  done
  # r3 knows where the rejected addresses would be, and refuses them.
  ns r3 ip route add 10.91.60.0/24 dev b0
  ns r3 ip -6 route add fd91:60::/64 dev b0
  ns r3 iptables -A FORWARD -d 10.91.60.1 -j REJECT --reject-with icmp-net-unreachable
  ns r3 iptables -A FORWARD -d 10.91.60.2 -j REJECT --reject-with icmp-host-unreachable
  ns r3 iptables -A FORWARD -d 10.91.60.3 -j REJECT --reject-with icmp-proto-unreachable
  ns r3 ip6tables -A FORWARD -d fd91:60::1 -j REJECT --reject-with icmp6-no-route
  ns r3 ip6tables -A FORWARD -d fd91:60::2 -j REJECT --reject-with icmp6-addr-unreachable
  ns r3 ip6tables -A FORWARD -d fd91:60::3 -j REJECT --reject-with icmp6-adm-prohibited
  # r2 stays silent: it forwards, but never says that a TTL ran out.
  ns r2 iptables -A OUTPUT -p icmp --icmp-type time-exceeded -j DROP
  ns r2 ip6tables -A OUTPUT -p icmpv6 --icmpv6-type time-exceeded -j DROP

  # The LAN.
  ns lan ip link add br0 type bridge
  ns lan ip link set br0 up
  link client lan0 lan p0
  ns lan ip link set p0 master br0
  ns client ip addr add 10.92.0.1/24 dev lan0
  local i=1
  for h in h1 h2 h3; do
    link "$h" e0 lan "p$i"
    ns lan ip link set "p$i" master br0
    ns "$h" ip addr add "10.92.0.1$i/24" dev e0
    i=$((i + 1))
  done
  ns h3 iptables -A INPUT -p icmp --icmp-type echo-request -j DROP
  ns client ip neigh add 10.92.0.50 lladdr 02:00:00:00:00:50 nud permanent dev lan0
  # A /20 sweep makes up to 4094 neighbour entries, more than the default
  # limits keep. Kernels that keep these limits per namespace take them here;
  # newer ones keep them only machine-wide, and the sweep then runs into them.
  for t in 1:8192 2:16384 3:32768; do
    quiet_sysctl client "net.ipv4.neigh.default.gc_thresh${t%%:*}=${t#*:}" 2>/dev/null || true
  done

  # Names, inside the client namespace only.
  mkdir -p "/etc/netns/$p-client"
  echo "nameserver 127.0.0.1" >"/etc/netns/$p-client/resolv.conf"
  printf '127.0.0.1 localhost\n::1 localhost\n' >"/etc/netns/$p-client/hosts"
  ns client dnsmasq --listen-address=127.0.0.1 --bind-interfaces --port=53 --no-resolv --no-hosts \
    --pid-file="/run/ostrel-$p-dnsmasq.pid" --user=root \
    --ptr-record=1.0.91.10.in-addr.arpa,r1.ostrel.test \
    --ptr-record=2.1.91.10.in-addr.arpa,r2.ostrel.test \
    --ptr-record=1.2.91.10.in-addr.arpa,r2.ostrel.test \
    --ptr-record=2.2.91.10.in-addr.arpa,10.91.2.2 \
    --ptr-record=2.3.91.10.in-addr.arpa,target.ostrel.test \
    --host-record=target.ostrel.test,10.91.3.2,fd91:3::2 \
    --host-record=v4only.ostrel.test,10.91.3.2 \
    --host-record=v6only.ostrel.test,fd91:3::2 \
    --ptr-record=1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.9.d.f.ip6.arpa,r1.ostrel.test
}

case $action in
  up) up ;;
  down) down ;;
  *) echo "usage: $0 up|down [PREFIX]" >&2; exit 2 ;;
esac
