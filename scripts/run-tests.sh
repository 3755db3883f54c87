#!/usr/bin/env bash
# Installs, builds everything from scratch and runs every test; runs them again
# under AddressSanitizer with UndefinedBehaviorSanitizer (every test) and under
# ThreadSanitizer (the tests of the parts that start threads); then builds the
# fuzz targets with clang and gives each a short run. Prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

timings=()
# timed NAME COMMAND...: runs COMMAND as one phase and notes its wall time.
timed() {
  local name="$1" start="$SECONDS"
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-16s %5d s' "$name" $((SECONDS - start)))")
  echo "== $name: $((SECONDS - start)) s"
}
print_timings() {
  echo "== Phases (wall time)"
  ((${#timings[@]})) && printf '%s\n' "${timings[@]}"
  echo "total            $(printf '%5d' "$SECONDS") s"
}
trap print_timings EXIT

timed install bash scripts/install-deps.sh
rm -rf build-test build-asan build-tsan build-fuzz

build_and_test() {
  cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
  cmake --build build-test -j"$jobs"
  ctest --test-dir build-test --output-on-failure -j"$jobs"
}
timed tests build_and_test

# A sanitizer's first report fails the test that caused it, with its stack.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# Warnings are the plain build's business; an instrumented build only runs.
asan_tests() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=address,undefined -DQM_BUILD_BENCH=OFF
  cmake --build build-asan -j"$jobs"
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
}
timed asan+ubsan asan_tests

# Only the simulator, the channels and the link start threads; their tests
# and the command line tool they start are all this build needs.
tsan_tests() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=thread -DQM_BUILD_BENCH=OFF
  cmake --build build-tsan -j"$jobs" --target tests_sim tests_channels tests_link
  # GCC 12's ThreadSanitizer cannot map its shadow memory beside the address
  # randomisation of newer kernels (mmap_rnd_bits 32); it does not need it.
  local norandom=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
  "${norandom[@]}" ctest --test-dir build-tsan -L '^(sim|channels|link)$' --output-on-failure -j"$jobs"
}
timed tsan tsan_tests
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS

fuzz_build() {
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_WERROR=ON
  cmake --build build-fuzz -j"$jobs"
}
timed fuzz-build fuzz_build
fuzz_start="$SECONDS"
seconds="${QM_FUZZ_SECONDS:-20}"
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  corpus="build-fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  log="build-fuzz/$name.log"
  echo "== $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -artifact_prefix=build-fuzz/ "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "$name found a failure; the input is saved beside build-fuzz/" >&2
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log"
done
timings+=("$(printf '%-16s %5d s' fuzz-runs $((SECONDS - fuzz_start)))")
echo "All tests passed."
