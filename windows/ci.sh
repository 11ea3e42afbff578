#!/usr/bin/env bash
# Builds ZelvaniLib.dll with mingw-w64, checks that it exports only
# CreateMainClass and imports only system DLLs, and runs the test program
# that drives it through IDispatch under Wine, in a fresh prefix where a
# stand-in spreadsheet registers as Excel.Application.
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
PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev nlohmann-json3-dev)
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

step "wine prefix"
export WINEPREFIX="$BUILD/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompts and no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="${HOME:-$BUILD}"
[[ -d "$WINEPREFIX" ]] && wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot could not create $WINEPREFIX"
wineserver -w
# The stand-in spreadsheet announces itself under Excel's programmatic id.
wine reg add 'HKCR\Excel.Application\CLSID' /ve /d '{00024500-0000-0000-C000-000000000046}' /f >/dev/null
# A crash prints a backtrace instead of waiting in a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wineserver -w

step "tests under $(wine --version)"
REPORT="$BUILD/zelvani_com_test.xml"
rm -f "$REPORT"
status=0
timeout 900 wine "$TEST_EXE" --corpus="$(winepath -w "$CORPUS")" --gtest_output="xml:$(winepath -w "$REPORT")" || status=$?
wineserver -k 2>/dev/null || true

tests="$(sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' "$REPORT" 2>/dev/null || true)"
[[ -n "$tests" ]] || fail "the test program wrote no report (exit status $status)"
read -r total failures <<<"$tests"
echo "windows: $((total - failures)) passed, $failures failed"
((status == 0 && failures == 0)) || fail "Wine tests failed (exit status $status)"
