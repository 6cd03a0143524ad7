#!/usr/bin/env bash
# The program's main job. Until the desktop application exists it builds every
# library of the core (optimised) and reports what has been built so far.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build_dir="$repo_root/build/release"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs"

echo "Built so far (one static library per subsystem folder):"
find "$build_dir/core" -name 'lib*.a' | sort | while read -r lib; do
  folder="$(dirname "${lib#"$build_dir"/}")"
  printf '  %-24s %-28s %s objects\n' "$folder" "$(basename "$lib")" "$(ar t "$lib" | wc -l)"
done
echo "The desktop application is not built yet."
