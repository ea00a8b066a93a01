#!/usr/bin/env bash
# Fails with clang-tidy's findings when a name in the C++ code breaks the
# naming rule (docs/naming.md; the rule itself is .clang-tidy). It reads the
# compile commands of the plain build, so ./scripts/build.sh (or a configure of
# build/) comes first. QV_JOBS sets the parallel runs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=${QV_CLANG_TIDY:-clang-tidy-19}
build=${QV_BUILD_DIR:-build}
if ! command -v "$tidy" >/dev/null 2>&1; then
  echo "check_names: skipped: $tidy is not installed (scripts/setup.sh installs it)" >&2
  exit 0
fi
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "check_names: $build/compile_commands.json is missing: configure $build first" >&2
  exit 1
fi
# Every translation unit of the plain build, once, outside the build folder
# (the generated asset table is left out); headers are checked through the
# units that include them (HeaderFilterRegex in .clang-tidy).
mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2])
build = os.path.realpath(os.path.dirname(sys.argv[1]))
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + "/") and not path.startswith(build + "/") and path not in seen:
        seen.add(path)
        print(path)
PY
)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export tidy build logs
# One run per unit with its own log, so parallel runs do not mix their
# output. -w: the compiler's own warnings (and GCC's -Werror= flags) are the
# build's business, not this check's.
printf '%s\0' "${files[@]}" | xargs -0 -P "${QV_JOBS:-$(nproc)}" -I{} bash -c '
  log="$logs/$(echo "$1" | tr / _).log"
  "$tidy" -p "$build" --quiet --extra-arg=-w --extra-arg=-Wno-unknown-warning-option "$1" \
    >"$log" 2>&1 || echo "$1" >>"$logs/failed"' _ {}
if [[ -s "$logs/failed" ]]; then
  # A header's finding comes once from every unit that includes it.
  cat "$logs"/*.log | grep -E ': (error|warning): ' | sort -u >&2 || true
  echo "check_names: in these units (or their headers):" >&2
  sort "$logs/failed" | sed 's/^/  /' >&2
  echo "check_names: the names above break the rule of docs/naming.md" >&2
  exit 1
fi
echo "check_names: the ${#files[@]} units of $build and their headers follow the naming rule"
