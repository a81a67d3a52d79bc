#!/bin/sh
# Where a few options' facts are written, in two trees side by side (an
# earlier checkout and this one): a default, a range, the lists of names,
# the help lines. Outside workflow/options/, the table itself.
#   bench/option_places.sh OLD_TREE [NEW_TREE]
old=${1:?usage: bench/option_places.sh OLD_TREE [NEW_TREE]}
new=${2:-$(dirname "$0")/..}
count() {  # tree, pattern: code lines outside the table and the tests
  (cd "$1" && grep -rIn --include=*.cpp --include=*.h --include=*.py -e "$2" \
     cli workflow python/vek python/src octave/mex 2>/dev/null |
   grep -v '^workflow/options/' | grep -v chart_layout | wc -l)
}
row() {
  printf '%-44s %6s %6s\n' "$1" "$(count "$old" "$2")" "$(count "$new" "$2")"
}
printf '%-44s %6s %6s\n' "written in" "old" "new"
row "probe size default 0.02" '0\.02\b'
row "count range 1000000" '[ ,(\[]1000000\b'
row "contamination range (0, 0.5]" 'share <= 0.5\|<= 0.5)'
row "target band parsed" 'band\[0\]\.empty\|target_band must be\|LOW,HIGH'
row "per-command option lists (cli)" 'valueOptions = {\|Arguments args(argc, argv,$'
row "option help lines (cli)" '^    "  \(-[a-z], \)\?--[a-z]'
printf '%-44s %6s %6s\n' "cli/ lines" "$(cat "$old"/cli/*.cpp "$old"/cli/*.h | wc -l)" \
  "$(cat "$new"/cli/*.cpp "$new"/cli/*.h | wc -l)"
