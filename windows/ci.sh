#!/usr/bin/env bash
# Builds ZelvaniLib.dll with mingw-w64, checks that it exports only
# CreateMainClass, imports only system DLLs and holds no fused multiply-add,
# and runs under Wine, in a fresh prefix where a stand-in spreadsheet
# registers as Excel.Application: the test program that drives the DLL
# through IDispatch (the corpus, and realistic calls whose Linux results
# `zelvani call` gives), and the library's own tests built for Windows
# (vectorised rows on every instruction set the processor has).
#
#   bash windows/ci.sh            (from the repository root or anywhere)
#
# ZELVANI_CORPUS overrides the corpus path (default ../shared/conformance/public.jsonl
# beside the repository). ZELVANI_LINUX_BUILD names a build folder of the
# project, with its tests, whose zelvani command and parity_calls give the
# Linux side of the comparison; without it they are built in build-win/linux.
# Every step runs under a time limit (tools/steps.sh). Exits non-zero when
# anything fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-win"
CORPUS="${ZELVANI_CORPUS:-$ROOT/../shared/conformance/public.jsonl}"
JOBS="$(nproc 2>/dev/null || echo 2)"
DLL="$BUILD/bin/ZelvaniLib.dll"
TEST_EXE="$BUILD/bin/zelvani_com_test.exe"
LIBRARY_TEST_EXE="$BUILD/bin/zelvani_library_test.exe"
PARITY="$BUILD/parity"
source "$ROOT/tools/steps.sh"
source "$ROOT/windows/wine_prefix.sh"

fail() { printf 'windows/ci.sh: %s\n' "$*" >&2; exit 1; }

install_packages() {
  local packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev nlohmann-json3-dev
    libhwy-dev g++ pkg-config libmpfr-dev libgmp-dev libpng-dev libcli11-dev libfmt-dev procps)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "all present: ${packages[*]}"
  fi
}

build_dll() {
  cmake -S "$ROOT/windows" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}

check_exports_and_imports() {
  local dump exports imports dll
  dump="$(x86_64-w64-mingw32-objdump -p "$DLL")"
  exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p')"
  imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump")"
  echo "exports: $(tr '\n' ' ' <<<"$exports")"
  echo "imports: $(tr '\n' ' ' <<<"$imports")"
  [[ "$exports" == "CreateMainClass" ]] || fail "the DLL must export exactly CreateMainClass"
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll) ;;
      *) fail "the DLL imports $dll, which is not a system DLL" ;;
    esac
  done <<<"$imports"
}

check_machine_code() {
  local objdump=x86_64-w64-mingw32-objdump no_fma="$ROOT/tests/library/check_no_fma.cmake"
  local probe="$BUILD/fma_probe.obj" probe_check aligned
  cmake -DOBJDUMP="$objdump" -DFILES="$DLL" -P "$no_fma"
  # The check must see a fused multiply-add in this objdump's listing too.
  x86_64-w64-mingw32-g++-posix -O2 -mfma -ffp-contract=fast -c "$ROOT/tests/library/fma_probe.cpp" -o "$probe"
  probe_check="$(cmake -DOBJDUMP="$objdump" -DFILES="$probe" -P "$no_fma" 2>&1 || true)"
  grep -q "fused multiply-add instructions in" <<<"$probe_check" || fail "the fused multiply-add check misses the probe's"
  # Windows aligns the stack to 16 bytes only: an aligned 32- or 64-byte move
  # against a stack slot would fault wherever the slot is not aligned further.
  aligned="$("$objdump" -d --no-show-raw-insn "$DLL" | grep -E '\svmov(ap[sd]|dqa(32|64)?)\s' |
    grep -E '%[yz]mm' | grep -E '\(%r[sb]p[,)]' || true)"
  [[ -z "$aligned" ]] || fail "aligned vector moves against the stack, e.g. $(head -n 3 <<<"$aligned")"
  echo "no fused multiply-add; no aligned 32- or 64-byte moves against the stack"
}

# parity_calls writes realistic calls; the Linux zelvani command replays them.
linux_results() {
  local linux_build="${ZELVANI_LINUX_BUILD:-}" zelvani parity_calls
  if [[ -n "$linux_build" ]]; then
    cmake --build "$linux_build" -j "$JOBS" --target zelvani parity_calls
    zelvani="$linux_build/app/zelvani"
    parity_calls="$linux_build/tests/windows/parity/parity_calls"
  else
    linux_build="$BUILD/linux"
    cmake -S "$ROOT/tests/windows/parity" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$linux_build" -j "$JOBS" --target zelvani parity_calls
    zelvani="$linux_build/zelvani/app/zelvani"
    parity_calls="$linux_build/parity_calls"
  fi
  rm -rf "$PARITY"
  "$parity_calls" "$PARITY"
  "$zelvani" call <"$PARITY/calls.jsonl" >"$PARITY/results.jsonl"
  echo "$(wc -l <"$PARITY/calls.jsonl") calls, $(du -k "$PARITY/calls.jsonl" | cut -f1) KB"
}

# The instruction sets of the row kernels that this processor and its
# operating system offer, from the flags Linux shows (cleared by the kernel
# where it does not save the registers): the Windows build must find them.
cpu_targets() {
  local flags targets=()
  flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2 || true) "
  has() { local f; for f; do [[ "$flags" == *" $f "* ]] || return 1; done; }
  local sse4=(sse2 pni ssse3 sse4_1 sse4_2 pclmulqdq aes)
  local avx2=("${sse4[@]}" avx avx2 fma f16c bmi1 bmi2)
  has "${avx2[@]}" avx512f avx512vl avx512dq avx512bw && targets+=(AVX3)
  has "${avx2[@]}" && targets+=(AVX2)
  has "${sse4[@]}" && targets+=(SSE4)
  local IFS=,
  echo "${targets[*]}"
}

make_wine_prefix() {
  fresh_wine_prefix "$BUILD/wineprefix" || fail "wineboot could not create $BUILD/wineprefix"
}

# Runs a test program under Wine; fails unless it ran and every test passed.
# With HEAP_CHECKS=1, Wine's heap checks fill freed blocks and report any bad
# free, so a use of freed memory shows on every run rather than now and then.
# They validate the whole heap at every allocation, so they go on the runs
# that allocate modestly, not on the parity calls' tens of megabytes of JSON.
run_tests() {
  local exe="$1" label="$2" status=0 tests total failures debug=-all
  local report="$BUILD/$label.xml" wine_log="$BUILD/$label.wine.log"
  shift 2
  [[ "${HEAP_CHECKS:-0}" == 1 ]] && debug=warn+heap
  rm -f "$report"
  wine_environment "$BUILD/wineprefix"
  WINEDEBUG=$debug wine "$exe" "$@" --gtest_output="xml:$(winepath -w "$report")" 2>"$wine_log" || status=$?
  wineserver -k 2>/dev/null || true
  cat "$wine_log" >&2
  if grep -q ':heap:' "$wine_log"; then
    grep -m 5 ':heap:' "$wine_log" >&2
    fail "Wine's heap checks failed in $label"
  fi
  tests="$(sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' "$report" 2>/dev/null || true)"
  [[ -n "$tests" ]] || fail "$label wrote no report (exit status $status)"
  read -r total failures <<<"$tests"
  echo "$label: $((total - failures)) passed, $failures failed"
  ((status == 0 && failures == 0)) || fail "Wine tests failed in $label (exit status $status)"
}

corpus_and_dispatch_tests() {
  HEAP_CHECKS=1 run_tests "$TEST_EXE" "zelvani_com_test" --gtest_filter='-LinuxParity.*' \
    --corpus="$(winepath -w "$CORPUS")"
}

parity_tests() {
  run_tests "$TEST_EXE" "zelvani_com_test_parity" --gtest_filter='LinuxParity.*' --parity="$(winepath -w "$PARITY")"
}

library_tests() {
  HEAP_CHECKS=1 run_tests "$LIBRARY_TEST_EXE" "zelvani_library_test" --expect-targets="$(cpu_targets)"
}

elementary_check() {
  wine_environment "$BUILD/wineprefix"
  wine "$BUILD/bin/elementary_check.exe" || fail "cos, sin or log differ from the correctly rounded values"
  wineserver -k 2>/dev/null || true
}

step "windows: packages" 600 install_packages
[[ -f "$CORPUS" ]] || fail "corpus not found: $CORPUS"
step "windows: build" 480 build_dll
step "windows: exports and imports" 60 check_exports_and_imports
step "windows: machine code" 120 check_machine_code
step "windows: Linux results of the parity calls" 360 linux_results
step "windows: wine prefix" 180 make_wine_prefix
echo "$(wine --version)"
step "windows: corpus and dispatch, heap checked" 180 corpus_and_dispatch_tests
step "windows: parity with Linux" 120 parity_tests
step "windows: library tests, heap checked" 180 library_tests
step "windows: cos, sin and log" 60 elementary_check
