#!/usr/bin/env bash
# Fails with the list of C++ files that clang-format would change.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every C++ file of the repository, wherever it lives.
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
unformatted=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then unformatted+=("$f"); fi
done
if ((${#unformatted[@]})); then
  echo "check_format: these files need clang-format -i:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
