#!/bin/sh
# The long options that a program's --help lists and those that its manual page describes
# must be the same set.
set -eu
program=$1
page=$2
help_options=$("$program" --help | grep -o -e '--[a-z][a-z-]*' | sort -u)
page_options=$(grep -o -e '\\-\\-[a-z][a-z\\-]*' "$page" | sed 's/\\//g' | sort -u)
if [ -z "$help_options" ]; then
  echo "$program --help lists no option"
  exit 1
fi
if [ "$help_options" != "$page_options" ]; then
  echo "options of $program --help and of $page differ:"
  printf '%s\n' "$help_options" >help_options.txt
  printf '%s\n' "$page_options" >page_options.txt
  diff help_options.txt page_options.txt || true
  rm -f help_options.txt page_options.txt
  exit 1
fi
echo "$page describes the options of --help: $(echo $help_options)"
