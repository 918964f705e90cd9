#!/usr/bin/env bash
# Tests the Linux packages in dist/ as a user gets them (scripts/package.sh
# deb tgz builds them):
#   1. the Debian package: its fields, and lintian with no errors;
#   2. unpacked with dpkg-deb -x into a scratch root: the programs' version,
#      and a full read with the unpacked memxfr from the unpacked regemu on
#      a pseudo-terminal, with no settings file and with the shipped example;
#   3. `cmake --install` into a scratch prefix: the files, a full read over
#      TCP with the installed programs; the .tar.gz holds the same files;
#   4. the manual pages: lint, rendering, and every option and setting
#      documented;
#   5. one version everywhere: project(), CHANGELOG.md, the package, the
#      programs and the manual pages.
# BUILD_DIR names the build to install from (default build).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
bash scripts/deps.sh dpkg-dev lintian mandoc groff-base man-db || exit 1

VERSION=$(sed -n 's/^project(memxfr VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB=dist/memxfr_${VERSION}_$(dpkg --print-architecture).deb
TGZ=dist/memxfr-$VERSION-linux-$(uname -m).tar.gz

WORK=$(mktemp -d)
EMU_PIDS=()
cleanup() {
  for pid in "${EMU_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

PASSED=0
FAILED=0
FAILS=()
pass() { PASSED=$((PASSED + 1)); echo "  ok    $1"; }
fail() { FAILED=$((FAILED + 1)); FAILS+=("$1"); echo "  FAIL  $1${2:+: $2}"; }
check() {  # NAME DETAIL COMMAND...: passes when the command succeeds
  local name=$1 detail=$2
  shift 2
  if "$@"; then pass "$name"; else fail "$name" "$detail"; fi
}

for f in "$DEB" "$TGZ"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (run scripts/package.sh deb tgz)" >&2; exit 1; }
done

# --- 1. the Debian package ----------------------------------------------------------
echo "== 1. $DEB ($(stat -c %s "$DEB") bytes)"
field() { dpkg-deb -f "$DEB" "$1"; }
check "deb Version is $VERSION" "$(field Version)" test "$(field Version)" = "$VERSION"
check "deb Depends from the shared-library scan" "$(field Depends)" \
  grep -q 'libc6 (>=' <<<"$(field Depends)"
check "deb Section, Maintainer and Description" "$(dpkg-deb -I "$DEB" control)" \
  test -n "$(field Section)" -a -n "$(field Maintainer)" -a -n "$(field Description)"
lintian --fail-on error "$DEB" >"$WORK/lintian" 2>"$WORK/lintian.err"
rc=$?
sed 's/^/        /' "$WORK/lintian"
check "lintian: no errors" "exit status $rc: $(grep -v 'root privileges' "$WORK/lintian.err")" test "$rc" -eq 0

# --- helpers: the emulator and full reads ---------------------------------------------
make_image() { head -c "$2" /dev/urandom >"$1"; }
start_emu() {  # REGEMU ARGS...; EMU_WHERE gets the pty path or port number
  local regemu=$1 fifo=$WORK/emu.fifo.$RANDOM
  shift
  mkfifo "$fifo"
  "$regemu" --print-path "$@" >"$fifo" 2>"$WORK/emu.err" &
  EMU_PID=$!
  EMU_PIDS+=("$EMU_PID")
  EMU_WHERE=""
  read -r -t 10 EMU_WHERE <"$fifo"
  rm -f "$fifo"
  [ -n "$EMU_WHERE" ]
}
stop_emu() { kill -TERM "$EMU_PID" 2>/dev/null; wait "$EMU_PID" 2>/dev/null; }
# A full read with MEMXFR into D/r-n and D/r-f, compared with D/n0 and D/f0.
full_read() {  # NAME D MEMXFR PORT [ENV...]
  local name=$1 d=$2 memxfr=$3 port=$4
  shift 4
  rm -f "$d/r-n" "$d/r-f"
  env "$@" timeout 120 "$memxfr" "$port" 115200 R "$d/r-n" "$d/r-f" >"$WORK/out" 2>"$WORK/err" </dev/null
  local rc=$?
  if [ "$rc" -eq 0 ] && [ "$(tail -n 1 "$WORK/out")" = "Finished." ] &&
    cmp -s "$d/n0" "$d/r-n" && cmp -s "$d/f0" "$d/r-f"; then
    pass "$name"
  else
    fail "$name" "exit status $rc; stdout ends '$(tail -c 60 "$WORK/out" | tr '\r\n' '  ')'; stderr '$(head -c 300 "$WORK/err")'"
  fi
}
usage_text='Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File
      where Port = COM1,COM2 ...
            BaudRate = 9600, 19200,38400, 57600, 115200
            Mode = R to read and W to write'

# --- 2. the unpacked Debian package --------------------------------------------------
echo "== 2. unpacked with dpkg-deb -x ($SECONDS s)"
ROOT=$WORK/root
dpkg-deb -x "$DEB" "$ROOT"
MEMXFR=$ROOT/usr/bin/memxfr
REGEMU=$ROOT/usr/bin/regemu
check "regemu --version says $VERSION" "$("$REGEMU" --version 2>&1)" \
  grep -qx "regemu $VERSION\( (commit [0-9a-f]*\(-dirty\)\?)\)\?" <<<"$("$REGEMU" --version)"
MEMXFR_SETTINGS= "$MEMXFR" >"$WORK/out" 2>"$WORK/err"
check "memxfr without arguments: the usage text on stdout, exit status 1" "$(cat "$WORK/out")" \
  test "$(cat "$WORK/out")" = "$usage_text"
check "memxfr without arguments: the version $VERSION on stderr" "$(cat "$WORK/err")" \
  grep -qx "memxfr $VERSION\( (commit [0-9a-f]*\(-dirty\)\?)\)\?" "$WORK/err"
"$MEMXFR" --version >"$WORK/out" 2>"$WORK/err"
rc=$?
check "memxfr --version: the version $VERSION on stdout, exit status 0" "exit status $rc, $(cat "$WORK/out")" \
  test "$rc" -eq 0 -a "$(cut -d' ' -f1-2 "$WORK/out")" = "memxfr $VERSION"
MEMXFR_SETTINGS= "$MEMXFR" --help >"$WORK/out" 2>"$WORK/err"
rc=$?
# All of it on stdout, the usage text first; an installed program names its
# manual as man finds it.
check "memxfr --help: the usage text, then the help, all on stdout, exit status 0" "exit status $rc" \
  test "$rc" -eq 0 -a "$(head -n 4 "$WORK/out")" = "$usage_text" -a -n "$(grep -x 'Manual   man memxfr' "$WORK/out")" \
  -a ! -s "$WORK/err"
# The first ```ini block is the example file; later ones show single lines.
awk '/^```ini$/ && !done {f = 1; next} f && /^```$/ {f = 0; done = 1} f' README.md >"$WORK/readme.ini"
check "memxfr.ini.example is the README's example settings block" \
  "$(diff "$WORK/readme.ini" "$ROOT/usr/share/doc/memxfr/memxfr.ini.example" | head -5 | tr '\n' ' ')" \
  cmp -s "$WORK/readme.ini" "$ROOT/usr/share/doc/memxfr/memxfr.ini.example"
D=$WORK/deb
mkdir -p "$D"
make_image "$D/n0" 4096
make_image "$D/f0" 65536
if start_emu "$REGEMU" --pty --nvr "$D/n0" --fram "$D/f0"; then
  # The unpacked program has no memxfr.ini next to it: the defaults.
  full_read "full read on a pty, no settings file" "$D" "$MEMXFR" "$EMU_WHERE" MEMXFR_SETTINGS=
  full_read "full read on a pty with the shipped memxfr.ini.example (MEMXFR_SETTINGS)" "$D" "$MEMXFR" "$EMU_WHERE" \
    MEMXFR_SETTINGS="$ROOT/usr/share/doc/memxfr/memxfr.ini.example"
  stop_emu
else
  fail "unpacked regemu on a pty" "did not start: $(cat "$WORK/emu.err")"
fi

# --- 3. cmake --install, and the .tar.gz ------------------------------------------------
echo "== 3. cmake --install into a scratch prefix ($SECONDS s)"
PREFIX=$WORK/prefix
if cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
  pass "cmake --install"
else
  fail "cmake --install" "$(tail -5 "$WORK/install.log")"
fi
(cd "$PREFIX" && find . -type f | sed 's|^\./||' | sort) >"$WORK/installed"
sort >"$WORK/expected" <<'LIST'
bin/memxfr
bin/memxfr-fleet
bin/regemu
share/doc/memxfr/CHANGELOG.md
share/doc/memxfr/LICENSE
share/doc/memxfr/README.txt
share/doc/memxfr/memxfr.ini.example
share/man/man1/memxfr-fleet.1.gz
share/man/man1/memxfr.1.gz
share/man/man1/regemu.1.gz
LIST
check "installed files: programs in bin/, manual pages, README, example settings, licence" \
  "$(diff "$WORK/expected" "$WORK/installed" | tr '\n' ' ')" cmp -s "$WORK/expected" "$WORK/installed"
check "the installed README.txt is the Linux user's README, not the developers'" "" \
  cmp -s docs/user/README-linux.txt "$PREFIX/share/doc/memxfr/README.txt"
tar -tzf "$TGZ" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$WORK/tgz"
check "$(basename "$TGZ") holds the installed files" "$(diff "$WORK/installed" "$WORK/tgz" | tr '\n' ' ')" \
  cmp -s "$WORK/installed" "$WORK/tgz"
# The .deb: the same under usr/, with Debian's copyright file and changelog
# in place of the licence.
dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$WORK/deb.list"
{ grep -v LICENSE "$WORK/installed"; printf '%s\n' share/doc/memxfr/changelog.gz share/doc/memxfr/copyright; } |
  sort >"$WORK/deb-expected"
check "the .deb holds the installed files, with copyright and changelog.gz for the licence" \
  "$(diff "$WORK/deb-expected" "$WORK/deb.list" | tr '\n' ' ')" cmp -s "$WORK/deb-expected" "$WORK/deb.list"
P=$WORK/installed-run
mkdir -p "$P"
make_image "$P/n0" 4096
make_image "$P/f0" 32768
if start_emu "$PREFIX/bin/regemu" --tcp 0 --info 600 --nvr "$P/n0" --fram "$P/f0"; then
  full_read "installed memxfr: full read over tcp:// from the installed regemu" "$P" "$PREFIX/bin/memxfr" \
    "tcp://127.0.0.1:$EMU_WHERE" MEMXFR_SETTINGS=
  stop_emu
else
  fail "installed regemu on TCP" "did not start: $(cat "$WORK/emu.err")"
fi

# --- 4. manual pages -------------------------------------------------------------------
echo "== 4. manual pages ($SECONDS s)"
for page in memxfr memxfr-fleet regemu; do
  man=$PREFIX/share/man/man1/$page.1.gz
  if mandoc -Tlint -Wwarning "$man" >"$WORK/lint" 2>&1; then
    pass "$page(1): mandoc -Tlint, no warnings"
  else
    fail "$page(1): mandoc -Tlint" "$(head -5 "$WORK/lint" | tr '\n' ' ')"
  fi
  zcat "$man" | groff -man -ww -z >"$WORK/groff" 2>&1
  check "$page(1): groff -man -ww, no warnings" "$(head -5 "$WORK/groff" | tr '\n' ' ')" test ! -s "$WORK/groff"
  MANPATH=$PREFIX/share/man MANWIDTH=80 man "$page" >"$WORK/$page.txt" 2>/dev/null
  missing=""
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$WORK/$page.txt" || missing+=" '$section'"
  done
  check "man $page renders from the installed prefix with its sections" "missing:$missing" test -z "$missing"
done
missing=""
for option in $("$PREFIX/bin/memxfr-fleet" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" "$WORK/memxfr-fleet.txt" || missing+=" $option"
done
check "memxfr-fleet(1) documents every option of memxfr-fleet --help" "missing:$missing" test -z "$missing"
check "the installed memxfr-fleet is executable and answers --help" "" "$PREFIX/bin/memxfr-fleet" --help
missing=""
for option in $("$REGEMU" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" "$WORK/regemu.txt" || missing+=" $option"
done
check "regemu(1) documents every option of regemu --help" "missing:$missing" test -z "$missing"
missing=""
for key in $(sed -n 's/^\([A-Za-z]*\) *=.*/\1/p' "$ROOT/usr/share/doc/memxfr/memxfr.ini.example"); do
  grep -q "$key = " "$WORK/memxfr.txt" || missing+=" $key"
done
check "memxfr(1) documents every key of the example settings file" "missing:$missing" test -z "$missing"
missing=""
for word in MEMXFR_SETTINGS -fFILE memxfr.ini.example; do
  grep -qF -- "$word" "$WORK/memxfr.txt" || missing+=" $word"
done
check "memxfr(1) tells where an installed memxfr finds its settings" "missing:$missing" test -z "$missing"

# --- 5. one version --------------------------------------------------------------------
echo "== 5. one version: $VERSION ($SECONDS s)"
changelog=$(sed -n 's/^## \([0-9.]*\) - .*/\1/p' CHANGELOG.md | head -1)
check "CHANGELOG.md starts with $VERSION" "its first version is '$changelog'" test "$changelog" = "$VERSION"
for page in memxfr regemu; do
  th=$(zcat "$PREFIX/share/man/man1/$page.1.gz" | grep '^\.TH')
  check "$page(1) is of memxfr $VERSION" "$th" grep -qF "\"memxfr $VERSION\"" <<<"$th"
done

echo "== done ($SECONDS s)"
echo
if [ "$FAILED" -eq 0 ]; then
  echo "PASS: packages, $PASSED checks passed"
  exit 0
fi
echo "FAIL: packages, $FAILED of $((PASSED + FAILED)) checks failed:"
printf '  %s\n' "${FAILS[@]}"
exit 1
