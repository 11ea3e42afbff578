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
# beside the repository). Exits non-zero when anything fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-win"
CORPUS="${ZELVANI_CORPUS:-$ROOT/../shared/conformance/public.jsonl}"
JOBS="$(nproc 2>/dev/null || echo 2)"

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'windows/ci.sh: %s\n' "$*" >&2; exit 1; }

step "packages"
PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev nlohmann-json3-dev libhwy-dev
  g++ pkg-config libmpfr-dev libgmp-dev libpng-dev libcli11-dev libfmt-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "all present: ${PACKAGES[*]}"
fi
[[ -f "$CORPUS" ]] || fail "corpus not found: $CORPUS"

step "build"
cmake -S "$ROOT/windows" -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/windows/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS"
DLL="$BUILD/bin/ZelvaniLib.dll"
TEST_EXE="$BUILD/bin/zelvani_com_test.exe"
LIBRARY_TEST_EXE="$BUILD/bin/zelvani_library_test.exe"

step "exports and imports of $(basename "$DLL")"
DUMP="$(x86_64-w64-mingw32-objdump -p "$DLL")"
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$DUMP" | sed -n 's/^\s*\[ *[0-9]*\] //p')"
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$DUMP")"
echo "exports: $(tr '\n' ' ' <<<"$exports")"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
[[ "$exports" == "CreateMainClass" ]] || fail "the DLL must export exactly CreateMainClass"
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll) ;;
    *) fail "the DLL imports $dll, which is not a system DLL" ;;
  esac
done <<<"$imports"

step "machine code of $(basename "$DLL")"
OBJDUMP=x86_64-w64-mingw32-objdump
NO_FMA="$ROOT/tests/library/check_no_fma.cmake"
cmake -DOBJDUMP="$OBJDUMP" -DFILES="$DLL" -P "$NO_FMA"
# The check must see a fused multiply-add in this objdump's listing too.
PROBE="$BUILD/fma_probe.obj"
x86_64-w64-mingw32-g++-posix -O2 -mfma -ffp-contract=fast -c "$ROOT/tests/library/fma_probe.cpp" -o "$PROBE"
probe_check="$(cmake -DOBJDUMP="$OBJDUMP" -DFILES="$PROBE" -P "$NO_FMA" 2>&1 || true)"
grep -q "fused multiply-add instructions in" <<<"$probe_check" || fail "the fused multiply-add check misses the probe's"
# Windows aligns the stack to 16 bytes only: an aligned 32- or 64-byte move
# against a stack slot would fault wherever the slot is not aligned further.
aligned="$("$OBJDUMP" -d --no-show-raw-insn "$DLL" | grep -E '\svmov(ap[sd]|dqa(32|64)?)\s' |
  grep -E '%[yz]mm' | grep -E '\(%r[sb]p[,)]' || true)"
[[ -z "$aligned" ]] || fail "aligned vector moves against the stack, e.g. $(head -n 3 <<<"$aligned")"
echo "no fused multiply-add; no aligned 32- or 64-byte moves against the stack"

step "Linux results of the comparison calls"
# parity_calls writes realistic calls; the Linux zelvani command replays them.
LINUX_BUILD="$BUILD/linux"
PARITY="$BUILD/parity"
cmake -S "$ROOT/tests/windows/parity" -B "$LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$LINUX_BUILD" -j "$JOBS" --target zelvani parity_calls
rm -rf "$PARITY"
"$LINUX_BUILD/parity_calls" "$PARITY"
"$LINUX_BUILD/zelvani/app/zelvani" call <"$PARITY/calls.jsonl" >"$PARITY/results.jsonl"
echo "$(wc -l <"$PARITY/calls.jsonl") calls"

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

step "wine prefix"
source "$ROOT/windows/wine_prefix.sh"
fresh_wine_prefix "$BUILD/wineprefix" || fail "wineboot could not create $BUILD/wineprefix"

# Runs a test program under Wine; fails unless it ran and every test passed.
# Wine's heap checks fill freed blocks and report any bad free, so a use of
# freed memory shows on every run rather than now and then.
run_tests() {
  local exe="$1" report="$BUILD/$(basename "$1" .exe).xml" status=0 tests total failures
  local wine_log="$BUILD/$(basename "$1" .exe).wine.log"
  shift
  rm -f "$report"
  WINEDEBUG=warn+heap timeout 900 wine "$exe" "$@" --gtest_output="xml:$(winepath -w "$report")" \
    2>"$wine_log" || status=$?
  wineserver -k 2>/dev/null || true
  cat "$wine_log" >&2
  if grep -q ':heap:' "$wine_log"; then
    grep -m 5 ':heap:' "$wine_log" >&2
    fail "Wine's heap checks failed in $(basename "$exe")"
  fi
  tests="$(sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' "$report" 2>/dev/null || true)"
  [[ -n "$tests" ]] || fail "$(basename "$exe") wrote no report (exit status $status)"
  read -r total failures <<<"$tests"
  echo "$(basename "$exe"): $((total - failures)) passed, $failures failed"
  ((status == 0 && failures == 0)) || fail "Wine tests failed in $(basename "$exe") (exit status $status)"
}

step "tests under $(wine --version)"
run_tests "$TEST_EXE" --corpus="$(winepath -w "$CORPUS")" --parity="$(winepath -w "$PARITY")"
run_tests "$LIBRARY_TEST_EXE" --expect-targets="$(cpu_targets)"

step "cos, sin and log under Wine"
wine "$BUILD/bin/elementary_check.exe" || fail "cos, sin or log differ from the correctly rounded values"
wineserver -k 2>/dev/null || true
