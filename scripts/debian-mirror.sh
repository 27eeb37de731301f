#!/usr/bin/env bash
# Prints the Debian mirror that this machine's own apt configuration names: the first URI of an
# enabled "deb" source for SUITE (default: bookworm) with the component main, looked for in
# APT_DIR/sources.list and then in APT_DIR/sources.list.d/*.list and *.sources (one-line and
# deb822 forms), the files in the order apt reads them. Fails with one line when there is none.
#
#   scripts/debian-mirror.sh [SUITE] [APT_DIR]    (default APT_DIR: /etc/apt)
set -euo pipefail
export LC_ALL=C
suite=${1:-bookworm}
apt_dir=${2:-/etc/apt}

# deb [options] URI suite component...
one_line_form() {
  awk -v suite="$suite" '
    { sub(/#.*/, "") }
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) {
        while (i <= NF && $i !~ /\]$/) i++
        i++
      }
      if ($(i + 1) != suite) next
      for (k = i + 2; k <= NF; k++) if ($k == "main") { print $i; exit }
    }' "$1"
}

# Paragraphs of "Field: value" lines, a value going on in lines that start with a blank; field
# names in any case.
deb822_form() {
  awk -v suite="$suite" '
    function has(list, word) { return index(" " list " ", " " word " ") > 0 }
    function paragraph_end() {
      for (f in value) {
        gsub(/[ \t]+/, " ", value[f])
        sub(/^ /, "", value[f])
        sub(/ $/, "", value[f])
      }
      if (has(value["types"], "deb") && has(value["suites"], suite) &&
          has(value["components"], "main") &&
          tolower(value["enabled"]) !~ /^(no|false|off|without|disable)$/ &&
          split(value["uris"], uris, " ") > 0) {
        print uris[1]
        found = 1
        exit
      }
      split("", value)
      field = ""
    }
    /^#/ { next }
    /^[ \t]*$/ { paragraph_end(); next }
    /^[ \t]/ { if (field != "") value[field] = value[field] " " $0; next }
    {
      field = tolower(substr($0, 1, index($0, ":") - 1))
      value[field] = substr($0, index($0, ":") + 1)
    }
    END { if (!found) paragraph_end() }' "$1"
}

mirror=
for file in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*; do
  [ -f "$file" ] || continue
  case $file in
  *.sources) mirror=$(deb822_form "$file") ;;
  */sources.list | *.list) mirror=$(one_line_form "$file") ;;
  esac
  [ -z "$mirror" ] || break
done
if [ -z "$mirror" ]; then
  echo "debian-mirror: no enabled 'deb' source for $suite main in $apt_dir/sources.list or" \
    "$apt_dir/sources.list.d/" >&2
  exit 1
fi
echo "$mirror"
