#!/usr/bin/env bash
# scripts/debian-mirror.sh on apt configurations laid out in a temporary folder, one case each:
# which URI it prints, or that it fails with its one line.
#
#   debian_mirror_test.sh SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/skelvane-debian-mirror.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED: runs the script on $work/NAME; EXPECTED is the URI, or "fails".
check() {
  local name=$1 expected=$2 out err status
  out=$("$script" bookworm "$work/$name" 2>"$work/$name.err")
  status=$?
  err=$(cat "$work/$name.err")
  if [ "$expected" = fails ]; then
    local line="debian-mirror: no enabled 'deb' source for bookworm main in $work/$name/sources.list or $work/$name/sources.list.d/"
    [ "$status" -eq 1 ] && [ -z "$out" ] && [ "$err" = "$line" ] && return
  else
    [ "$status" -eq 0 ] && [ "$out" = "$expected" ] && [ -z "$err" ] && return
  fi
  echo "FAILED $name: status $status, out '$out', err '$err'; expected $expected"
  failures=$((failures + 1))
}

# put NAME FILE: writes standard input to $work/NAME/FILE.
put() {
  mkdir -p "$(dirname "$work/$1/$2")"
  cat >"$work/$1/$2"
}

# deb822: the security archive and another distribution come first and are passed over.
put deb822 sources.list.d/debian.sources <<'END'
Types: deb
# a comment inside a paragraph
URIs: file:///srv/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: file:///srv/other
Suites: nodistro
Components: main

Types: deb deb-src
URIs: file:///srv/debian
Suites: bookworm bookworm-updates
Components: main contrib
END
check deb822 file:///srv/debian

# A paragraph that is switched off is passed over; field names in any case, blanks and tabs
# between values, and values going on in the next lines.
put deb822_disabled sources.list.d/debian.sources <<'END'
Types: deb
URIs: file:///srv/off
Suites: bookworm
Components: main
Enabled: no

types:	deb
uris:
 file:///srv/first
 file:///srv/second
SUITES:  bookworm
Components:	contrib
  main
END
check deb822_disabled file:///srv/first

# deb-src and the wrong component are not enough.
put deb822_nothing sources.list.d/debian.sources <<'END'
Types: deb-src
URIs: file:///srv/sources
Suites: bookworm
Components: main

Types: deb
URIs: file:///srv/contrib
Suites: bookworm
Components: contrib non-free
END
check deb822_nothing fails

# The one-line form, with options in brackets, comments and deb-src lines.
put one_line sources.list <<'END'
# deb file:///srv/commented bookworm main
deb-src file:///srv/sources bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] file:///srv/debian-security bookworm-security main
deb [ arch=amd64 ] file:///srv/debian bookworm main contrib # the archive
END
check one_line file:///srv/debian

# sources.list is read before sources.list.d, whose files are read in name order; files of
# other extensions are not apt's.
put order sources.list <<'END'
deb file:///srv/updates-only bookworm-updates main
END
put order sources.list.d/b.list <<'END'
deb file:///srv/b bookworm main
END
put order sources.list.d/a.sources <<'END'
Types: deb
URIs: file:///srv/a
Suites: bookworm
Components: main
END
put order sources.list.d/0.list.disabled <<'END'
deb file:///srv/disabled bookworm main
END
check order file:///srv/a

put sources_list_first sources.list <<'END'
deb file:///srv/list bookworm main
END
put sources_list_first sources.list.d/a.sources <<'END'
Types: deb
URIs: file:///srv/a
Suites: bookworm
Components: main
END
check sources_list_first file:///srv/list

mkdir -p "$work/empty"
check empty fails

if [ "$failures" -ne 0 ]; then
  echo "$failures cases failed"
  exit 1
fi
echo "every case passed"
