#!/usr/bin/env bash
# The long fuzz campaign: every target in turn until it has run 10 million
# inputs or 30 minutes, whichever comes first, at the lowest priority so that
# people working on the machine are barely slowed. It takes many CPU-hours, so
# it keeps its state outside the repository and picks up where it stopped:
#
#   CAMPAIGN/<target>/corpus     inputs found so far (kept between runs)
#   CAMPAIGN/<target>/artifacts  crashes, leaks, hangs and over-limit allocations
#   CAMPAIGN/<target>/state      executions and seconds spent, last coverage
#   CAMPAIGN/<target>/run.N.log  the output of fuzzing process N
#   CAMPAIGN/results.md          one row per target, rewritten after each run
#
#   ./scripts/fuzz_campaign.sh [TARGET...]   default: every target, slow ones first
#
# CAMPAIGN is /work/fuzz-campaign unless QV_FUZZ_CAMPAIGN says otherwise;
# QV_FUZZ_JOBS (default 2) is the number of fuzzing processes sharing a corpus. A target whose
# state says "done" is skipped; delete its state file to run it again (after a
# fix, say). Stopping the script (SIGTERM or Ctrl-C) records what was reached.
set -euo pipefail
cd "$(dirname "$0")/.."

campaign=${QV_FUZZ_CAMPAIGN:-/work/fuzz-campaign}
jobs=${QV_FUZZ_JOBS:-2}
max_secs=${QV_FUZZ_SECS:-1800}  # a shorter limit is for trying the script out
max_runs=10000000

if ! command -v clang++-19 >/dev/null 2>&1; then
  echo "fuzz campaign: clang++-19 is not installed" >&2
  exit 1
fi
source scripts/fuzz_targets.sh

# The readers that take a path and write real files each run get them on a
# memory file system, which costs far less than a disk and tests the same code.
scratch=$(mktemp -d "${QV_FUZZ_SCRATCH:-/dev/shm}/qv-fuzz-campaign.XXXXXX")
export TMPDIR=$scratch

slow_first=(servers_dat level_dat accounts natives ping region)
if (($#)); then
  order=("$@")
else
  order=("${slow_first[@]}")
  for t in "${targets[@]}"; do
    [[ " ${slow_first[*]} " == *" $t "* ]] || order+=("$t")
  done
fi

# A target's state: status execs secs cov ft corp restarts, one key=value a line.
state_get() {  # DIR KEY
  [[ -f $1/state ]] && sed -n "s/^$2=//p" "$1/state" | tail -n 1
  return 0
}

# Artifacts by kind, e.g. "crash 1, timeout 2"; libFuzzer names them by kind.
faults() {  # DIR
  local kind n out=
  for kind in crash leak timeout oom; do
    n=$(find "$1/artifacts" -maxdepth 1 -name "$kind-*" 2>/dev/null | wc -l)
    ((n)) && out+="${out:+, }$kind $n"
  done
  echo "${out:-none}"
}

write_results() {
  local out=$campaign/results.md t d
  {
    echo "# Fuzz campaign"
    echo
    echo "Stop rule per target: $max_runs executions or $max_secs s, whichever first;"
    echo "ASan+UBSan, nice 19, $jobs processes. Updated $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo
    echo "| target | status | executions | seconds | exec/s | cov | ft | corpus | faults (artifacts) |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---|"
    for t in "${targets[@]}"; do
      d=$campaign/$t
      if [[ ! -f $d/state ]]; then
        echo "| $t | not started | | | | | | | |"
        continue
      fi
      local execs secs
      execs=$(state_get "$d" execs) secs=$(state_get "$d" secs)
      echo "| $t | $(state_get "$d" status) | $execs | $secs | $((secs > 0 ? execs / secs : 0))" \
        "| $(state_get "$d" cov) | $(state_get "$d" ft) | $(state_get "$d" corp) | $(faults "$d") |"
    done
  } >"$out.tmp.$$"
  # Campaigns over different targets may share the folder: each writes its own copy.
  mv "$out.tmp.$$" "$out"
}

# Succeeds when INPUT, which overran the time limit once, runs within it in
# one of three more tries (so it was the machine that was slow).
ran_within_limit() {  # TARGET INPUT
  for _ in 1 2 3; do
    # shellcheck disable=SC2046
    nice -n 19 "$campaign/$1/bin/${1}_fuzz" -timeout=1 $(flags "$1") "$2" >/dev/null 2>&1 && return 0
  done
  return 1
}

# One fuzzing process for TARGET, started again after each fault it stops on
# (a few times at most) until its share of the budget is spent. Writes what it
# reached to DIR/worker.N.
worker() {  # TARGET N RUNS SECS
  local t=$1 i=$2 runs=$3 secs=$4 d=$campaign/$1
  local execs=0 spent=0 restarts=0 stopping='' pid='' rc n started line cov='' ft='' corp=''
  trap 'stopping=1; [[ -n $pid ]] && kill -TERM -- "-$pid" 2>/dev/null' TERM
  while ((execs < runs && spent < secs)) && [[ -z $stopping ]]; do
    started=$SECONDS
    # shellcheck disable=SC2046
    setsid nice -n 19 "$d/bin/${t}_fuzz" -timeout=1 -max_len="$max_len" -print_final_stats=1 \
      -print_funcs=0 $(flags "$t") -runs=$((runs - execs)) -max_total_time=$((secs - spent)) \
      -artifact_prefix="$d/artifacts/" "$d/corpus" $(seed_dirs "$t") >"$d/run.$i.cur" 2>&1 &
    pid=$!
    # Its own session puts it in a scheduling group of its own, which nice
    # alone does not lower against other sessions; lower the group too.
    # (Only once setsid has run: before that the group is this script's.)
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      if [[ $(ps -o sid= -p "$pid" 2>/dev/null) -eq $pid ]]; then
        echo 19 >"/proc/$pid/autogroup" 2>/dev/null || true
        break
      fi
      sleep 0.1
    done
    rc=0
    wait "$pid" || rc=$?
    # A stop signal ends the wait early; wait on until the fuzzer has written
    # its final figures and exited.
    while kill -0 "$pid" 2>/dev/null; do
      rc=0
      wait "$pid" || rc=$?
    done
    pid=
    spent=$((spent + SECONDS - started))
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$d/run.$i.cur" | tail -n 1)
    execs=$((execs + ${n:-0}))
    line=$(grep -aE '^#[0-9]+[[:space:]].*cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$d/run.$i.cur" | tail -n 1 || true)
    if [[ -n $line ]]; then
      read -r cov ft corp < <(sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 \2 \3/' <<<"$line")
    fi
    local unit
    unit=$(sed -n 's/.*Test unit written to //p' "$d/run.$i.cur" | tail -n 1)
    cat "$d/run.$i.cur" >>"$d/run.$i.log"
    rm -f "$d/run.$i.cur"
    ((rc == 0)) && break
    [[ -n $stopping ]] && break
    # The time limit is wall-clock time, and a process at nice 19 on a busy
    # machine can wait longer than that for the processor: a hang counts only
    # if the input also overruns when tried again.
    if [[ $unit == */timeout-* ]] && ran_within_limit "$t" "$unit"; then
      mkdir -p "$d/artifacts/starved"
      mv "$unit" "$d/artifacts/starved/"
      continue
    fi
    restarts=$((restarts + 1))
    ((restarts >= 5)) && break
  done
  printf 'execs=%s\nsecs=%s\ncov=%s\nft=%s\ncorp=%s\nrestarts=%s\n' \
    "$execs" "$spent" "$cov" "$ft" "$corp" "$restarts" >"$d/worker.$i"
}

# Adds what the workers reached to the target's state.
record() {  # TARGET
  local d=$campaign/$1 i execs secs cov ft corp restarts w
  execs=$(state_get "$d" execs) secs=$(state_get "$d" secs) restarts=$(state_get "$d" restarts)
  cov=$(state_get "$d" cov) ft=$(state_get "$d" ft) corp=$(state_get "$d" corp)
  local most=0
  for ((i = 1; i <= jobs; i++)); do
    w=$d/worker.$i
    [[ -f $w ]] || continue
    execs=$((${execs:-0} + $(sed -n 's/^execs=//p' "$w")))
    restarts=$((${restarts:-0} + $(sed -n 's/^restarts=//p' "$w")))
    local s c f k
    s=$(sed -n 's/^secs=//p' "$w") c=$(sed -n 's/^cov=//p' "$w")
    f=$(sed -n 's/^ft=//p' "$w") k=$(sed -n 's/^corp=//p' "$w")
    ((s > most)) && most=$s
    # The processes share one corpus; report the furthest one.
    if [[ -n $c ]] && ((c >= ${cov:-0})); then cov=$c ft=$f corp=$k; fi
    rm -f "$w"
  done
  secs=$((${secs:-0} + most))
  local status=partial
  ((execs >= max_runs || secs >= max_secs)) && status='done'
  printf 'status=%s\nexecs=%s\nsecs=%s\ncov=%s\nft=%s\ncorp=%s\nrestarts=%s\n' \
    "$status" "$execs" "$secs" "$cov" "$ft" "$corp" "${restarts:-0}" >"$d/state"
  write_results
}

current='' workers=()
# shellcheck disable=SC2317  # called by the trap below
stop() {
  if ((${#workers[@]})); then
    kill -TERM "${workers[@]}" 2>/dev/null || true
    wait "${workers[@]}" 2>/dev/null || true
    record "$current"
  fi
  rm -rf "$scratch"
  exit 130
}
trap stop INT TERM

# All of the run sits in one function, read whole before it starts, so that
# editing this file while a campaign runs cannot change the running one.
main() {
  mkdir -p "$campaign"
  write_results
  for t in "${order[@]}"; do
    d=$campaign/$t
    [[ $(state_get "$d" status) == "done" ]] && continue
    mkdir -p "$d/corpus" "$d/artifacts" "$d/bin"
    bin=build-fuzz/fuzz/${t}_fuzz
    [[ -x $bin ]] || nice -n 19 bash -c "$(declare -f configure_and_build); configure_and_build ${t}_fuzz"
    # Its own copy, so that rebuilding after a fix never swaps the program under a running process.
    cp "$bin" "$d/bin/"
    execs=$(state_get "$d" execs) secs=$(state_get "$d" secs)
    runs_left=$((max_runs - ${execs:-0})) secs_left=$((max_secs - ${secs:-0}))
    max_len=32768
    [[ $t == region ]] && max_len=131072  # a region file's header alone is 8 KiB
    echo "fuzz campaign: $t for $secs_left s or $runs_left runs" >&2
    current=$t workers=()
    for ((i = 1; i <= jobs; i++)); do
      worker "$t" "$i" $(((runs_left + jobs - 1) / jobs)) "$secs_left" &
      workers+=($!)
    done
    wait "${workers[@]}" || true
    workers=()
    record "$t"
    rm -rf "${scratch:?}"/*
  done
  rm -rf "$scratch"
}

main "$@"
exit
