#!/usr/bin/env bash
# Runs the Windows test of host links: makes a tree with links on the host,
# where the Windows program cannot make them (Wine 8 makes no links of its
# own), and runs that one case under the emulator with the tree's path.
# Usage: host_links.sh <emulator...> -- <unit_windows_os.exe>
set -euo pipefail
emulator=()
while [ "$1" != "--" ]; do
  emulator+=("$1")
  shift
done
shift
program="$1"
base="$(mktemp -d /tmp/orvo-host-links-XXXXXX)"
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/tree/folder" "$base/outside"
echo keep >"$base/outside/keep"
echo keep >"$base/outside-file"
echo 12345 >"$base/tree/file"
echo x >"$base/tree/folder/x"
ln -s ../outside "$base/tree/to-outside"
ln -s ../outside-file "$base/tree/to-file"
ln -s nowhere "$base/tree/dangling"
ln -s ../../outside "$base/tree/folder/nested-link"
# Wine shows the Linux root as drive Z:. The output goes to a file (a pipe
# could be held open by Wine's services) and must show the case passing, not
# skipped.
status=0
ORVO_TEST_LINK_TREE="Z:${base//\//\\}" "${emulator[@]}" "$program" \
  --gtest_filter='HostLinksWindows.*' </dev/null >"$base/output.txt" 2>&1 || status=$?
cat "$base/output.txt"
[ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test\.' "$base/output.txt"
