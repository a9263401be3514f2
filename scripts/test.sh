#!/usr/bin/env bash
# Builds orvo and runs every test: unit, integration and end-to-end tests, the
# unit tests again under the address and undefined-behaviour sanitizers, the
# layering check, short fuzz runs, and the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

echo "== layering and format"
bash scripts/check-layers.sh
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_WERROR=ON >/dev/null
cmake --build build -j"$jobs"

echo "== tests"
summary="$(mktemp)"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300) | tee -a "$summary"

echo "== soak (short)"
# Start/quit and SIGKILL cycles of the real binary; fails when a server or
# webview process, or a zombie, is left behind. bench/soak.py takes more.
dbus-run-session -- /usr/bin/python3 bench/soak.py build 5

echo "== sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -L 'unit|integration' --timeout 300) | tee -a "$summary"

echo "== fuzz"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DORVO_FUZZ=ON >/dev/null
fuzzers=$(cd fuzz && ls *.cpp 2>/dev/null | sed 's/\.cpp$//')
for f in $fuzzers; do
  cmake --build build-fuzz -j"$jobs" --target "$f"
  mkdir -p "build-fuzz/corpus/$f"
  seeds=()
  [ -d "fuzz/seeds/$f" ] && seeds=("fuzz/seeds/$f")
  ./build-fuzz/fuzz/"$f" -max_total_time=20 -timeout=5 -rss_limit_mb=2048 "build-fuzz/corpus/$f" \
    "${seeds[@]}"
done
echo "== windows"
bash scripts/test-windows.sh | tee -a "$summary"

total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$summary" |
  awk '{ n += $1 } END { print n + 0 }')
rm -f "$summary"
echo "== all tests passed (fuzzers: $(echo $fuzzers | wc -w) runs without a finding)"
echo "tests: $total passed, 0 failed"
