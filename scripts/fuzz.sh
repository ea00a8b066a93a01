#!/usr/bin/env bash
# The fuzz build in build-fuzz/ (clang-19 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer); the product itself stays built by GCC in build/.
#
#   ./scripts/fuzz.sh                  build every target, run each once over
#                                      its seeds and saved reproducers
#   ./scripts/fuzz.sh run TARGET SECS  fuzz one target for SECS seconds; new
#                                      inputs go to build-fuzz/corpus/TARGET,
#                                      crashes to build-fuzz/artifacts/TARGET
#
# Seeds: fuzz/corpus/TARGET, the shared real-world samples (read in place,
# never copied) and fuzz/reproducers/TARGET, the inputs of faults fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++-19 >/dev/null 2>&1; then
  echo "fuzz: clang++-19 is not installed; the fuzz targets were not built or run" >&2
  exit 0
fi

source scripts/fuzz_targets.sh

if [[ ${1:-} == run ]]; then
  t=$2 secs=$3
  configure_and_build "${t}_fuzz"
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  # shellcheck disable=SC2046
  exec "build-fuzz/fuzz/${t}_fuzz" $(flags "$t") -timeout=2 -max_len=32768 \
    -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" \
    "build-fuzz/corpus/$t" $(seed_dirs "$t")
fi

configure_and_build fuzz
failed=()
for t in "${targets[@]}"; do
  # shellcheck disable=SC2046
  if ! "build-fuzz/fuzz/${t}_fuzz" $(flags "$t") -runs=0 -timeout=10 $(seed_dirs "$t") \
      >"build-fuzz/${t}.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "build-fuzz/${t}.log" >&2
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: regression failed for: ${failed[*]} (logs in build-fuzz/)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran over their seeds and reproducers"
