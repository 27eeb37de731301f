#!/bin/sh
# Renders a manual page with every groff warning on, for the typesetter and for a terminal as
# man(1) shows it, and fails on any warning or error. Exits 77 (skipped) without groff.
set -u
page=$1
if ! command -v groff >/dev/null 2>&1; then
  echo "SKIPPED: groff is not installed (Debian package groff-base), so $page is not checked"
  exit 77
fi
status=0
for device in ps utf8; do
  messages=$(groff -ww -z -man -T"$device" "$page" 2>&1) || status=1
  if [ -n "$messages" ]; then
    printf '%s (-T%s):\n%s\n' "$page" "$device" "$messages"
    status=1
  fi
done
exit $status
