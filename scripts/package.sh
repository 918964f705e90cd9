#!/usr/bin/env bash
# Builds the packages into dist/:
#   deb  memxfr_VERSION_ARCH.deb              from the Linux build (build/)
#   tgz  memxfr-VERSION-linux-ARCH.tar.gz     from the Linux build
#   zip  memxfr-VERSION-win64.zip             from the Windows cross build (build-win/)
#   scripts/package.sh             all three
#   scripts/package.sh deb tgz     only these
# The build folders are the ones the test command uses, configured the same
# way, so after a test run only the packaging itself is left to do.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
kinds=("$@")
[ "${#kinds[@]}" -gt 0 ] || kinds=(deb tgz zip)

linux_generators=()
windows=false
for kind in "${kinds[@]}"; do
  case "$kind" in
    deb) linux_generators+=(DEB) ;;
    tgz) linux_generators+=(TGZ) ;;
    zip) windows=true ;;
    *) echo "scripts/package.sh: unknown package kind '$kind' (deb, tgz, zip)" >&2; exit 2 ;;
  esac
done

need=(cmake g++ make libgtest-dev)
[ "${#linux_generators[@]}" -gt 0 ] && need+=(dpkg-dev file)
$windows && need+=(g++-mingw-w64-x86-64-posix groff-base)
bash scripts/deps.sh "${need[@]}"

mkdir -p dist
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# cpack's chatter goes to a log that is shown only when it fails.
pack() {  # BUILD-DIR GENERATORS (a;b) OUTPUT-GLOB...
  local dir=$1 generators=$2
  shift 2
  rm -rf "$dir/packages"
  echo "scripts/package.sh: packing $generators from $dir ..." >&2
  if ! (cd "$dir" && cpack -G "$generators") >"$log" 2>&1; then
    cat "$log" >&2
    echo "scripts/package.sh: cpack failed in $dir" >&2
    exit 1
  fi
  local glob
  for glob in "$@"; do
    rm -f dist/$glob
    cp "$dir"/packages/$glob dist/
  done
}

if [ "${#linux_generators[@]}" -gt 0 ]; then
  echo "scripts/package.sh: building the Linux packages (${linux_generators[*]}) in build/, a few minutes ..." >&2
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$jobs" --target memxfr regemu memxfr_package_files >/dev/null
  globs=()
  for g in "${linux_generators[@]}"; do
    case "$g" in DEB) globs+=('memxfr_*.deb') ;; TGZ) globs+=('memxfr-*-linux-*.tar.gz') ;; esac
  done
  pack build "$(IFS=';'; echo "${linux_generators[*]}")" "${globs[@]}"
fi

if $windows; then
  echo "scripts/package.sh: cross-building the Windows zip in build-win/, a few minutes ..." >&2
  cmake --no-warn-unused-cli -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win -j"$jobs" --target memxfr regemu memxfr_package_files >/dev/null
  pack build-win ZIP 'memxfr-*-win64.zip'
fi

ls -l dist/
