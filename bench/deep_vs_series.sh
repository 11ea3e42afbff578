#!/usr/bin/env bash
# The deep engine against the series engine with correction passes, on the
# deep examples, runs alternating. Prints, per view and engine, the medians
# of the reference orbit, the table, the pass and the whole process, the
# steps that bilinear approximation skipped, and the ratios series / deep of
# the pass and of the whole process.
#
#   bash bench/deep_vs_series.sh [ZELVANI] [RUNS]
#
# ZELVANI defaults to build/app/zelvani; RUNS to 5. No .npy is written.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANI="${1:-$ROOT/build/app/zelvani}"
RUNS="${2:-5}"
[[ -x "$ZELVANI" ]] || { echo "no zelvani at $ZELVANI" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Each view: a label, then the arguments of `zelvani render`.
VIEWS=(
  "1e-14 1024x768|minibrot-1e14"
  "1e-50 1024x768|minibrot-1e50"
  "1e-227 512x512|minibrot-1e227 --width 512 --height 512"
  "1e-227 512x512 maxIter 1.2M|minibrot-1e227 --width 512 --height 512 --max-iter 1200000"
)

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: prints "orbit table pass wall skipped total" from the summary line.
run() {
  local engine=$1
  shift
  local start end line
  start=$(date +%s.%N)
  line=$("$ZELVANI" render "$@" --engine "$engine" --no-npy -o "$WORK/b.png" 2>&1 | grep ' type ')
  end=$(date +%s.%N)
  local orbit table pass skipped total
  orbit=$(grep -oE 'orbits? [0-9.]+s' <<<"$line" | grep -oE '[0-9.]+' || echo 0)
  table=$(grep -oE 'table [0-9.]+s' <<<"$line" | grep -oE '[0-9.]+' || echo 0)
  # The deep pass, or the series' first pass plus its corrections.
  pass=$(grep -oE '(, pass|first pass|corrections) [0-9.]+s' <<<"$line" | grep -oE '[0-9.]+' |
    awk '{ s += $1 } END { print s }')
  skipped=$(grep -oE 'skipped [0-9]+ of [0-9]+' <<<"$line" | awk '{ print $2, $4 }' || true)
  echo "$orbit $table $pass $(echo "$end - $start" | bc -l) ${skipped:-- -}"
}

printf '%-28s %-7s %7s %7s %7s %7s %24s %11s %11s\n' view engine orbit table pass wall \
  'steps skipped' 'pass ratio' 'wall ratio'
for view in "${VIEWS[@]}"; do
  label=${view%%|*}
  read -r -a args <<<"${view#*|}"
  : >"$WORK/deep"
  : >"$WORK/series"
  for ((i = 0; i < RUNS; i++)); do
    run deep "${args[@]}" >>"$WORK/deep"
    run series "${args[@]}" >>"$WORK/series"
  done
  for engine in deep series; do
    col() { awk -v c="$1" '{ print $c }' "$WORK/$engine" | median; }
    orbit=$(col 1) table=$(col 2) pass=$(col 3) wall=$(col 4)
    skipped=$(awk 'NR == 1 { print $5 " of " $6 }' "$WORK/$engine")
    if [[ $engine == deep ]]; then
      deepPass=$pass deepWall=$wall
      printf '%-28s %-7s %7.2f %7.2f %7.2f %7.2f %24s\n' "$label" "$engine" "$orbit" "$table" "$pass" \
        "$wall" "$skipped"
    else
      printf '%-28s %-7s %7.2f %7s %7.2f %7.2f %24s %10.1fx %10.1fx\n' "" "$engine" "$orbit" - "$pass" \
        "$wall" - "$(echo "$pass / $deepPass" | bc -l)" "$(echo "$wall / $deepWall" | bc -l)"
    fi
  done
done
