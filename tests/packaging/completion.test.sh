#!/usr/bin/env bash
# The bash completion of packaging/linux/tarn.bash-completion, sourced on its own (no
# bash-completion helpers): verbs, each verb's options, .tarn archives, --parts lists, and the
# SketchUp versions `tarn versions` reports, which must come to nothing, silently, when the
# program fails, prints nothing or prints something else.
set -euo pipefail
: "${TARN_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../../packaging/linux/tarn.bash-completion
source "$TARN_SOURCE_DIR/packaging/linux/tarn.bash-completion"
[ "$(complete -p tarn)" = "complete -F _tarn tarn" ] || { echo "not registered for tarn" >&2; exit 1; }

# Stand-ins for the program, by how `tarn versions` behaves.
stand_in() { # <kind> <script body>
  mkdir -p "$work/bin/$1"
  # shellcheck disable=SC2016 # the stand-in's own $1
  printf '#!/bin/sh\n[ "$1" = versions ] || exit 2\n%s\n' "$2" >"$work/bin/$1/tarn"
  chmod +x "$work/bin/$1/tarn"
}
stand_in good 'printf "2024\n2025\n"'
stand_in failing 'echo "tarn versions: something broke" >&2; exit 1'
stand_in silent 'echo "tarn versions: no SketchUp found" >&2'
stand_in noisy 'printf "2024\nSketchUp 2023 (damaged)\n\n"'

mkdir -p "$work/cwd/sub"
touch "$work/cwd/a.tarn" "$work/cwd/my archive.tarn" "$work/cwd/notes.txt" "$work/cwd/star*.tarn"
cd "$work/cwd"

failures=0
# complete_line <program> <command line; a trailing space means an empty word to complete>
# Leaves the candidates, sorted and joined by ';', in $got.
complete_line() {
  local program=$1 line=$2
  local -a words
  read -r -a words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  words[0]=$program
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  # As in an interactive shell that has `set -u`: the completion must not stop on it, nor print.
  (set -u; _tarn; printf '%s\n' "${COMPREPLY[@]}") >"$work/replies" 2>"$work/err" ||
    { echo "completing '$line' failed: $(cat "$work/err")" >&2; failures=$((failures + 1)); }
  [ ! -s "$work/err" ] || { echo "'$line' printed: $(cat "$work/err")" >&2; failures=$((failures + 1)); }
  got=$(sed '/^$/d' "$work/replies" | LC_ALL=C sort | paste -sd ';')
}

archives='a.tarn;my archive.tarn;star*.tarn;sub'
# program | command line | expected candidates (sorted, joined by ';')
cases=(
  "good|tarn |--demo;--help;--restore;--version;a.tarn;backup;extensions;info;invoke;migrate;my archive.tarn;preview;restore;schedule;serve;star*.tarn;sub;verify;versions"
  "good|tarn ve|verify;versions"
  "good|tarn --|--demo;--help;--restore;--version"
  "good|tarn --demo |--restore;a.tarn;backup;extensions;info;invoke;migrate;my archive.tarn;preview;restore;schedule;serve;star*.tarn;sub;verify;versions"
  "good|tarn --demo --|--restore"
  "good|tarn my|my archive.tarn"
  "good|tarn versions -|--help;--json"
  "good|tarn backup -|--description;--help;--json;--keep;--output;--parts;--store;--to-folder;--version;--yes;-o;-y"
  "good|tarn backup --version 2024 --to-folder |sub"
  "good|tarn backup --version 2024 --to-folder su|sub"
  "good|tarn backup --to-folder sub --keep |"
  "good|tarn backup --version |2024;2025"
  "good|tarn backup --version 2|2024;2025"
  "good|tarn backup --version 2024 -o |$archives"
  "good|tarn backup --version 2024 --output=m|--output=my archive.tarn"
  "good|tarn backup --description |"
  "good|tarn backup --parts |env;plugins;prefs;shortcuts"
  "good|tarn backup --parts plugins,|plugins,env;plugins,prefs;plugins,shortcuts"
  "good|tarn backup --parts prefs,plugins,|prefs,plugins,shortcuts"
  "good|tarn backup --parts plugins,env,s|plugins,env,shortcuts"
  "good|tarn backup --parts = |env;plugins;prefs;shortcuts"
  "good|tarn backup --parts=sh|--parts=shortcuts"
  "good|tarn info |$archives"
  "good|tarn ex|extensions"
  "good|tarn extensions |$archives"
  "good|tarn extensions -|--help;--json;--version"
  "good|tarn extensions --version |2024;2025"
  "good|tarn verify a|a.tarn"
  "good|tarn verify --|--help;--json"
  "good|tarn preview a.tarn --to |2024;2025"
  "good|tarn preview a.tarn --|--help;--json;--parts;--to"
  "good|tarn restore --|--help;--json;--kill-sketchup;--no-safety-backup;--parts;--safety-backup;--to;--yes"
  "good|tarn restore a.tarn --to = 2025|2025"
  "good|tarn restore a.tarn --to=|--to=2024;--to=2025"
  "good|tarn restore a.tarn --to 2025 --safety-backup |$archives"
  "good|tarn mi|migrate"
  "good|tarn sc|schedule"
  "good|tarn schedule |--help;--json;add;list;remove"
  "good|tarn schedule add -|--at;--daily;--help;--json;--keep;--parts;--to-folder;--version;--weekly"
  "good|tarn schedule add --version |2024;2025"
  "good|tarn schedule remove -|--help;--json;--version"
  "good|tarn schedule add --keep |"
  "good|tarn migrate -|--from;--help;--json;--kill-sketchup;--no-safety-backup;--parts;--safety-backup;--to;--yes;-y"
  "good|tarn migrate --from |2024;2025"
  "good|tarn migrate --from 2024 --to=|--to=2024;--to=2025"
  "good|tarn migrate --from 2024 --to 2025 --safety-backup |$archives"
  "good|tarn --restore |$archives"
  "good|tarn --restore a.tarn |2024;2025"
  "good|tarn serve --|--port;--restore"
  "good|tarn serve --port |"
  "good|tarn serve |$archives"
  "good|tarn invoke |"
  "failing|tarn backup --version |"
  "silent|tarn restore a.tarn --to |"
  "missing|tarn backup --version |"
  "noisy|tarn backup --version |2024"
)
for row in "${cases[@]}"; do
  IFS='|' read -r kind line expected <<<"$row"
  complete_line "$work/bin/$kind/tarn" "$line"
  if [ "$got" != "$expected" ]; then
    echo "$kind: '$line': expected [$expected], got [$got]" >&2
    failures=$((failures + 1))
  fi
done

# The real program's `tarn versions`, on a SketchUp tree of its own.
if [ -n "${TARN_BINARY:-}" ]; then
  export APPDATA=$work/Roaming LOCALAPPDATA=$work/Local
  complete_line "$TARN_BINARY" "tarn backup --version "
  [ -z "$got" ] || { echo "no SketchUp, yet versions: $got" >&2; failures=$((failures + 1)); }
  for v in 2024 2025; do
    mkdir -p "$APPDATA/SketchUp/SketchUp $v/SketchUp/Plugins" "$LOCALAPPDATA/SketchUp/SketchUp $v/SketchUp"
    printf '{}' >"$APPDATA/SketchUp/SketchUp $v/SketchUp/SharedPreferences.json"
    printf '{}' >"$LOCALAPPDATA/SketchUp/SketchUp $v/SketchUp/PrivatePreferences.json"
  done
  complete_line "$TARN_BINARY" "tarn restore a.tarn --to "
  [ "$got" = "2024;2025" ] || { echo "real versions: got [$got]" >&2; failures=$((failures + 1)); }
else
  echo "note: no program to ask (TARN_BINARY); only the stand-ins were asked"
fi

[ "$failures" = 0 ] || { echo "$failures completion failures" >&2; exit 1; }
echo "completion: ${#cases[@]} cases pass"
