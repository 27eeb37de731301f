#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get in a clean Debian 12 root made by
# debootstrap, and runs the sample dataset through the installed programs inside that root.
# Every run must succeed, and every table must be byte-identical to the one that the build
# tree's programs write from the same data. Then the README's example for the installed package
# runs there as it stands (the sample, a cohort and the Snakemake workflow), and must leave the
# installed workflow as it was. lintian must report no error on the package.
#
#   scripts/package-check.sh [BUILD_FOLDER]    (default: build, the folder of scripts/test.sh)
#
# debootstrap, chroot and mount need root: as another user the script uses sudo for them. The
# freshly bootstrapped root is kept as BUILD_FOLDER/package-check/bookworm-minbase.tar for a
# week and unpacked afresh for every run. It is bootstrapped from the Debian mirror that this
# machine's own apt configuration names (scripts/debian-mirror.sh), or from the one that
# SKELVANE_DEBIAN_MIRROR names.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build}
started=$SECONDS
say() { echo "package-check: $* ($((SECONDS - started)) s)"; }
if [ -n "${SKELVANE_DEBIAN_MIRROR:-}" ]; then
  mirror=$SKELVANE_DEBIAN_MIRROR
elif ! mirror=$(scripts/debian-mirror.sh bookworm 2>&1); then
  echo "package-check: no Debian mirror to bootstrap from: $mirror; set SKELVANE_DEBIAN_MIRROR" >&2
  exit 1
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# groff-base: the manual page checks of the test suite run only where groff is.
scripts/install-deps.sh debootstrap dpkg-dev groff-base lintian
scripts/build.sh "$folder"
(cd "$folder" && ctest --output-on-failure -R '^man\.') >/dev/null
say "built $folder; manual pages render without warnings"

rm -f "$folder"/skelvane_*.deb
(cd "$folder" && cpack -G DEB) >"$folder/package-check.cpack.log" 2>&1 ||
  { cat "$folder/package-check.cpack.log" >&2; exit 1; }
debs=("$folder"/skelvane_*.deb)
deb=${debs[0]}
deb_name=$(basename "$deb")
say "$deb_name: Depends: $(dpkg-deb -f "$deb" Depends)"
if ! lintian --fail-on error "$deb" >"$folder/package-check.lintian.log" 2>&1; then
  cat "$folder/package-check.lintian.log" >&2
  echo "package-check: lintian reports errors on $deb_name" >&2
  exit 1
fi
say "lintian: no error ($(grep -c '^W: ' "$folder/package-check.lintian.log") warnings)"

work=$(mktemp -d /tmp/skelvane-package-check.XXXXXX)
root=$work/root
cleanup() {
  if mountpoint -q "$root/proc" 2>/dev/null; then "${as_root[@]}" umount "$root/proc"; fi
  "${as_root[@]}" rm -rf --one-file-system "$work"
}
trap cleanup EXIT
in_root() { "${as_root[@]}" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }

cache=$folder/package-check/bookworm-minbase.tar
mkdir -p "$(dirname "$cache")" "$root"
find "$cache" -mtime +7 -delete 2>/dev/null || true
if [ -f "$cache" ]; then
  "${as_root[@]}" tar --numeric-owner -C "$root" -xf "$cache"
  say "unpacked the cached Debian 12 root"
else
  if ! "${as_root[@]}" debootstrap --variant=minbase bookworm "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    exit 1
  fi
  "${as_root[@]}" tar --numeric-owner -C "$root" -cf "$cache.partial" .
  "${as_root[@]}" mv "$cache.partial" "$cache"
  say "bootstrapped a Debian 12 root from $mirror"
fi

"${as_root[@]}" cp /etc/resolv.conf "$root/etc/resolv.conf"
"${as_root[@]}" cp "$deb" "$root/tmp/$deb_name"
"${as_root[@]}" mount -t proc proc "$root/proc"
in_root DEBIAN_FRONTEND=noninteractive apt-get update -qq
in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$deb_name" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
say "apt-get installed $deb_name: $(in_root dpkg-query -W -f='${Package} ${Version} ${Status}' skelvane)"

# The demo: the three subjects one by one through both programs, their streams kept, and then
# all three through the cohort program.
cat >"$work/demo.sh" <<'EOF'
set -eu
skelvane=$1 tractmerge=$2 cohort=$3
cd "$4"
for subject in subject01 subject02 subject03; do
  "$skelvane" look_up_table.txt skeleton.nii.gz atlas.nii.gz "${subject}_ROIout" \
    "${subject}_FA.nii.gz" >"$subject.skelvane.out" 2>"$subject.skelvane.err"
  "$tractmerge" "${subject}_ROIout.csv" "${subject}_combined.csv" \
    >"$subject.tractmerge.out" 2>"$subject.tractmerge.err"
done
if [ -n "$cohort" ]; then
  "$cohort" --lut look_up_table.txt --skeleton skeleton.nii.gz --atlas atlas.nii.gz \
    --out cohort --jobs 2 subject01_FA.nii.gz subject02_FA.nii.gz subject03_FA.nii.gz \
    2>cohort.err
  tail -n 1 cohort.err
fi
EOF

cohort_built=
[ -x "$folder/cohort/skelvane_cohort_exe" ] && cohort_built=$PWD/$folder/cohort/skelvane_cohort_exe
cohort_installed=
[ -n "$cohort_built" ] && cohort_installed=/usr/bin/skelvane_cohort_exe

"$folder/tools/make_sample_data" "$work/expected" >/dev/null
"${as_root[@]}" cp -r "$work/expected" "$root/tmp/sample"
FSLOUTPUTTYPE=NIFTI_GZ sh "$work/demo.sh" "$PWD/$folder/skelvane/skelvane_exe" \
  "$PWD/$folder/tractmerge/tractmerge_exe" "$cohort_built" "$work/expected" >/dev/null
"${as_root[@]}" cp "$work/demo.sh" "$root/tmp/demo.sh"
summary=$(in_root FSLOUTPUTTYPE=NIFTI_GZ sh /tmp/demo.sh /usr/bin/skelvane_exe \
  /usr/bin/tractmerge_exe "$cohort_installed" /tmp/sample)

# Every table and every stream of the single-subject runs; the cohort's progress lines hold
# rates, so only its summary is compared.
tables=(subject0{1,2,3}_ROIout.csv subject0{1,2,3}_combined.csv)
[ -n "$cohort_built" ] && tables+=(cohort/subject0{1,2,3}_FA_{ROIout,combined}.csv
  cohort/group_average.csv cohort/group_nvoxels.csv cohort/provenance.json)
for table in "${tables[@]}"; do
  [ -s "$work/expected/$table" ] || { echo "package-check: no $table from the build tree" >&2; exit 1; }
done
if ! diff -r --exclude=cohort.err --exclude=provenance.json "$work/expected" "$root/tmp/sample"; then
  echo "package-check: the installed programs wrote other files than the build tree's" >&2
  exit 1
fi
# The cohort's provenance records its times and the program's own path (the build tree's, then
# /usr/bin's); everything else in it must be the same.
provenance_without_times_and_program() {
  sed -e '/^  "started": /d' -e '/^  "finished": /d' \
    -e '5s#^    ".*skelvane_cohort_exe",$#    "skelvane_cohort_exe",#' "$1"
}
if [ -n "$cohort_built" ] &&
  ! diff <(provenance_without_times_and_program "$work/expected/cohort/provenance.json") \
    <(provenance_without_times_and_program "$root/tmp/sample/cohort/provenance.json"); then
  echo "package-check: the installed cohort program recorded another provenance" >&2
  exit 1
fi
if [ -n "$cohort_built" ] && [ "$summary" != "3 subjects succeeded, 0 failed" ]; then
  echo "package-check: the installed cohort program ended with '$summary'" >&2
  exit 1
fi
for file in /usr/share/man/man1/{skelvane_exe,tractmerge_exe}.1.gz \
  /usr/share/skelvane/look_up_table.txt; do
  in_root test -s "$file" || { echo "package-check: the package has no $file" >&2; exit 1; }
done
cmp "$root/usr/share/skelvane/look_up_table.txt" "$work/expected/look_up_table.txt"
say "the installed programs wrote the build tree's ${#tables[@]} tables and console lines"

# The README's example for the installed package, as it stands there.
readme_example=$(awk '/^With the Debian package installed/ { found = 1 }
  found && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' README.md)
if [ -z "$readme_example" ]; then
  echo "package-check: README.md has no example for the installed package" >&2
  exit 1
fi
if [ -z "$cohort_built" ]; then
  say "no skelvane_cohort_exe built: the README's example for the installed package is skipped"
  exit 0
fi
in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  $(dpkg-deb -f "$deb" Suggests | tr -d ,) >"$work/apt-suggests.log" 2>&1 ||
  { cat "$work/apt-suggests.log" >&2; exit 1; }
say "apt-get installed what the package suggests: $(dpkg-deb -f "$deb" Suggests)"
printf 'set -eu\n%s\n' "$readme_example" >"$work/readme.sh"
"${as_root[@]}" cp "$work/readme.sh" "$root/tmp/readme.sh"
"${as_root[@]}" mkdir -p "$root/tmp/readme"
installed_files() { in_root find /usr/share/skelvane -printf '%p %s %T@\n' | sort; }
before=$(installed_files)
grep -q '^/usr/share/skelvane/workflow/Snakefile ' <<<"$before" ||
  { echo "package-check: the package has no /usr/share/skelvane/workflow/Snakefile" >&2; exit 1; }
if ! in_root HOME=/tmp/readme sh -c 'cd /tmp/readme && sh /tmp/readme.sh' \
  >"$work/readme.log" 2>&1; then
  tail -n 40 "$work/readme.log" >&2
  echo "package-check: the README's example for the installed package failed" >&2
  exit 1
fi
if [ "$(installed_files)" != "$before" ]; then
  diff <(echo "$before") <(installed_files) >&2 || true
  echo "package-check: the workflow's run wrote into /usr/share/skelvane" >&2
  exit 1
fi
say "the README's example for the installed package ran; /usr/share/skelvane is unchanged"

# Its sample and cohort tables are the build tree's, and the workflow's group tables are the
# cohort run's.
readme=$root/tmp/readme/sample
mkdir "$work/readme"
"$folder/tools/make_sample_data" "$work/readme" --subjects 12 --outlier-subject 5
FSLOUTPUTTYPE=NIFTI_GZ "$cohort_built" --lut "$work/readme/look_up_table.txt" \
  --skeleton "$work/readme/skeleton.nii.gz" --atlas "$work/readme/atlas.nii.gz" \
  --out "$work/readme/cohort" "$work/readme"/subject*_FA.nii.gz 2>/dev/null
compared=0
for file in "$work/readme"/* "$work/readme"/cohort/*.csv; do
  [ -f "$file" ] || continue
  cmp "$file" "$readme/${file#"$work/readme/"}"
  compared=$((compared + 1))
done
for table in group_average.csv group_nvoxels.csv; do
  cmp "$readme/cohort/$table" "$readme/workflow/$table"
done
[ "$(head -c 8 "$readme/workflow/qc_tracts.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  { echo "package-check: the workflow's qc_tracts.png is not a PNG file" >&2; exit 1; }
[ "$(head -c 5 "$readme/workflow/qc_tracts.pdf")" = "%PDF-" ] ||
  { echo "package-check: the workflow's qc_tracts.pdf is not a PDF file" >&2; exit 1; }
subjects=$(tail -n +2 "$readme/workflow/qc_subjects.csv" | cut -d, -f1 | tr '\n' ' ')
expected_subjects=$(for n in $(seq -w 1 12); do printf 'subject%s_FA ' "$n"; done)
if [ "$subjects" != "$expected_subjects" ] ||
  ! grep -q '^subject05_FA,FA,[1-9]' "$readme/workflow/qc_subjects.csv"; then
  cat "$readme/workflow/qc_subjects.csv" >&2
  echo "package-check: qc_subjects.csv lists other subjects than the twelve, or subject05" \
    "unflagged" >&2
  exit 1
fi
say "its $compared sample files and cohort tables are the build tree's, the workflow's group" \
  "tables the cohort run's; its QC figure and tables are there"
