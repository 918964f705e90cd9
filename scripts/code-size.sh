#!/usr/bin/env bash
# Lists the functions in src over 60 lines and the files over 500, so that
# a reviewer can see at once where the code has grown past what a
# newcomer reads in one pass. Needs universal-ctags. Exit status 1 when
# anything is listed.
set -euo pipefail
cd "$(dirname "$0")/.."
limit_fn=${1:-60}
limit_file=${2:-500}
found=0
seen=0
while IFS=$'\t' read -r name line end file; do
  [ -n "$end" ] || continue
  seen=$((seen + 1))
  n=$((end - line + 1))
  if [ "$n" -gt "$limit_fn" ]; then
    echo "function $file:$line $name: $n lines"
    found=1
  fi
done < <(ctags -x --_xformat='%N	%n	%e	%F' --languages=C++ --c++-kinds=f --fields=+ne -R src)
# A ctags that read nothing would pass everything.
if [ "$seen" -lt 100 ]; then
  echo "code-size.sh: ctags found only $seen functions in src; is universal-ctags installed?" >&2
  exit 2
fi
while read -r n file; do
  [ "$file" = total ] && continue
  if [ "$n" -gt "$limit_file" ]; then
    echo "file $file: $n lines"
    found=1
  fi
done < <(find src -name '*.cpp' -o -name '*.h' | sort | xargs wc -l)
exit $found
