# Sourced by windows/ci.sh and bench/wine_vs_linux.sh: a fresh 64-bit Wine
# prefix in which the stand-in spreadsheet can register as
# Excel.Application, and the environment the DLL's programs run in.
#
#   wine_environment DIR      (exports WINEPREFIX=DIR and the settings below)
#   fresh_wine_prefix DIR     (the same, then makes the prefix anew; returns
#                              non-zero on failure)
#
# Callers test fresh_wine_prefix's status, which turns off errexit inside:
# every step checks.

wine_environment() {
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko install prompts and no desktop menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME="${HOME:-$(dirname "$1")}"
}

fresh_wine_prefix() {
  wine_environment "$1"
  if [[ -d "$WINEPREFIX" ]]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || return 1
  wineserver -w
  # The stand-in spreadsheet announces itself under Excel's programmatic id.
  wine reg add 'HKCR\Excel.Application\CLSID' /ve /d '{00024500-0000-0000-C000-000000000046}' /f >/dev/null ||
    return 1
  # A crash prints a backtrace instead of waiting in a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null || return 1
  wineserver -w
}
