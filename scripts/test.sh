#!/usr/bin/env bash
# Builds and runs every test: the unit and whole-run tests in Debug and Release
# (in Release also each test binary run whole in a dozen shuffled orders,
# started with SIGINT, SIGQUIT and SIGHUP ignored as nohup starts it, so that no
# test depends on what another left behind or on how the tests were started;
# the seeds are printed, to replay an order), again under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the input reader's fuzzer for a minute,
# and the Windows program under Wine beside the Linux one. Every build treats
# compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export TUVAMO_WERROR=ON  # also for the fuzzer's and the Windows build's scripts

run_suite() {  # build-dir, cmake options...
  local dir=$1
  shift
  echo "== tests: $dir $*"
  cmake -S . -B "$dir" -DBUILD_TESTING=ON -DTUVAMO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  (cd "$dir" && ctest -j"$jobs" --no-tests=error --output-on-failure --timeout 600)
}

run_shuffled() {  # build-dir: each test binary run whole in several orders
  local dir=$1 passes=12 seed
  # gtest takes seeds 1 to 99999 and adds one at each pass.
  seed=$(( (RANDOM * 32768 + RANDOM) % (99999 - passes) + 1 ))
  echo "== tests: $dir, each binary whole in $passes shuffled orders, seeds $seed to $((seed + passes - 1))"
  echo "   (one order again: <binary> --gtest_shuffle --gtest_random_seed=N)"
  # Started as nohup starts them, with SIGINT, SIGQUIT and SIGHUP ignored.
  # The exhaustive formatter test changes no state and has run in the suite.
  (
    trap '' INT QUIT HUP
    # The whole runs take longest: their passes go in two halves side by side.
    half=$((passes / 2))
    "$dir/tuvamo_tests" --gtest_shuffle --gtest_random_seed="$seed" --gtest_repeat=$passes --gtest_brief=1 \
      --gtest_filter=-FormatFixed/FastSevenWideSlice.* >"$dir/shuffled-unit.log" 2>&1 &
    unit=$!
    "$dir/tuvamo_e2e" --gtest_shuffle --gtest_random_seed="$seed" --gtest_repeat=$half --gtest_brief=1 \
      >"$dir/shuffled-e2e-1.log" 2>&1 &
    e2e=$!
    status=0
    "$dir/tuvamo_e2e" --gtest_shuffle --gtest_random_seed=$((seed + half)) --gtest_repeat=$((passes - half)) \
      --gtest_brief=1 >"$dir/shuffled-e2e-2.log" 2>&1 || status=1
    wait "$unit" || status=1
    wait "$e2e" || status=1
    for log in "$dir/shuffled-unit.log" "$dir/shuffled-e2e-1.log" "$dir/shuffled-e2e-2.log"; do
      if grep -q FAILED "$log"; then cat "$log"; else grep -c PASSED "$log" | sed "s|^|   $(basename "$log" .log): passes passed: |"; fi
    done
    exit $status
  )
}

run_suite build/debug -DCMAKE_BUILD_TYPE=Debug
run_suite build/release -DCMAKE_BUILD_TYPE=Release
# The shuffled runs go on beside the sanitizer build and its suite (each test
# has its own scratch folders); their output is shown once both are done.
shuffled_log=$(mktemp)
trap 'rm -f "$shuffled_log"' EXIT
run_shuffled build/release >"$shuffled_log" 2>&1 &
shuffled=$!
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTUVAMO_SANITIZE=ON
shuffled_status=0
wait "$shuffled" || shuffled_status=$?
cat "$shuffled_log"
[ "$shuffled_status" -eq 0 ] || { echo "== shuffled runs failed (status $shuffled_status)"; exit 1; }

echo "== fuzzing the input reader"
bash fuzz/run.sh 60

echo "== the Windows program under Wine"
bash scripts/windows.sh
