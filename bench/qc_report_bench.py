"""Benchmark of the workflow's QC report at 2,000 subjects: its size and the time Chromium takes
to draw it.

  bench/qc_report_bench.sh [SUBJECTS]   (default 2000)

A study of SUBJECTS subjects (half as many IDs, two sessions each, two sites, the second 4 %
higher) in four metrics (FA, MD, AD, RD) over the sample data's tracts, its group tables in the
layout that leads with session, site and a covariate. Every 50th subject lost a third of its
skeleton and five tracts, every 67th is 30 % high, every 41st is at half its value in one
tract. Each flagged subject's image is one of four 1 mm sample images (182 x 218 x 182) as the
program's record names it. The QC rule runs per metric, then the report; Chromium opens the
report ROUNDS times (3) and the median time from navigation to the first frame after the load
event is its render time. Prints the figures and exits 1 when the report is 20 MB or more, when
Chromium takes 5 s or more, when an unflagged subject has slices, or when the page shows a
console error or asks for anything outside its file.
"""

import json
import os
import random
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
sys.path.insert(0, os.path.join(REPO, "tests", "workflow"))

import qc  # noqa: E402
import qc_report  # noqa: E402
from browser import Chromium  # noqa: E402
from qc_flags import Thresholds  # noqa: E402

METRICS = {"FA": 1.0, "MD": 0.0017, "AD": 0.0026, "RD": 0.0012}
ROUNDS = 3
SIZE_LIMIT_MB, RENDER_LIMIT_S = 20.0, 5.0


def sample(build, folder):
    """The tracts of one sample cohort run over four 1 mm subjects, each tract's average and
    voxel count in the first subject, and the four images."""
    data = os.path.join(folder, "data")
    if not os.path.exists(os.path.join(data, "subject04_FA.nii.gz")):
        subprocess.run([os.path.join(build, "tools", "make_sample_data"), data, "--subjects",
                        "4", "--size", "182", "218", "182", "--skeleton-voxels", "100000"],
                       check=True, stdout=subprocess.DEVNULL)
    images = [os.path.join(data, f"subject{n:02d}_FA.nii.gz") for n in range(1, 5)]
    run = os.path.join(folder, "run")
    if not os.path.exists(os.path.join(run, "group_average.csv")):
        subprocess.run([os.path.join(build, "cohort", "skelvane_cohort_exe"), "--lut",
                        os.path.join(data, "look_up_table.txt"), "--skeleton",
                        os.path.join(data, "skeleton.nii.gz"), "--atlas",
                        os.path.join(data, "atlas.nii.gz"), "--out", run, images[0]],
                       check=True, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, FSLOUTPUTTYPE="NIFTI_GZ"))
    rows = []
    for name in ("group_average.csv", "group_nvoxels.csv"):
        with open(os.path.join(run, name)) as handle:
            header, first = handle.read().splitlines()[:2]
        rows.append(dict(zip(header.split(",")[1:], first.split(",")[1:])))
    tracts = list(rows[0])
    return tracts, {t: float(rows[0][t]) for t in tracts}, \
        {t: int(rows[1][t]) for t in tracts}, images, os.path.join(data, "skeleton.nii.gz")


def study(folder, count, tracts, averages, voxels):
    """Writes each metric's group tables and the long table's header; returns the subjects as
    (ID, session, site) and the metric folders."""
    rng = random.Random(25)
    subjects = [(f"sub-{k // 2:04d}", str(k % 2 + 1), "B" if k // 2 % 3 == 0 else "A")
                for k in range(count)]
    lost = set(rng.sample([t for t in tracts if t != "AverageFA"], 5))
    effects = [rng.gauss(0, 0.03) for _ in subjects]
    folders = {}
    for metric, scale in METRICS.items():
        out = os.path.join(folder, "study", metric)
        os.makedirs(out, exist_ok=True)
        head = "subjectID,session,site,age," + ",".join(tracts) + "\n"
        average_lines, voxel_lines = [head], [head]
        for k, (identifier, session, site) in enumerate(subjects):
            factor = 1 + effects[k] + (0.04 if site == "B" else 0.0)
            if k % 67 == 5:
                factor *= 1.3
            low = k % 50 == 7
            outlier = tracts[(k * 7) % len(tracts)] if k % 41 == 3 else None
            cells, counts = [], []
            for tract in tracts:
                empty = low and tract in lost
                value = averages[tract] * scale * factor * (1 + rng.gauss(0, 0.01))
                if tract == outlier:
                    value *= 0.5
                count_ = round(voxels[tract] * (0.66 if low else 1) * (1 + rng.gauss(0, 0.005)))
                cells.append("-nan" if empty else f"{value:.6g}")
                counts.append("0" if empty else str(count_))
            lead = f"{identifier},{session},{site},{20 + k % 50},"
            average_lines.append(lead + ",".join(cells) + "\n")
            voxel_lines.append(lead + ",".join(counts) + "\n")
        for name, lines in (("group_average.csv", average_lines),
                            ("group_nvoxels.csv", voxel_lines)):
            with open(os.path.join(out, name), "w") as handle:
                handle.writelines(lines)
        folders[metric] = out
    with open(os.path.join(folder, "study", "group_long.csv"), "w") as handle:
        handle.write("subjectID,session,site,age,metric,tract,average,nvoxels\n")
    with open(os.path.join(folder, "study", "failed_subjects.csv"), "w") as handle:
        handle.write("subjectID,image,reason\n")
    return subjects, folders


def main():
    build = os.path.join(REPO, os.environ.get("BUILD_DIR", "build"))
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    folder = os.path.join(REPO, "bench", "out", "qc")
    tracts, averages, voxels, images, skeleton = sample(build, folder)
    subjects, folders = study(folder, count, tracts, averages, voxels)
    root = os.path.join(folder, "study")
    record = {"subjects": [
        {"id": identifier, "session": session, "status": "succeeded",
         "images": {metric: images[k % len(images)] for metric in METRICS}}
        for k, (identifier, session, _) in enumerate(subjects)]}
    provenance = os.path.join(root, "provenance.json")
    with open(provenance, "w") as handle:
        json.dump(record, handle)

    long_path = os.path.join(root, "group_long.csv")
    started = time.monotonic()
    metrics = []
    for metric, out in folders.items():
        paths = tuple(os.path.join(out, name) for name in
                      ("group_average.csv", "group_nvoxels.csv", "qc_subjects.csv",
                       "qc_tracts.png"))
        qc.report(paths[0], paths[1], metric, "QC benchmark", Thresholds(),
                  [paths[3]], os.path.join(out, "qc_outliers.csv"), paths[2], long_path)
        metrics.append((metric, paths))
    qc_seconds = time.monotonic() - started
    report = os.path.join(root, "qc", "index.html")
    started = time.monotonic()
    lines = qc_report.build("QC benchmark", metrics, long_path,
                            os.path.join(root, "failed_subjects.csv"), [provenance], skeleton,
                            Thresholds(), report)
    report_seconds = time.monotonic() - started
    flagged = len(lines) - 1
    size_mb = os.path.getsize(report) / 1e6

    count_slices = ("JSON.stringify([document.querySelectorAll('section.subject').length, "
                    "document.querySelectorAll(\"img[alt^='slices']\").length, "
                    "document.querySelectorAll('img').length])")
    renders, faults = [], []
    with Chromium() as browser:
        for _ in range(ROUNDS):
            page = browser.open(report, count_slices, settle=0.2)
            renders.append(page.render_seconds)
            faults += page.errors + page.outside_requests()
    sections, slices, pictures = json.loads(page.values)
    render = statistics.median(renders)
    print(f"qc report bench: {count} subjects x {len(METRICS)} metrics, {len(tracts)} tracts; "
          f"{flagged} flagged, {sections} sections, {slices} with slices, {pictures} pictures")
    print(f"  qc rule (all metrics): {qc_seconds:.1f} s; report: {report_seconds:.1f} s")
    print(f"  report size: {size_mb:.2f} MB (limit {SIZE_LIMIT_MB:g} MB)")
    print(f"  Chromium render: median {render:.2f} s of {ROUNDS} "
          f"({', '.join(f'{r:.2f}' for r in renders)}; limit {RENDER_LIMIT_S:g} s)")
    bad = []
    if size_mb >= SIZE_LIMIT_MB:
        bad.append("the report is too large")
    if render >= RENDER_LIMIT_S:
        bad.append("Chromium takes too long")
    if sections != flagged or slices > flagged:
        bad.append("subjects that are not flagged have sections or slices")
    if faults:
        bad.append(f"the page shows errors or outside requests: {faults[:5]}")
    for problem in bad:
        print(f"qc report bench: {problem}", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
