#!/usr/bin/env bash
# Runs a test program of this folder under Wine, in a Wine prefix private to the run:
#   run.sh <test.exe> [gtest arguments...]
set -euo pipefail
test_exe=$1
shift
# lib.sh wants the program under test; here that is the test program itself.
export TARN_EXE=$test_exe
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# Wine cannot make a junction (FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED), but it
# shows a Unix symbolic link as a reparse point: the link tests get a tree with one.
linked_tree=$WINEPREFIX/drive_c/linked_tree
mkdir -p "$linked_tree/outside" "$linked_tree/tree"
printf keep >"$linked_tree/outside/keep.rb"
printf own >"$linked_tree/tree/own.rb"
ln -s "$linked_tree/outside" "$linked_tree/tree/link"
export TARN_WINE_LINKED_TREE
TARN_WINE_LINKED_TREE=$(win_path "$linked_tree")

wine "$test_exe" "$@"
