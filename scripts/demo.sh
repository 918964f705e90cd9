#!/usr/bin/env bash
# Builds memxfr and the device emulator, starts the emulator on a
# pseudo-terminal, and backs up its NVR and FRAM into demo-out/.
# Needs only a C++20 compiler, CMake and make: GoogleTest and the other test
# tools are optional (without GoogleTest the configure step warns that the
# tests are not built, and the demo goes on).
#   DEMO_BUILD_DIR   build folder (build)
#   DEMO_OUT_DIR     where the images go (demo-out)
#   DEMO_CMAKE_ARGS  extra configure arguments, separated by blanks
set -euo pipefail
cd "$(dirname "$0")/.."
build="${DEMO_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="./$build" ;; esac
out="${DEMO_OUT_DIR:-demo-out}"
read -r -a extra <<<"${DEMO_CMAKE_ARGS:-}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target memxfr regemu >/dev/null

mkdir -p "$out"
coproc EMU { exec "$build/emulator/regemu" --pty --print-path; }
trap 'kill "$EMU_PID" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
read -r -u "${EMU[0]}" port

echo "\$ memxfr $port 115200 R $out/nvr.bin $out/fram.bin"
status=0
"$build/src/tool/memxfr" "$port" 115200 R "$out/nvr.bin" "$out/fram.bin" || status=$?
echo "exit status $status"
ls -l "$out/nvr.bin" "$out/fram.bin" 2>/dev/null || true
exit "$status"
