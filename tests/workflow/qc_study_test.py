"""End-to-end test of the workflow's QC on a study with planted faults, and of its HTML report
in headless Chromium.

  python3 tests/workflow/qc_study_test.py BUILD_DIR [SCREENSHOT.png]

Makes twelve subjects and plants four faults with nibabel: subject04 loses its values in five
whole regions of the atlas that hold more than a tenth of the skeleton (low coverage, empty
tracts), subject07 has every value 40 % higher (a global shift: the sample cohort's spread is
wide), subject09 half its value in one region alone (a tract outlier), subject11 is cut short
(a damaged image the program fails). After the workflow: qc_subjects.csv flags each of them
with its reasons and no other subject, the failed one with the program's reason as its
provenance.json records it; each is named once on the console; qc/index.html names no outside
address and opens in Chromium without a console error or a request outside the file, has one
section per flagged subject with its profile and, for each image that can be read, its slices,
and its summary sorts on a click. The checks themselves are shown to fail on planted pages: a
fetch to an outside address, a console error, an uncaught exception, an image beside the file,
a report without one of its sections. The report is made again with one flagged subject's
image gone: it still comes out and says so, and no table of the program changes. The
screenshot (the whole page) is written to SCREENSHOT.png when given, for a person to look at.
"""

import csv
import glob
import json
import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True

import nibabel  # noqa: E402
import numpy  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))
from browser import Chromium  # noqa: E402
import qc_report  # noqa: E402
from qc_flags import Thresholds  # noqa: E402
from harness import PNG_SIGNATURE, Abort, check, clean_up, read_bytes, run, summary  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
LOW_COVERAGE, SHIFTED, TRACT_OUTLIER, DAMAGED = (
    "subject04_FA", "subject07_FA", "subject09_FA", "subject11_FA")
# Atlas regions, each a tract of the tables, that subject04 loses whole: more than a tenth of
# the skeleton. The tracts that combine them with their other side keep that side.
LOST_TRACTS = ("FX/ST-L", "UNC-R", "CGC-R", "PLIC-R", "RLIC-R")
OUTLIER_TRACT = "CST-R"

# The summary table's subjects after a click on its "lowest coverage" column, then another.
SORTED = """JSON.stringify([1, 2].map(() => {
  Array.from(document.querySelectorAll("#flagged th")).find(
    th => th.textContent === "lowest coverage").click();
  return Array.from(document.querySelectorAll("#flagged tbody tr")).map(
    row => row.cells[0].textContent);
}))"""

# What the page tells of itself: each flagged subject's section and whether it has slices.
SECTIONS = """JSON.stringify(Array.from(document.querySelectorAll("section.subject")).map(
  s => [s.getAttribute("data-subject"), s.querySelectorAll("img[alt^='slices']").length,
        s.querySelectorAll("svg.profile").length]))"""


def volume(path):
    image = nibabel.load(path)
    return image, numpy.asanyarray(image.dataobj).astype(numpy.float32)


def save(image, data, path):
    nibabel.save(nibabel.Nifti1Image(data, image.affine, image.header), path)


def label_values(work, names):
    """The atlas values of the look-up table's labels `names`."""
    found = {}
    with open(os.path.join(work, "data", "look_up_table.txt")) as handle:
        for line in handle:
            fields = line.rstrip("\n").split("\t")
            found[fields[1]] = int(fields[0])
    return [found[name] for name in names]


def plant(work):
    """Plants the four faults; returns the skeleton's voxels and how many subject04 lost."""
    data = os.path.join(work, "data")
    _, atlas = volume(os.path.join(data, "atlas.nii.gz"))
    _, skeleton = volume(os.path.join(data, "skeleton.nii.gz"))
    lost = numpy.isin(atlas, label_values(work, LOST_TRACTS))
    path = os.path.join(data, LOW_COVERAGE + ".nii.gz")
    image, fa = volume(path)
    fa[lost] = 0.0
    save(image, fa, path)

    path = os.path.join(data, SHIFTED + ".nii.gz")
    image, fa = volume(path)
    save(image, fa * 1.4, path)

    path = os.path.join(data, TRACT_OUTLIER + ".nii.gz")
    image, fa = volume(path)
    fa[atlas == label_values(work, [OUTLIER_TRACT])[0]] *= 0.5
    save(image, fa, path)

    path = os.path.join(data, DAMAGED + ".nii.gz")
    whole = read_bytes(path)
    with open(path, "wb") as handle:
        handle.write(whole[:len(whole) // 3])
    return int((skeleton > 0).sum()), int((lost & (skeleton > 0)).sum())


def read_rows(path):
    with open(path, newline="", encoding="latin-1") as handle:
        return list(csv.DictReader(handle))


def check_planted(work, lost_share):
    rows = read_rows(os.path.join(work, "out", "qc_subjects.csv"))
    flags = {row["subjectID"]: row["flags"] for row in rows}
    expected = {f"subject{n:02d}_FA": "" for n in range(1, 13)}
    expected.update({LOW_COVERAGE: "low coverage;empty tracts", SHIFTED: "global shift",
                     TRACT_OUTLIER: "tract outliers", DAMAGED: "failed"})
    check("qc_subjects.csv flags each planted subject with its reasons, and no other subject",
          flags == expected, f"{flags}")
    check("qc_subjects.csv: the failed subject is the last row, after the group table's",
          [row["subjectID"] for row in rows][-1] == DAMAGED)
    by_id = {row["subjectID"]: row for row in rows}
    low = by_id[LOW_COVERAGE]
    check(f"{LOW_COVERAGE}: coverage {low['coverage']} with {lost_share:.3f} of the skeleton "
          f"lost, its {len(LOST_TRACTS)} lost tracts empty",
          abs(float(low["coverage"]) - (1 - lost_share)) < 0.04 and
          low["empty_tracts"] == str(len(LOST_TRACTS)), str(low))
    check("the other subjects have no empty tract and a coverage near 1",
          all(row["empty_tracts"] == "0" and 0.95 < float(row["coverage"]) < 1.05
              for row in rows if row["subjectID"] not in (LOW_COVERAGE, DAMAGED)), str(rows))
    with open(os.path.join(work, "out", "chunks", "chunk002", "provenance.json"),
              encoding="utf-8") as handle:
        record = {s["id"]: s for s in json.load(handle)["subjects"]}
    failed = read_rows(os.path.join(work, "out", "failed_subjects.csv"))
    check(f"{DAMAGED}: its reason is the program's, as provenance.json and "
          "failed_subjects.csv have it",
          by_id[DAMAGED]["reason"] == record[DAMAGED]["reason"] == failed[0]["reason"] != "",
          f"{by_id[DAMAGED]}\n{record[DAMAGED]}")
    shifted = by_id[SHIFTED]
    check(f"{SHIFTED}: farthest robust z above the outlier threshold, upwards",
          float(shifted["largest_robust_z"]) > 3.5, str(shifted))
    return expected


def main():
    build = os.path.abspath(sys.argv[1])
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="skelvane-qc-study-")
    try:
        run([os.path.join(build, "tools", "make_sample_data"), "data", "--subjects", "12",
             "--size", "30", "34", "28"], work)
        skeleton_voxels, lost_voxels = plant(work)
        settings = {"lut": "data/look_up_table.txt", "skeleton": "data/skeleton.nii.gz",
                    "atlas": "data/atlas.nii.gz", "subjects_glob": '"data/subject*_FA.nii.gz"',
                    "out": "out", "chunk_size": 5, "jobs_per_chunk": 1,
                    "program": os.path.join(build, "cohort", "skelvane_cohort_exe")}
        with open(os.path.join(work, "cohort.yaml"), "w") as handle:
            handle.write("".join(f"{key}: {value}\n" for key, value in settings.items()))
        result, _ = run(["snakemake", "-s", SNAKEFILE, "--configfile", "cohort.yaml",
                         "--cores", "2"], work)
        expected = check_planted(work, lost_voxels / skeleton_voxels)
        console = [line for line in result.stdout.splitlines() if line.startswith("QC: ")]
        flagged = {s: f for s, f in expected.items() if f}
        check("the console names each flagged subject once with its reasons, then the count",
              len(console) == len(flagged) + 1 and
              all(sum(line.startswith(f"QC: {s}: FA: {f.replace(';', ', ')}")
                      for line in console) == 1 for s, f in flagged.items()) and
              console[-1].startswith(f"QC: {len(flagged)} subjects flagged; see "),
              "\n".join(console))
        report = os.path.join(work, "out", "qc", "index.html")
        page_text = read_bytes(report).decode("utf-8")
        check("qc/index.html names no outside address, script or font",
              "http:" not in page_text and "https:" not in page_text and
              "@import" not in page_text and "<link" not in page_text)
        check_pages(work, report, flagged, screenshot)
        planned, _ = run(["snakemake", "-s", SNAKEFILE, "--configfile", "cohort.yaml", "-n",
                          "--config", "qc_min_coverage=0.5"], work)
        rules = sorted(re.findall(r"^(?:local)?rule (\w+):$", planned.stdout, re.M))
        check("a changed QC setting reruns the QC and its report, nothing else",
              rules == ["all", "qc", "qc_report"], str(rules))
        check_missing_image(work)
    except Abort as error:
        check("the QC study test ran to its end", False, str(error))
    clean_up(work)
    return summary("qc_study_test")


def check_pages(work, report, flagged, screenshot):
    planted = {
        "fetch": '<script>fetch("http://192.0.2.1/qc.json").catch(function () {});</script>',
        "console": '<script>console.error("planted");</script>',
        "throws": '<script>null.planted();</script>',
        "beside": '<img src="beside.png" alt="a file beside the page">',
    }
    for name, body in planted.items():
        with open(os.path.join(work, name + ".html"), "w") as handle:
            handle.write(f"<!DOCTYPE html><html><body><p>{name}</p>{body}</body></html>\n")
    cut = os.path.join(work, "cut.html")
    text = read_bytes(report).decode("utf-8")
    start = text.index('<section class="subject" id="subject-1"')
    with open(cut, "w", encoding="utf-8") as handle:
        handle.write(text[:start] + text[text.index("</section>", start) + 10:])
    with Chromium() as browser:
        page = browser.open(report, SECTIONS, full_page=True)
        if screenshot:
            with open(screenshot, "wb") as handle:
                handle.write(page.screenshot)
        check(f"Chromium draws the report ({page.render_seconds:.2f} s) without a console "
              "error", page.errors == [], str(page.errors))
        check("the report asks for nothing outside its file",
              page.outside_requests() == [], str(page.outside_requests()))
        sections = {name: (slices, profiles) for name, slices, profiles in
                    json.loads(page.values)}
        check("the report has one section per flagged subject, each with its profile and, "
              "but the damaged one, its slices",
              sections == {s: (0 if s == DAMAGED else 1, 1) for s in flagged}, str(sections))
        check("the screenshot is a PNG", page.screenshot[:8] == PNG_SIGNATURE)
        sorted_page = browser.open(report, SORTED)
        check("a click on the summary's coverage column sorts it up (the failed subject, "
              "without one, first), a second click down",
              json.loads(sorted_page.values) ==
              [[DAMAGED, LOW_COVERAGE, SHIFTED, TRACT_OUTLIER],
               [TRACT_OUTLIER, SHIFTED, LOW_COVERAGE, DAMAGED]] and not sorted_page.errors,
              f"{sorted_page.values} {sorted_page.errors}")
        fetch = browser.open(os.path.join(work, "fetch.html"))
        check("the check fails a page that fetches from an outside address",
              fetch.outside_requests() == ["http://192.0.2.1/qc.json"],
              str(fetch.outside_requests()))
        console = browser.open(os.path.join(work, "console.html"))
        check("the check fails a page with a console error",
              "console: planted" in console.errors, str(console.errors))
        throws = browser.open(os.path.join(work, "throws.html"))
        check("the check fails a page whose script throws",
              any(e.startswith("exception: TypeError") for e in throws.errors),
              str(throws.errors))
        beside = browser.open(os.path.join(work, "beside.html"))
        check("the check fails a page that loads a file beside it",
              [url.rsplit("/", 1)[-1] for url in beside.outside_requests()] == ["beside.png"],
              str(beside.outside_requests()))
        missing = browser.open(cut, SECTIONS)
        names = {name for name, _, _ in json.loads(missing.values)}
        check("the check fails a report without one flagged subject's section",
              len(names) == len(flagged) - 1 and names < set(flagged), str(names))


def check_missing_image(work):
    """The report of the workflow's tables made again with the shifted subject's image gone,
    as the rule makes it."""
    out = os.path.join(work, "out")
    before = {name: read_bytes(os.path.join(out, name))
              for name in ("group_average.csv", "group_nvoxels.csv", "qc_subjects.csv",
                           "failed_subjects.csv")}
    os.remove(os.path.join(work, "data", SHIFTED + ".nii.gz"))
    again = os.path.join(out, "qc", "again.html")
    tables = tuple(os.path.join(out, name) for name in
                   ("group_average.csv", "group_nvoxels.csv", "qc_subjects.csv",
                    "qc_tracts.png"))
    here = os.getcwd()
    os.chdir(work)
    try:
        qc_report.build("out", [("FA", tables)], None, os.path.join(out, "failed_subjects.csv"),
                        sorted(glob.glob("out/chunks/*/provenance.json")),
                        "data/skeleton.nii.gz", Thresholds(), again)
    finally:
        os.chdir(here)
    text = read_bytes(again).decode("utf-8")
    section = text[text.index(f'data-subject="{SHIFTED}"'):]
    section = section[:section.index("</section>")]
    check("an image gone at report time: the report still comes out, its summary and the "
          "subject's section say so",
          "the images of 2 flagged subjects could not be shown" in text and
          "cannot read image" in section and "img alt=\"slices" not in section,
          section[-600:])
    check("nothing of the QC changes a table of the program",
          all(read_bytes(os.path.join(work, "out", name)) == data
              for name, data in before.items()))


if __name__ == "__main__":
    sys.exit(main())
