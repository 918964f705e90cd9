#!/usr/bin/env bash
# Builds memxfr and the device emulator, starts the emulator on a
# pseudo-terminal, and backs up its NVR and FRAM into demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-2}" --target memxfr regemu >/dev/null

mkdir -p demo-out
coproc EMU { exec ./build/emulator/regemu --pty --print-path; }
trap 'kill "$EMU_PID" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
read -r -u "${EMU[0]}" port

echo "\$ memxfr $port 115200 R demo-out/nvr.bin demo-out/fram.bin"
status=0
./build/src/tool/memxfr "$port" 115200 R demo-out/nvr.bin demo-out/fram.bin || status=$?
echo "exit status $status"
ls -l demo-out/nvr.bin demo-out/fram.bin 2>/dev/null || true
exit "$status"
