#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for a
# set time, starting from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     # default: 20 seconds, every target
#
# New inputs go to build/fuzz/corpus/<target>/, never into the repository's
# seeds; a crash leaves its input in build/fuzz/artifacts/ and ends the run
# with a non-zero status. FUZZ_BUILD moves the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_url fuzz_form_urlencoded fuzz_sign_in fuzz_check_path fuzz_commands
           fuzz_handover fuzz_event_payload)
fi
build=${FUZZ_BUILD:-build/fuzz}

scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "== $target: ${seconds}s"
  # One worker: the machine is shared. The last status line carries the
  # executions, coverage (cov:) and speed (exec/s) of the run.
  log="$build/$target.log"
  set +e
  "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 \
    -artifact_prefix="$build/artifacts/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1
  status=$?
  set -e
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  if ((status != 0)); then
    tail -n 40 "$log" >&2
    echo "$target failed (status $status); its input is in $build/artifacts/" >&2
    exit "$status"
  fi
done
