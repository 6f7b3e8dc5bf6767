#!/bin/sh
# Runs each named fuzz target for the given seconds, one after another (the machine's
# cores are shared), and prints per target: executions, coverage and crashes.
#   run.sh <build folder> <seconds per target> <target>...
# New inputs go to a copy of the corpus in the build folder, which later runs start
# from; tests/fuzz/corpus/ is only read. Crash inputs land in <build>/fuzz/artifacts/.
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source_corpus=$here/corpus
work=$build/fuzz
failed=""
# Names the lines of a crash's stack: the symbolizer is not on PATH under this name.
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
shm=""
if [ -d /dev/shm ]; then
    shm=/dev/shm
fi
for target in "$@"; do
    corpus=$work/corpus/$target
    artifacts=$work/artifacts/$target
    log=$work/$target.log
    mkdir -p "$corpus" "$artifacts"
    started=$work/$target.started
    touch "$started"
    cp -p "$source_corpus/$target"/* "$corpus"/
    dict=""
    if [ -f "$here/$target.dict" ]; then
        dict="-dict=$here/$target.dict"
    fi
    # The private homes of the run, removed even when a crash left one behind.
    SKIVORA_FUZZ_ROOT=$(mktemp -d "${shm:-/tmp}/skivora-fuzz-run-XXXXXX")
    export SKIVORA_FUZZ_ROOT
    # An input that takes ten seconds is a hang: nothing the program reads may stall it.
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 $dict \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
    status=$?
    rm -rf "$SKIVORA_FUZZ_ROOT"
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    found=$(find "$artifacts" -type f -newer "$started" | wc -l)
    echo "fuzz_$target: ${runs:-?} executions (${speed:-?}/s) in ${seconds} s, cov ${cov:-?}, ft ${ft:-?}, $found crash inputs written to $artifacts"
    if [ "$status" -ne 0 ]; then
        echo "fuzz_$target failed (exit $status); the end of $log:"
        grep -v '^#[0-9]' "$log" | tail -n 40
        failed="$failed fuzz_$target"
    fi
done
if [ -n "$failed" ]; then
    echo "Failed:$failed"
    exit 1
fi
