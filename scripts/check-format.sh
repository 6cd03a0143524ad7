#!/usr/bin/env bash
# Fails, naming the files, when clang-format (the repository's .clang-format)
# would change a C or C++ file the tree holds. Tables written by the scripts
# that generate them keep their generators' layout and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

generated=(
  core/echocanceller/filterbank/PPF_Prototype.cpp        # scripts/design-ppf-prototype.py
  core/echocanceller/tests/support/ParamEQReference.h    # scripts/peq-reference.py
  core/jitterbuffer/signal/JbNoiseTable.cpp              # gen_gauss_tables.py noise
  core/jitterbuffer/spl/SplGaussTable.cpp                # gen_gauss_tables.py gauss
)

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
git ls-files -z -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' |
  grep -z -v -x -F -f <(printf '%s\n' "${generated[@]}") |
  xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run -Werror 2> "$report" || true
if grep -qE '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' "$report"; then
  grep -oE '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' "$report" | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /' >&2
  echo "clang-format -i the files above" >&2
  exit 1
fi
