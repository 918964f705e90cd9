#!/bin/bash
# The fleet on machines of its own: bench machines as network namespaces,
# each with its own sshd, host name, home and /usr/local/bin, and emulated
# registers on the same TCP ports on every machine; a central machine runs
# memxfr-fleet against them through ssh.
#   bash tests/fleet/lab.sh MEMXFR REGEMU MEMXFR-FLEET
# Exit status 0 passed, 1 failed, 77 skipped (not root, no namespaces, a
# missing program), which CTest shows as skipped.
set -uo pipefail
MEMXFR=$(realpath "$1") REGEMU=$(realpath "$2") FLEET=$(realpath "$3")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the lab needs root to make network namespaces (run as root, or in CI)"
for tool in ip unshare sshd ssh ssh-keygen rsync parallel perl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
done

P=mxf$$                     # names of this lab's namespaces and links
LAB=$(mktemp -d /tmp/memxfr-lab.XXXXXX)
chmod 755 "$LAB"
pids=() namespaces=() failures=0

cleanup() {
  local pid k master
  # The shared connections' masters, each by the id it reports.
  for k in 1 2 3 4; do
    master=$(ip netns exec "${P}c" ssh -F "$LAB/ssh_config" -O check "bench-$k" 2>&1 | sed -n 's/.*(pid=\([0-9]*\)).*/\1/p')
    [ -n "$master" ] && kill -TERM "$master" 2>/dev/null
  done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  [ -n "${KEEP_LAB:-}" ] && cp -r "$LAB" "$KEEP_LAB"
  rm -rf "$LAB"
}
trap cleanup EXIT

ok() { echo "ok: $1 (at ${SECONDS} s)"; }
fail() { echo "FAILED: $1"; [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /'; failures=$((failures + 1)); }
check() {  # what evidence command...
  local what=$1 evidence=$2; shift 2
  if "$@"; then ok "$what"; else fail "$what" "$evidence"; fi
}

ip netns add "${P}c" 2>"$LAB/ns.err" || skip "network namespaces cannot be made here: $(cat "$LAB/ns.err")"
namespaces+=("${P}c")
ip -n "${P}c" link set lo up
in_central() { ip netns exec "${P}c" "$@"; }

# ------------------------------------------------------------ the machines
ssh-keygen -q -t ed25519 -N '' -f "$LAB/key" && ssh-keygen -q -t ed25519 -N '' -f "$LAB/hostkey" || exit 1
mkdir -p /run/sshd
{
  echo "Host bench-*"
  echo "  User root"
  echo "  IdentityFile $LAB/key"
  echo "  IdentitiesOnly yes"
  echo "  UserKnownHostsFile /dev/null"
  echo "  StrictHostKeyChecking no"
  echo "  LogLevel ERROR"
  # One connection a machine, shared by the runs' many ssh calls, as an
  # operator's own configuration would have it for speed.
  echo "  ControlMaster auto"
  echo "  ControlPath $LAB/cm-%C"
  echo "  ControlPersist 120"
  echo "Host bench-mute"
  echo "  HostName 10.99.2.2"
  echo "  Port 2222"
} >"$LAB/ssh_config"

wait_for() {  # what command...: polls until it holds, at most 20 s
  local i
  for i in $(seq 200); do "${@:2}" 2>/dev/null && return 0; sleep 0.1; done
  echo "the lab could not start: $1"; exit 1
}

# Machine K: a namespace linked to the central one, its own host name
# bench-K, home and /usr/local/bin (mount namespace), and sshd.
machine() {  # K with-memxfr
  local k=$1 ns=${P}b$1 dir=$LAB/m$1
  ip netns add "$ns" && namespaces+=("$ns")
  ip link add "${P}c$k" type veth peer name "${P}e$k"
  ip link set "${P}c$k" netns "${P}c" && ip link set "${P}e$k" netns "$ns"
  ip -n "${P}c" addr add "10.99.$k.1/24" dev "${P}c$k" && ip -n "${P}c" link set "${P}c$k" up
  ip -n "$ns" addr add "10.99.$k.2/24" dev "${P}e$k" && ip -n "$ns" link set "${P}e$k" up
  ip -n "$ns" link set lo up
  mkdir -p "$dir/home/.ssh" "$dir/bin"
  cp "$LAB/key.pub" "$dir/home/.ssh/authorized_keys"
  [ "$2" = yes ] && ln -s "$MEMXFR" "$dir/bin/memxfr"
  printf 'Host bench-%s\n  HostName 10.99.%s.2\n' "$k" "$k" >>"$LAB/ssh_config"
  cat >"$dir/sshd_config" <<CONF
ListenAddress 10.99.$k.2
HostKey $LAB/hostkey
PidFile none
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
CONF
  ip netns exec "$ns" unshare -m -u --propagation private bash -c "hostname bench-$k &&
    mount --bind '$dir/home' /root && mount --bind '$dir/bin' /usr/local/bin &&
    exec /usr/sbin/sshd -D -e -f '$dir/sshd_config'" 2>"$dir/sshd.log" &
  pids+=($!)
  wait_for "sshd on bench-$k" in_central bash -c "exec 3<>/dev/tcp/10.99.$k.2/22"
}

# A register: regemu in a machine's namespace; the rest are its options.
declare -A register_pid=()
register() {  # key namespace address options...
  local key=$1 ns=$2 addr=$3 out=$LAB/reg-$1.out
  ip netns exec "$ns" "$REGEMU" --tcp "$addr" --info 600 --print-path "${@:4}" >"$out" 2>&1 &
  register_pid[$key]=$!
  pids+=($!)
  wait_for "register $key" grep -q . "$out"
}
stop_register() { kill -TERM "${register_pid[$1]}" && wait "${register_pid[$1]}" 2>/dev/null; }

# A direct read of a register on its own machine, into DIR/nvr.bin, fram.bin.
direct_read() {  # namespace port dir
  mkdir -p "$3"
  ip netns exec "$1" "$MEMXFR" "tcp://127.0.0.1:$2" 115200 R "$3/nvr.bin" "$3/fram.bin" >/dev/null 2>&1
}

# Each named backup equals a direct read of its own register on its own
# machine; prints what differs.
backups_exact() {  # folder name:namespace:port...
  local folder=$1 spec name ns port bad=0
  for spec in "${@:2}"; do
    IFS=: read -r name ns port <<<"$spec"
    direct_read "$ns" "$port" "$LAB/direct/$name" || { echo "$name: the direct read failed"; bad=1; continue; }
    for f in nvr.bin fram.bin; do
      cmp -s "$folder/$name/$f" "$LAB/direct/$name/$f" || { echo "$name: $f is not its register's"; bad=1; }
    done
  done
  return $bad
}

machine 1 yes; machine 2 yes; machine 3 no; machine 4 yes
register b1-till1 "${P}b1" 127.0.0.1:4701 --seed 11
register b1-till2 "${P}b1" 127.0.0.1:4702 --seed 12 --fault 91:10+:error=3
register b2-till1 "${P}b2" 127.0.0.1:4701 --seed 21
register b2-till2 "${P}b2" 127.0.0.1:4702 --seed 22
register b3-till1 "${P}b3" 127.0.0.1:4701 --seed 31
register b4-till1 "${P}b4" 127.0.0.1:4701 --seed 41
# An sshd that never answers: it takes the connection and says nothing.
register mute "${P}b2" 10.99.2.2:2222

SITE=$LAB/central/site
mkdir -p "$SITE"
printf 'ReadTimeout = 100\n' >"$SITE/memxfr.ini"
# The fleet from the central machine, in its folder, with the lab's ssh
# configuration; its home is its own, so --workdir . is relative to it.
fleet() {
  in_central env HOME="$LAB/central" MEMXFR_FLEET_SSH="ssh -F $LAB/ssh_config" \
    bash -c 'cd "$0" && exec "$@"' "$SITE" "$FLEET" "$@"
}
grep_line() { grep -qxF -- "$1" "$2"; }

# ------------------------------------------- a backup fleet, with failures
cat >"$SITE/registers.txt" <<'INV'
# name      machine     port
b1-till1    bench-1     tcp://127.0.0.1:4701
b1-till2    bench-1     tcp://127.0.0.1:4702
b2-till1    bench-2     tcp://127.0.0.1:4701   115200
b2-till2    bench-2     tcp://127.0.0.1:4702

b3-till1    bench-3     tcp://127.0.0.1:4701
b4-till1    bench-4     tcp://127.0.0.1:4701
mute-till1  bench-mute  tcp://127.0.0.1:4701
INV
ip -n "${P}c" link set "${P}c4" down
fleet R registers.txt -f memxfr.ini -c 2 >"$LAB/a.out" 2>"$LAB/a.err"
rc=$?
A="$(cat "$LAB/a.out" "$LAB/a.err")"
check "R: exit status 1, as registers did not finish" "exit status $rc; $A" test "$rc" -eq 1
for line in "b1-till1 on bench-1: done" "b2-till1 on bench-2: done" "b2-till2 on bench-2: done" "registers done: 3 of 7"; do
  check "R: '$line'" "$A" grep_line "$line" "$LAB/a.out"
done
check "R: the failing register is named, with memxfr's reason" "$A" grep -q \
  "^NOT DONE b1-till2 on bench-1: memxfr failed (failed, exit status 1): The read of 64 bytes of NVR at offset 576 failed" "$LAB/a.out"
check "R: the machine without memxfr is named" "$A" grep -qx "NOT DONE b3-till1 on bench-3: memxfr is missing there (not on that machine's PATH)" "$LAB/a.out"
check "R: the machine whose link is down is named, with ssh's words" "$A" grep -qE \
  "^NOT DONE b4-till1 on bench-4: the machine could not be reached: ssh: connect to host 10\.99\.4\.2 port 22: (Network is unreachable|No route to host)" "$LAB/a.out"
check "R: the sshd that never answers is named, with ssh's words" "$A" grep -qE \
  "^NOT DONE mute-till1 on bench-mute: the machine could not be reached: .*(timed out|Connection timed out)" "$LAB/a.out"
check "R: each backup equals a direct read of its own register on its own machine" "$(backups_exact "$SITE/backups" \
  b1-till1:"${P}b1":4701 b2-till1:"${P}b2":4701 b2-till2:"${P}b2":4702)" \
  backups_exact "$SITE/backups" b1-till1:"${P}b1":4701 b2-till1:"${P}b2":4701 b2-till2:"${P}b2":4702
check "R: the registers on port 4701 of bench-1 and bench-2 are not alike" "" \
  bash -c "! cmp -s '$SITE/backups/b1-till1/fram.bin' '$SITE/backups/b2-till1/fram.bin'"
records() { perl -MJSON::PP -ne '$r = decode_json($_); print "$r->{label} $r->{host} $r->{outcome}\n"' "$SITE/backups/report.jsonl" | sort; }
expected=$'b1-till1 bench-1 done\nb1-till2 bench-1 failed\nb2-till1 bench-2 done\nb2-till2 bench-2 done'
check "R: the report has each run's record once, naming its register and machine" "$(records)" test "$(records)" = "$expected"

# -------------------------------------------------------- --resume-failed
ip -n "${P}c" link set "${P}c4" up
stop_register b1-till2
register b1-till2 "${P}b1" 127.0.0.1:4702 --seed 12
fleet R registers.txt -f memxfr.ini -c 2 --resume-failed >"$LAB/b.out" 2>"$LAB/b.err"
rc=$?
B="$(cat "$LAB/b.out" "$LAB/b.err")"
check "resume: exit status 1, as two machines are still out of reach" "exit status $rc; $B" test "$rc" -eq 1
for line in "b1-till2 on bench-1: done" "b4-till1 on bench-4: done" "registers done: 5 of 7 (3 in an earlier run)"; do
  check "resume: '$line'" "$B" grep_line "$line" "$LAB/b.out"
done
check "resume: the registers done before did not run again" "$B" bash -c "! grep -q -e 'b1-till1 on' -e 'b2-till' '$LAB/b.out'"
check "resume: the new backups are exact" "" \
  backups_exact "$SITE/backups" b1-till2:"${P}b1":4702 b4-till1:"${P}b4":4701
expected+=$'\nb1-till2 bench-1 done\nb4-till1 bench-4 done'
check "resume: two records more, none doubled" "$(records)" test "$(records)" = "$(sort <<<"$expected")"

# ---------------------------------------------- a restore fleet, then V
grep -v -e b3- -e mute "$SITE/registers.txt" >"$SITE/reachable.txt"
stop_register b2-till1
register b2-till1 "${P}b2" 127.0.0.1:4701 --seed 99   # its memory is now another
fleet W reachable.txt -f memxfr.ini -c 2 >"$LAB/w.out" 2>"$LAB/w.err"
rc=$?
check "W: every register restored from its own folder" "exit status $rc; $(cat "$LAB/w.out" "$LAB/w.err")" \
  bash -c "[ $rc -eq 0 ] && grep -qx 'registers done: 5 of 5' '$LAB/w.out'"
check "W: the register that held other memory holds its backup again" "" \
  backups_exact "$SITE/backups" b2-till1:"${P}b2":4701
check "W: its undo pair came back" "$(ls "$SITE/backups/b2-till1")" \
  bash -c "ls '$SITE/backups/b2-till1/' | grep -q '^fram\.bin\.undo-.*\.bin$'"
fleet V reachable.txt -f memxfr.ini -c 2 >"$LAB/v.out" 2>"$LAB/v.err"
rc=$?
check "V: every register holds its backup" "exit status $rc; $(cat "$LAB/v.out" "$LAB/v.err")" \
  bash -c "[ $rc -eq 0 ] && grep -qx 'registers done: 5 of 5' '$LAB/v.out'"

# ------------------------------------- the earlier recipe reads elsewhere
# parallel with --sshlogin and --colsep, as docs/fleet.md once said: a job
# goes to whichever machine has a free slot.
mkdir -p "$LAB/central/old"
printf 'b2-till1 tcp://127.0.0.1:4701\nb2-till2 tcp://127.0.0.1:4702\n' >"$LAB/central/old/registers.txt"
in_central env HOME="$LAB/central" bash -c 'cd "$0" && parallel --will-cite --colsep "[[:space:]]+" -j1 \
  --sshlogin bench-1,bench-2 --ssh "ssh -F $1" --workdir . --return backups/{1} \
  "mkdir -p backups/{1} && memxfr {2} 115200 R backups/{1}/nvr.bin backups/{1}/fram.bin >/dev/null 2>&1" \
  :::: registers.txt' "$LAB/central/old" "$LAB/ssh_config" >/dev/null 2>&1
if backups_exact "$LAB/central/old/backups" b2-till1:"${P}b2":4701 b2-till2:"${P}b2":4702 >/dev/null; then
  fail "the earlier recipe's backups passed the check, though one job ran on bench-1"
else
  ok "the check finds the earlier recipe's wrong-machine backup"
fi

# -------------------------------------------- all local, no ssh at all
mkdir -p "$LAB/local/bin" "$LAB/local/site"
ln -s "$MEMXFR" "$LAB/local/bin/memxfr"
printf '#!/bin/sh\ntouch "%s"\nexit 255\n' "$LAB/ssh-was-used" >"$LAB/local/no-ssh" && chmod +x "$LAB/local/no-ssh"
register c-till1 "${P}c" 127.0.0.1:4701 --seed 51
register c-till2 "${P}c" 127.0.0.1:4702 --seed 52
printf 'c-till1 local tcp://127.0.0.1:4701\nc-till2 local tcp://127.0.0.1:4702\n' >"$LAB/local/site/registers.txt"
in_central env MEMXFR_FLEET_SSH="$LAB/local/no-ssh" PATH="$LAB/local/bin:$PATH" \
  bash -c 'cd "$0" && exec "$@"' "$LAB/local/site" "$FLEET" R registers.txt >"$LAB/l.out" 2>"$LAB/l.err"
rc=$?
check "local: both registers done" "exit status $rc; $(cat "$LAB/l.out" "$LAB/l.err")" \
  bash -c "[ $rc -eq 0 ] && grep -qx 'registers done: 2 of 2' '$LAB/l.out'"
check "local: no ssh was started" "" test ! -e "$LAB/ssh-was-used"
check "local: the backups are exact" "" backups_exact "$LAB/local/site/backups" c-till1:"${P}c":4701 c-till2:"${P}c":4702
host=$(uname -n)
check "local: the records name this machine" "$(cat "$LAB/local/site/backups/report.jsonl")" \
  test "$(grep -c "\"host\":\"$host\"" "$LAB/local/site/backups/report.jsonl")" -eq 2

echo "failures: $failures"
[ "$failures" -eq 0 ]
