#!/usr/bin/env bash
# Three vsftpd accounts, each in a network namespace of its own behind a link of 50 ms round
# trip (vde_switch + wirefilter) and 100, 100 and 20 Mbit/s (tc tbf, both ways); the client in a
# namespace of its own. Tessra with its default settings puts and gets SMALL files of 100 KB
# and one file of BIG MB, then rclone (one account and a union of the three, defaults and
# tuned) and lftp mirror --parallel=4 do the same in the same run. Needs root, vsftpd, vde2,
# rclone and lftp. Every namespace, process, user and file it made goes at the end.
# Usage: bench/links.sh TESSRA_CLI [SMALL [BIG_MB]]   (LINKS_PEERS=0 runs Tessra alone;
#        TESSRA_ARGS adds options to each tessra-cli command)
set -euo pipefail

cli=$(realpath "$1")
small=${2:-300}
big=${3:-300}
peers=${LINKS_PEERS:-1}
rates=(100 100 20)
tag=tl$$
work=$(mktemp -d /tmp/tessra-links.XXXXXX)
chmod 755 "$work"
hub=${tag}n
client=${tag}c
users=()

cleanup() {
  set +e
  for ns in "$client" "$hub" "${tag}s1" "${tag}s2" "${tag}s3"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  done
  sleep 0.5
  for ns in "$client" "$hub" "${tag}s1" "${tag}s2" "${tag}s3"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  for u in "${users[@]}"; do userdel "$u" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# The whole run is bounded, whatever hangs.
(sleep 3600 && kill -TERM $$ 2>/dev/null) </dev/null >/dev/null 2>&1 &
watchdog=$!
trap 'kill $watchdog 2>/dev/null; cleanup' EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
on_client() { in_ns "$client" timeout 900 "$@"; }

# The network: a bridge in the hub namespace joins the client and, through each server's
# delaying switch and filter, the servers.
ip netns add "$hub"
ip netns add "$client"
in_ns "$hub" ip link set lo up
in_ns "$hub" ip link add br0 type bridge
in_ns "$hub" ip link set br0 up
ip link add c0 netns "$client" type veth peer name hc netns "$hub"
in_ns "$client" ip link set lo up
in_ns "$client" ip addr add 10.213.0.1/24 dev c0
in_ns "$client" ip link set c0 up
in_ns "$hub" ip link set hc master br0
in_ns "$hub" ip link set hc up
for i in 1 2 3; do
  ns=${tag}s$i
  rate=${rates[$((i - 1))]}mbit
  ip netns add "$ns"
  ip link add e0 netns "$ns" type veth peer name hs$i netns "$hub"
  in_ns "$ns" ip link set lo up
  in_ns "$ns" ip addr add 10.213.0.1$i/24 dev e0
  in_ns "$ns" ip link set e0 up
  in_ns "$hub" ip link add bs$i type bridge
  in_ns "$hub" ip link set bs$i up
  in_ns "$hub" ip link set hs$i master bs$i
  in_ns "$hub" ip link set hs$i up
  in_ns "$hub" ip tuntap add dev a$i mode tap
  in_ns "$hub" ip tuntap add dev b$i mode tap
  in_ns "$hub" ip link set a$i master bs$i
  in_ns "$hub" ip link set b$i master br0
  in_ns "$hub" ip link set a$i up
  in_ns "$hub" ip link set b$i up
  in_ns "$hub" vde_switch --daemon --hub --tap a$i --sock "$work/sw$i" </dev/null \
    >"$work/sw$i.log" 2>&1
  in_ns "$hub" setsid -f sh -c "sleep infinity | wirefilter -v $work/sw$i:tap://b$i -d 25" \
    </dev/null >"$work/wf$i.log" 2>&1
  # The rate both ways: the server's side shapes what it sends, the hub's what it receives.
  in_ns "$ns" tc qdisc add dev e0 root tbf rate "$rate" burst 32kb latency 50ms
  in_ns "$hub" tc qdisc add dev hs$i root tbf rate "$rate" burst 32kb latency 50ms

  user=${tag}u$i
  mkdir -p "$work/home$i" "$work/empty"
  useradd -M -d "$work/home$i" -s /bin/sh "$user"
  users+=("$user")
  echo "$user:pw$i" | chpasswd
  chown "$user" "$work/home$i"
  cat >"$work/vsftpd$i.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=10.213.0.1$i
listen_port=21
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
secure_chroot_dir=$work/empty
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
chroot_local_user=YES
allow_writeable_chroot=YES
EOF
  in_ns "$ns" setsid -f vsftpd "$work/vsftpd$i.conf" </dev/null >"$work/vsftpd$i.log" 2>&1
done
sleep 1
for i in 1 2 3; do
  printf 'account %d (%s Mbit/s): ' "$i" "${rates[$((i - 1))]}"
  on_client ping -c 3 -q 10.213.0.1$i | tail -1
done

# The work: SMALL files of 100 KB and one of BIG MB, of random bytes.
mkdir -p "$work/up/small" "$work/up/big"
for ((n = 0; n < small; n++)); do head -c 102400 /dev/urandom >"$work/up/small/f$n"; done
head -c $((big * 1000000)) /dev/urandom >"$work/up/big/big.bin"
for w in small big; do (cd "$work/up" && sha256sum "$w"/*) >"$work/sums.$w"; done

clear_homes() { for i in 1 2 3; do find "$work/home$i" -mindepth 1 -delete; done; }
timed() {  # timed NAME COMMAND...: the seconds, or "failed"
  local start end
  start=$(date +%s.%N)
  if "${@:2}" >"$work/$1.log" 2>&1; then
    end=$(date +%s.%N)
    printf '%.1f' "$(echo "$end - $start" | bc)"
  else
    echo "failed"
    tail -3 "$work/$1.log" >&2
  fi
}
checked() {  # checked FOLDER WORK: "" when the folder holds that work's bytes, else how many not
  local bad
  bad=$(cd "$1" && sha256sum --quiet -c "$work/sums.$2" 2>/dev/null | wc -l) || true
  [ "$bad" = 0 ] || printf ' (%s files wrong)' "$bad"
}
results=()
row() { results+=("$(printf '| %s | %s | %s | %s | %s |' "$@")"); }

# Tessra: one disk of the three accounts, all of one trust, default settings.
tessra() {
  local d=$work/disk.TSD out=$work/down
  rm -f "$d" "$work/.disk.TSD"*
  clear_homes
  on_client "$cli" new "$d" --label links >/dev/null
  for i in 1 2 3; do
    TESSRA_FTP_PASSWORD=pw$i on_client "$cli" account-add "$d" 10.213.0.1$i "${tag}u$i" 100GB 0 \
      >/dev/null
  done
  # shellcheck disable=SC2086
  local a=(${TESSRA_ARGS:-})
  su=$(timed t-su on_client "$cli" "${a[@]}" put "$d" "$work/up/small" /)
  rm -rf "$out" && mkdir -p "$out"
  sd=$(timed t-sd on_client "$cli" "${a[@]}" get "$d" small "$out")
  sd+=$(checked "$out" small)
  bu=$(timed t-bu on_client "$cli" "${a[@]}" put "$d" "$work/up/big" /)
  rm -rf "$out" && mkdir -p "$out"
  bd=$(timed t-bd on_client "$cli" "${a[@]}" get "$d" big "$out")
  bd+=$(checked "$out" big)
  local spread=""
  for i in 1 2 3; do
    spread+=" $(find "$work/home$i" -type f | wc -l)"
    spread+="/$(du -sm "$work/home$i" | cut -f1)MB"
  done
  row "Tessra ${TESSRA_ARGS:-default}" "$su" "$sd" "$bu" "$bd"
  echo "Tessra: pieces/MB on the accounts:$spread"
}

# rclone: REMOTE then its options.
rclone_run() {
  local name=$1 remote=$2 out=$work/down
  shift 2
  clear_homes
  local r=(on_client rclone --config "$work/rclone.conf" "$@")
  su=$(timed r-su "${r[@]}" copy "$work/up/small" "$remote/small")
  rm -rf "$out" && mkdir -p "$out/small"
  sd=$(timed r-sd "${r[@]}" copy "$remote/small" "$out/small")
  sd+=$(checked "$out" small)
  bu=$(timed r-bu "${r[@]}" copy "$work/up/big" "$remote/big")
  rm -rf "$out" && mkdir -p "$out/big"
  bd=$(timed r-bd "${r[@]}" copy "$remote/big" "$out/big")
  bd+=$(checked "$out" big)
  row "$name" "$su" "$sd" "$bu" "$bd"
}

lftp_run() {
  local out=$work/down
  clear_homes
  local l=(on_client lftp -u "${tag}u1,pw1" 10.213.0.11 -e)
  su=$(timed l-su "${l[@]}" "set cmd:fail-exit yes; mirror -R --parallel=4 $work/up/small small; quit")
  rm -rf "$out" && mkdir -p "$out"
  sd=$(timed l-sd "${l[@]}" "set cmd:fail-exit yes; mirror --parallel=4 small $out/small; quit")
  sd+=$(checked "$out" small)
  bu=$(timed l-bu "${l[@]}" "set cmd:fail-exit yes; mirror -R --parallel=4 $work/up/big big; quit")
  rm -rf "$out" && mkdir -p "$out"
  bd=$(timed l-bd "${l[@]}" \
    "set cmd:fail-exit yes; mirror --parallel=4 --use-pget-n=4 big $out/big; quit")
  bd+=$(checked "$out" big)
  row "lftp -P4 (1 account; pget 4 down)" "$su" "$sd" "$bu" "$bd"
}

tessra
if [ "$peers" = 1 ]; then
  {
    for i in 1 2 3; do
      printf '[a%d]\ntype = ftp\nhost = 10.213.0.1%d\nuser = %s\npass = %s\n\n' \
        "$i" "$i" "${tag}u$i" "$(rclone obscure "pw$i")"
    done
    printf '[u]\ntype = union\nupstreams = a1: a2: a3:\n'
  } >"$work/rclone.conf"
  tuned=(--transfers 16 --checkers 16 --multi-thread-streams 8)
  rclone_run "rclone (1 account)" a1: 
  rclone_run "rclone tuned (1 account)" a1: "${tuned[@]}"
  rclone_run "rclone (union of 3)" u:
  rclone_run "rclone tuned (union of 3)" u: "${tuned[@]}"
  lftp_run
fi

echo
printf '| seconds | %d x 100 KB up | down | %d MB up | down |\n' "$small" "$big"
echo '|---|---|---|---|---|'
printf '%s\n' "${results[@]}"
pooled=0
for r in "${rates[@]}"; do pooled=$((pooled + r)); done
echo "($big MB at the pooled $pooled Mbit/s: $(echo "scale=1; $big * 8 / $pooled" | bc) s)"
