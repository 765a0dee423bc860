#!/usr/bin/env bash
# Sanitizer runs, one command:
#   scripts/sanitize.sh            # both passes
#   scripts/sanitize.sh asan       # AddressSanitizer + UndefinedBehaviorSanitizer only
#   scripts/sanitize.sh tsan       # ThreadSanitizer only
#
# asan: the whole tree (presets asan) and every unit and integration test.
#       The Python tests that drive the real program in a window are left to
#       the normal test run: under ASan they only measure the sanitizer.
# tsan: the threaded layers (task runtime, command bridge, Git runner,
#       process layer) and their tests.
#
# Build folders default to build/asan and build/tsan; SANITIZE_BUILD_ROOT
# moves them (e.g. to keep a private copy next to other builds).
# Window tests run on a private headless X server.
set -euo pipefail
cd "$(dirname "$0")/.."

passes=("${@:-asan tsan}")
read -r -a passes <<<"${passes[*]}"
root=${SANITIZE_BUILD_ROOT:-build}
jobs=${SANITIZE_JOBS:-2}

scripts/install-deps.sh

# Sanitizer reports end the test that caused them, with a non-zero status.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# GLib and WebKitGTK keep process-wide caches alive to the end on purpose.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}

python_tests='program_end_to_end|instance_e2e|load_and_faults'

for pass in "${passes[@]}"; do
  dir="$root/$pass"
  case "$pass" in
    asan)
      cmake --preset asan -B "$dir" >/dev/null
      cmake --build "$dir" -j"$jobs"
      xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
        ctest --test-dir "$dir" --output-on-failure --timeout 600 -j1 -E "$python_tests"
      ;;
    tsan)
      tests=(tasks/vantrope_tasks_tests lib/vantrope_commands_tests lib/vantrope_commands_git_tests
             git/git_runner_tests git/git_operations_tests process/process_tests)
      cmake --preset tsan -B "$dir" >/dev/null
      cmake --build "$dir" -j"$jobs" --target vantrope_fake_git "${tests[@]##*/}"
      for test in "${tests[@]}"; do
        echo "== $test"
        "$dir/tests/$test" --gtest_brief=1
      done
      ;;
    *)
      echo "unknown pass: $pass (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
