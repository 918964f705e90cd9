#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing. Needs root (or sudo) when something is missing.
#   scripts/deps.sh            everything the test command uses
#   scripts/deps.sh PKG ...    only these
# MEMXFR_DEPS_DONE=1 says a parent script has installed everything already:
# the sub-scripts' own calls then return at once, so a run installs once.
set -euo pipefail
[ "${MEMXFR_DEPS_DONE:-0}" = 1 ] && exit 0

packages=("$@")
[ "${#packages[@]}" -gt 0 ] || packages=(
  cmake g++ make ccache libgtest-dev libgmock-dev libbenchmark-dev  # build, tests, benchmarks
  clang libclang-rt-14-dev                                   # fuzzing
  valgrind e2fsprogs                                         # memory check of a full run; chattr for a read-only folder
  ser2net socat sredird python3-serial                       # serial-port servers and relay in front of the emulator
  parallel rsync openssh-client openssh-server iproute2       # memxfr-fleet, and its lab of machines (tests/fleet)
  jq                                                         # the report's example (docs/report.md), run by a test
  g++-mingw-w64-x86-64-posix wine wine64                     # Windows build, run under Wine
  dpkg-dev file lintian mandoc groff-base man-db             # packages and their tests, manual pages
  universal-ctags                                            # the code-size check (scripts/code-size.sh)
)

need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ "${#need[@]}" -eq 0 ] && exit 0

echo "installing: ${need[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    sudo=(sudo)
  else
    echo "scripts/deps.sh: run as root, or install: ${need[*]}" >&2
    exit 1
  fi
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
