"""End-to-end test of workflow/Snakefile on a small sample cohort.

  python3 tests/workflow/workflow_test.py BUILD_DIR

Makes nine subjects (subject03 at six tenths of its FA), runs the workflow on the first eight in
two chunks on two cores and checks: the gathered group tables are byte-identical to one
skelvane_cohort_exe run, the planted outlier and only it is in qc_outliers.csv, qc_subjects.csv
lists every subject with the number of tracts flagged and the farthest robust z, the figure is a
PNG that reads back and a PDF beside it. Then a ninth subject: the dry run lists only the
changed chunk, the gather and the QC; after the run the tables again equal one cohort run, and
nothing is left to do. The SLURM profile through stand-in sbatch and sacct commands. Then a
damaged subject: its chunk still succeeds, it is listed as failed, and the tables equal one
cohort run's (which fails it too); with stop_on_failed_subject the run fails, and with
stop_on_failed_subject=false on the command line it does not. Then a four-metric
study from a subject table in two sites' BIDS-like trees: every metric's tables and
group_long.csv equal one cohort run over the table, each metric's QC flags the subject whose
image of that metric is the outlier, appended rows rerun only the last chunk and the new one, a
subject with one damaged metric image fails as a whole; the list's ID rules (bids, folder) give
one cohort run's tables too, and bad tables, collisions and settings stop the workflow before
any job with the program's own words. A chunk folder or the results folder planted as a link to
another study, and a chunks folder that another user (made with useradd, when the test runs as
root) made in a shared folder with such a link in it, fail the run before any job, naming the
folder, and leave the other study's files as they were. The workflow runs from a copy without
Python caches, and none may be there after all of it.
"""

import csv
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

# The shared helper is imported from the source tree, which must stay free of caches.
sys.dont_write_bytecode = True

from harness import (PNG_SIGNATURE, Abort, check, clean_up, read_bytes, run,  # noqa: E402
                     same_tables, summary)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
PROFILE = os.path.join(REPO, "workflow", "profiles", "slurm")
OUTLIER = "subject03_FA"


def planned_jobs(dry_run_output):
    """(rule, chunk) of every job a dry run lists; chunk is None for rules without one."""
    jobs, current = [], None
    for line in dry_run_output.splitlines():
        rule = re.match(r"^(?:local)?rule (\w+):$", line)
        if rule:
            current = [rule.group(1), None]
            jobs.append(current)
            continue
        wildcards = re.match(r"^\s+wildcards: chunk=(\d+)$", line)
        if wildcards and current:
            current[1] = wildcards.group(1)
    return sorted(tuple(job) for job in jobs)


def robust_summary(averages):
    """Each subject's robust z farthest from 0 over the tracts, as qc_subjects.csv writes it,
    worked out here from the group table with the median and the scaled MAD (the cohort's
    tracts have no MAD of 0)."""
    farthest = {subject: None for subject in averages}
    tracts = [label for label in next(iter(averages.values())) if label != "subjectID"]
    for tract in tracts:
        values = {subject: float(row[tract]) for subject, row in averages.items()}
        median = statistics.median(values.values())
        scale = 1.4826 * statistics.median(abs(v - median) for v in values.values())
        for subject, value in values.items():
            z = (value - median) / scale
            if farthest[subject] is None or abs(z) > abs(farthest[subject]):
                farthest[subject] = z
    return {subject: f"{z:.2f}" for subject, z in farthest.items()}


class Cohort:
    def __init__(self, build, work):
        self.work = work
        self.program = os.path.join(build, "cohort", "skelvane_cohort_exe")
        self.env = dict(os.environ, FSLOUTPUTTYPE="NIFTI_GZ")
        run([os.path.join(build, "tools", "make_sample_data"), "data", "--subjects", "9",
             "--size", "30", "34", "28", "--outlier-subject", "3"], work)
        self.images = [f"data/subject{n:02d}_FA.nii.gz" for n in range(1, 10)]

    def write(self, name, text):
        with open(os.path.join(self.work, name), "w") as handle:
            handle.write(text)

    def config(self, name, out, **settings):
        values = {"lut": "data/look_up_table.txt", "skeleton": "data/skeleton.nii.gz",
                  "atlas": "data/atlas.nii.gz", "out": out, "chunk_size": 5,
                  "jobs_per_chunk": 1, "program": self.program, **settings}
        lines = [f"{key}: {value}" for key, value in values.items()]
        self.write(name, "".join(line + "\n" for line in lines))

    def snakemake(self, *args, configfile="cohort.yaml", expect_status=0, env=None):
        return run(["snakemake", "-s", SNAKEFILE, "--configfile", configfile, *args],
                   self.work, env, expect_status)

    def single_run(self, out, images, subjects=None, *options):
        """The reference: one skelvane_cohort_exe run over the whole cohort."""
        if subjects is None:
            subjects = "single.txt"
            self.write(subjects, "".join(image + "\n" for image in images))
        result, _ = run([self.program, "--lut", "data/look_up_table.txt", "--skeleton",
                         "data/skeleton.nii.gz", "--atlas", "data/atlas.nii.gz", "--out", out,
                         "--subjects", subjects, *options], self.work, self.env, None)
        return result.returncode

    def same_tables(self, name, gathered, single, metrics=None):
        tables = ["group_average.csv", "group_nvoxels.csv"]
        if metrics:
            tables = [os.path.join(metric, table) for metric in metrics for table in tables]
            tables.append("group_long.csv")
        tables.append("tracts.csv")
        same_tables(name, os.path.join(self.work, gathered), os.path.join(self.work, single),
                    tables)


def first_run(cohort):
    cohort.write("subjects.txt", "# the first eight\n" + "\n".join(cohort.images[:8]) + "\n")
    cohort.config("cohort.yaml", "out", subjects="subjects.txt")
    _, took = cohort.snakemake("--cores", "2")
    print(f"        (eight subjects in two chunks on two cores: {took:.1f} s)")
    check("eight subjects: two chunks",
          sorted(os.listdir(os.path.join(cohort.work, "out", "chunks"))) ==
          ["chunk000", "chunk001"])
    cohort.single_run("single8", cohort.images[:8])
    cohort.same_tables("eight subjects", "out", "single8")

    with open(os.path.join(cohort.work, "out", "group_average.csv"), newline="") as handle:
        averages = {row["subjectID"]: row for row in csv.DictReader(handle)}
    with open(os.path.join(cohort.work, "out", "qc_outliers.csv"), newline="") as handle:
        reader = csv.DictReader(handle)
        header, outliers = reader.fieldnames, list(reader)
    check("qc_outliers.csv has subjectID, tract, value, median, robust_z",
          header == ["subjectID", "tract", "value", "median", "robust_z"], str(header))
    flagged = {row["subjectID"] for row in outliers}
    check(f"the planted outlier {OUTLIER}, and no other subject, is flagged",
          flagged == {OUTLIER}, str(flagged))
    average_fa = [row for row in outliers if row["tract"] == "AverageFA"]
    check(f"{OUTLIER} is far out in AverageFA with its value as the group table has it",
          len(average_fa) == 1 and float(average_fa[0]["robust_z"]) < -3.5 and
          average_fa[0]["value"] == averages[OUTLIER]["AverageFA"], str(average_fa))
    check("every listed value is the group table's cell and beyond the threshold",
          all(row["value"] == averages[row["subjectID"]][row["tract"]] and
              abs(float(row["robust_z"])) > 3.5 for row in outliers))

    with open(os.path.join(cohort.work, "out", "qc_subjects.csv"), newline="") as handle:
        reader = csv.DictReader(handle)
        header, summary = reader.fieldnames, list(reader)
    check("qc_subjects.csv has subjectID, metric, tracts_flagged, largest_robust_z, coverage, "
          "empty_tracts, flags, reason",
          header == ["subjectID", "metric", "tracts_flagged", "largest_robust_z", "coverage",
                     "empty_tracts", "flags", "reason"], str(header))
    check(f"qc_subjects.csv flags {OUTLIER} with tract outliers or a global shift, no other "
          "subject",
          {row["subjectID"]: row["flags"] for row in summary if row["flags"]} in
          ({OUTLIER: "global shift"}, {OUTLIER: "tract outliers"}), str(summary))
    check("qc_subjects.csv has every subject of the group table in its order, metric FA",
          [row["subjectID"] for row in summary] == list(averages) and
          all(row["metric"] == "FA" for row in summary), str(summary))
    tracts = [label for label in next(iter(averages.values())) if label != "subjectID"]
    expected = robust_summary(averages)
    check(f"qc_subjects.csv: {OUTLIER} flagged in all {len(tracts)} tracts, the others in none, "
          "each with its robust z farthest from 0",
          [(row["tracts_flagged"], row["largest_robust_z"]) for row in summary] ==
          [(str(len(tracts) if subject == OUTLIER else 0), expected[subject])
           for subject in averages],
          f"{summary}\n{expected}")

    png = os.path.join(cohort.work, "out", "qc_tracts.png")
    check("qc_tracts.png starts with the PNG signature",
          read_bytes(png)[:8] == PNG_SIGNATURE)
    pdf = read_bytes(os.path.join(cohort.work, "out", "qc_tracts.pdf"))
    check("qc_tracts.pdf beside it is a whole PDF file",
          pdf[:5] == b"%PDF-" and b"%%EOF" in pdf[-32:])
    import matplotlib.image
    pixels = matplotlib.image.imread(png)
    check(f"qc_tracts.png reads back as a picture ({pixels.shape[1]} x {pixels.shape[0]})",
          pixels.ndim == 3 and pixels.shape[0] > 400 and pixels.shape[1] > 600 and
          pixels.std() > 0.05)


def one_more_subject(cohort):
    cohort.write("subjects.txt", "\n".join(cohort.images) + "\n")
    result, _ = cohort.snakemake("--cores", "2", "-n")
    jobs = planned_jobs(result.stdout)
    check("a ninth subject: the dry run lists the changed chunk, the gather and the QC only",
          jobs == [("all", None), ("chunk", "001"), ("gather", None), ("qc", None),
                   ("qc_report", None)],
          str(jobs))
    before = os.stat(os.path.join(cohort.work, "out", "chunks", "chunk000",
                                  "group_average.csv")).st_mtime_ns
    cohort.snakemake("--cores", "2")
    after = os.stat(os.path.join(cohort.work, "out", "chunks", "chunk000",
                                 "group_average.csv")).st_mtime_ns
    check("the unchanged chunk's tables were not rewritten", before == after)
    cohort.single_run("single9", cohort.images)
    cohort.same_tables("nine subjects", "out", "single9")
    result, _ = cohort.snakemake("--cores", "2", "-n")
    check("then nothing is left to do", planned_jobs(result.stdout) == [] and
          "Nothing to be done" in result.stdout, result.stdout[-2000:])


def damaged_subject(cohort):
    # A gzip stream cut short: the program reads no header from it.
    good = read_bytes(os.path.join(cohort.work, cohort.images[0]))
    with open(os.path.join(cohort.work, "data", "damaged_FA.nii.gz"), "wb") as handle:
        handle.write(good[:200])
    images = cohort.images + ["data/damaged_FA.nii.gz"]
    cohort.write("subjects.txt", "\n".join(images) + "\n")
    cohort.snakemake("--cores", "2")
    with open(os.path.join(cohort.work, "out", "failed_subjects.csv"), newline="") as handle:
        failures = list(csv.DictReader(handle))
    check("a damaged subject: the run succeeds and failed_subjects.csv names it with a reason",
          [(f["subjectID"], f["image"]) for f in failures] ==
          [("damaged_FA", "data/damaged_FA.nii.gz")] and failures[0]["reason"] != "",
          str(failures))
    status = cohort.single_run("single_damaged", images)
    check("one cohort run fails the damaged subject too (status 1)", status == 1)
    cohort.same_tables("with a damaged subject", "out", "single_damaged")

    result, _ = cohort.snakemake("--cores", "2", "--forcerun", "chunk", "--config",
                                 "stop_on_failed_subject=true", expect_status=None)
    check("with stop_on_failed_subject the run fails, naming the subject",
          result.returncode != 0 and "damaged_FA" in result.stdout and
          not os.path.exists(os.path.join(cohort.work, "out", "chunks", "chunk001",
                                          "group_average.csv")),
          result.stdout[-3000:])
    # From the command line the setting is text, and "false" is no reason to stop.
    result, _ = cohort.snakemake("--cores", "2", "--forcerun", "chunk", "--config",
                                 "stop_on_failed_subject=false", expect_status=None)
    check("with stop_on_failed_subject=false on the command line the run succeeds",
          result.returncode == 0 and os.path.exists(os.path.join(
              cohort.work, "out", "chunks", "chunk001", "group_average.csv")),
          result.stdout[-3000:])


METRICS = ["FA", "MD", "AD", "RD"]
# The study's rows: two sites that both have a sub-01, one ID that needs quoting in a CSV file.
STUDY_IDS = ["site1_sub-01", "site1_sub-02", "site1_sub-03", "site1_sub-04", "site2,sub-01",
             "site2_sub-02", "site2_sub-03", "site2_sub-04", "site2_sub-05", "site2_sub-06"]


def study_image(row, metric):
    """The table's cell of a row and metric, relative to study/, and the sample image copied
    there: metric k of row i is sample subject (i + 2k) mod 9 + 1, so the outlier, subject 3,
    is another row in each metric (FA row 2, MD row 0, AD row 7, RD row 5)."""
    site, subject = re.split("[_,]", STUDY_IDS[row])
    cell = f"{site}/{subject}/dwi/{subject}_{metric}.nii.gz"
    return cell, (row + 2 * METRICS.index(metric)) % 9 + 1


def study_table(rows):
    lines = ["id," + ",".join(METRICS), "# two sites, each with a sub-01"]
    for row in range(rows):
        identifier = STUDY_IDS[row]
        quoted = f'"{identifier}"' if "," in identifier else identifier
        lines.append(",".join([quoted] + [study_image(row, m)[0] for m in METRICS]))
    return "".join(line + "\n" for line in lines)


def copy_image(cohort, number, path):
    os.makedirs(os.path.dirname(os.path.join(cohort.work, path)), exist_ok=True)
    shutil.copyfile(os.path.join(cohort.work, cohort.images[number - 1]),
                    os.path.join(cohort.work, path))


def read_rows(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle))


def subject_table_study(cohort):
    for row in range(len(STUDY_IDS)):
        for metric in METRICS:
            cell, number = study_image(row, metric)
            copy_image(cohort, number, os.path.join("study", cell))
    cohort.write("study/participants.csv", study_table(7))
    cohort.config("study.yaml", "out_study", subject_table="study/participants.csv",
                  chunk_size=3, study="Four metrics")
    _, took = cohort.snakemake("--cores", "2", configfile="study.yaml")
    print(f"        (seven subjects of four metrics in three chunks on two cores: {took:.1f} s)")
    out = os.path.join(cohort.work, "out_study")
    status = cohort.single_run("single_study7", None, "study/participants.csv")
    check("the study: one cohort run over the table succeeds", status == 0)
    cohort.same_tables("the study, seven subjects", "out_study", "single_study7", METRICS)
    check("the study: no table of a single metric in the output folder itself",
          not os.path.exists(os.path.join(out, "group_average.csv")) and
          not os.path.exists(os.path.join(out, "qc_tracts.png")))
    check("the study: each chunk ran on its rows as a subject table",
          sorted(os.listdir(os.path.join(out, "chunks"))) ==
          ["chunk000", "chunk001", "chunk002"] and
          all(os.path.isdir(os.path.join(out, "chunks", "chunk001", m)) for m in METRICS))

    def qc_per_metric(rows, label):
        for metric in METRICS:
            averages = {r["subjectID"]: r for r in
                        read_rows(os.path.join(out, metric, "group_average.csv"))}
            summary = read_rows(os.path.join(out, metric, "qc_subjects.csv"))
            expected = robust_summary(averages)
            check(f"{label}: {metric}/qc_subjects.csv lists every subject as {metric} with "
                  f"its robust z farthest from 0 in {metric}'s group table",
                  [(r["subjectID"], r["metric"], r["largest_robust_z"]) for r in summary] ==
                  [(i, metric, expected[i]) for i in STUDY_IDS[:rows]],
                  f"{summary}\n{expected}")
            planted = [STUDY_IDS[row] for row in range(rows)
                       if study_image(row, metric)[1] == 3]
            flagged = {r["subjectID"]: int(r["tracts_flagged"]) for r in summary}
            tracts = len(next(iter(averages.values()))) - 1
            check(f"{label}: {metric}'s QC flags {planted or 'nobody'} (the {metric} image is "
                  "the outlier) in most tracts, any other subject in a few at most",
                  all(flagged[p] > tracts / 3 for p in planted) and
                  all(count <= 3 for subject, count in flagged.items()
                      if subject not in planted), str(flagged))
            png = read_bytes(os.path.join(out, metric, "qc_tracts.png"))
            pdf = read_bytes(os.path.join(out, metric, "qc_tracts.pdf"))
            check(f"{label}: {metric}/qc_tracts.png and .pdf are there",
                  png[:8] == PNG_SIGNATURE and pdf[:5] == b"%PDF-")

    qc_per_metric(7, "the study")

    cohort.write("study/participants.csv", study_table(10))
    result, _ = cohort.snakemake("--cores", "2", "-n", configfile="study.yaml")
    jobs = planned_jobs(result.stdout)
    check("three appended rows: the dry run lists the last chunk, the new one, the gather, "
          "the QC of each metric and the report only",
          jobs == sorted([("all", None), ("chunk", "002"), ("chunk", "003"), ("gather", None),
                          ("qc_report", None)] + [("qc", None)] * 4), str(jobs))
    cohort.snakemake("--cores", "2", configfile="study.yaml")
    cohort.single_run("single_study10", None, "study/participants.csv")
    cohort.same_tables("the study, ten subjects", "out_study", "single_study10", METRICS)
    qc_per_metric(10, "ten subjects")

    # One metric image of the last subject cut short: the subject fails in that metric alone. A
    # file of the same base name beside it makes the program warn of the subject first.
    damaged, _ = study_image(9, "MD")
    good = read_bytes(os.path.join(cohort.work, "study", damaged))
    for name in (damaged, damaged.replace(".nii.gz", ".hdr.gz")):
        with open(os.path.join(cohort.work, "study", name), "wb") as handle:
            handle.write(good[:200])
    cohort.snakemake("--cores", "2", configfile="study.yaml")
    failures = read_rows(os.path.join(out, "failed_subjects.csv"))
    check("a damaged MD image after a warning: failed_subjects.csv names the subject, that image "
          "and the metric's failure, not the warning",
          [(f["subjectID"], f["image"]) for f in failures] ==
          [("site2_sub-06", "study/" + damaged)] and
          failures[0]["reason"].startswith("metric MD: cannot open image '"), str(failures))
    status = cohort.single_run("single_study_damaged", None, "study/participants.csv")
    check("one cohort run fails that subject's MD too (status 1)", status == 1)
    cohort.same_tables("with a damaged MD image", "out_study", "single_study_damaged", METRICS)
    long_rows = read_rows(os.path.join(out, "group_long.csv"))
    kept = {r["metric"] for r in long_rows if r["subjectID"] == "site2_sub-06"}
    check("group_long.csv holds the damaged subject's FA, AD and RD, not its MD",
          {r["subjectID"] for r in long_rows} == set(STUDY_IDS) and kept == {"FA", "AD", "RD"},
          str(kept))


# A study as a new user brings it: a BIDS participants table of two sites with sessions (one
# subject without), age and sex, four metrics, one RD not acquired and one MD image damaged.
# (participant_id, session, site, age, sex, sample subject of its images)
PARTICIPANTS = [("sub-01", "01", "siteA", "34", "F", 1), ("sub-01", "02", "siteA", "35", "F", 2),
                ("sub-02", "01", "siteA", "29", "M", 4), ("sub-03", "01", "siteB", "51", "M", 5),
                ("sub-03", "02", "siteB", "52.5", "M", 6), ("sub-04", "", "siteB", "47", "F", 7)]
NOT_ACQUIRED = (2, "RD")
DAMAGED = (4, "MD")
README = os.path.join(REPO, "README.md")


def participant_image(row, metric):
    subject, session, site = PARTICIPANTS[row][:3]
    if (row, metric) == NOT_ACQUIRED:
        return ""
    level = f"ses-{session}/" if session else ""
    name = f"{subject}_ses-{session}" if session else subject
    return f"{site}/{subject}/{level}dwi/{name}_{metric}.nii.gz"


def readme_examples():
    """The R and the pandas example of the README's section on reading the tables."""
    with open(README) as handle:
        text = handle.read()
    section = text[text.index("### Reading the tables in R and pandas"):]
    blocks = re.findall(r"```(r|python)\n(.*?)```", section, re.S)
    return dict(blocks[:2])


def participants_study(cohort):
    lines = ["participant_id\tsession\tsite\tage\tsex\t" + "\t".join(METRICS)]
    for row, (subject, session, site, age, sex, number) in enumerate(PARTICIPANTS):
        cells = [participant_image(row, metric) for metric in METRICS]
        for cell in cells:
            if cell:
                copy_image(cohort, number, os.path.join("bidsstudy", cell))
        lines.append("\t".join([subject, session, site, age, sex] + cells))
    damaged = os.path.join(cohort.work, "bidsstudy", participant_image(*DAMAGED))
    good = read_bytes(damaged)
    with open(damaged, "wb") as handle:
        handle.write(good[:len(good) // 2])
    cohort.write("bidsstudy/participants.tsv", "".join(line + "\n" for line in lines))
    cohort.config("participants.yaml", "cohort", subject_table="bidsstudy/participants.tsv",
                  metrics="FA,MD,AD,RD", chunk_size=4)
    _, took = cohort.snakemake("--cores", "2", configfile="participants.yaml")
    print(f"        (a participants table of six subjects, four metrics: {took:.1f} s)")
    status = cohort.single_run("single_participants", None, "bidsstudy/participants.tsv",
                               "--metrics", "FA,MD,AD,RD")
    check("the participants study: one cohort run fails one subject's MD (status 1)",
          status == 1)
    cohort.same_tables("the participants study", "cohort", "single_participants", METRICS)
    out = os.path.join(cohort.work, "cohort")
    with open(os.path.join(out, "group_long.csv")) as handle:
        header = handle.readline().strip()
    check("group_long.csv: the ID, session, site, age and sex, then metric, tract, average, "
          "nvoxels", header == "subjectID,session,site,age,sex,metric,tract,average,nvoxels",
          header)
    long_rows = read_rows(os.path.join(out, "group_long.csv"))
    metrics_of = {}
    for r in long_rows:
        metrics_of.setdefault((r["subjectID"], r["session"]), set()).add(r["metric"])
    check("the damaged subject keeps FA, AD and RD; the one without RD keeps the other three",
          metrics_of[("sub-03", "02")] == {"FA", "AD", "RD"} and
          metrics_of[("sub-02", "01")] == {"FA", "MD", "AD"} and
          metrics_of[("sub-04", "")] == set(METRICS), str(metrics_of))
    failures = read_rows(os.path.join(out, "failed_subjects.csv"))
    check("failed_subjects.csv names the subject, its session, the damaged image and the metric",
          [(f["subjectID"], f["session"], f["image"]) for f in failures] ==
          [("sub-03", "02", "bidsstudy/" + participant_image(*DAMAGED))] and
          failures[0]["reason"].startswith("metric MD: "), str(failures))
    chunk = os.path.join(out, "chunks", "chunk000")
    check("a subject's tables are named by its ID and session",
          os.path.exists(os.path.join(chunk, "FA", "sub-01_ses-02_ROIout.csv")) and
          not os.path.exists(os.path.join(chunk, "RD", "sub-02_ses-01_ROIout.csv")))

    # The chunk's own table, read back by the program, gives the cohort's subjects.
    listed = {}
    for name, table in (("cohort", "bidsstudy/participants.tsv"),
                        ("chunk", os.path.join(chunk, "subjects.csv"))):
        result, _ = run([cohort.program, "--list-subjects", "json", "--subjects", table,
                         "--metrics", "FA,MD,AD,RD"], cohort.work)
        listed[name] = json.loads(result.stdout)
    wanted = [(s["id"], s["carried"], {m: i and os.path.join(cohort.work, i)
                                        for m, i in s["images"].items()})
              for s in listed["cohort"]["subjects"][:4]]
    got = [(s["id"], s["carried"], s["images"]) for s in listed["chunk"]["subjects"]]
    check("the chunk's table reads back as the cohort's first four subjects", got == wanted,
          f"{got}\n{wanted}")

    # The README's examples, as a user runs them from the folder above the output.
    examples = readme_examples()
    r_check = examples["r"] + """
stopifnot(is.character(long$subjectID), is.character(long$session), long$session[1] == "01",
          is.character(long$site), is.numeric(long$age), is.numeric(long$average),
          is.numeric(long$nvoxels), is.character(fa$session), is.numeric(fa$CC),
          is.numeric(fa$age), nrow(fa) == 6)
cat("types as expected\\n")
"""
    pandas_check = examples["python"] + """
assert long.subjectID.dtype == object and long.session.dtype == object
assert long.session.iloc[0] == "01" and long.site.dtype == object
assert long.average.dtype.kind == "f" and long.nvoxels.dtype.kind in "if"
assert long.age.dtype.kind in "if" and fa.session.dtype == object and fa.CC.dtype.kind == "f"
assert len(fa) == 6
print("types as expected")
"""
    examples_run = [
        ("example.R", r_check, "Rscript",
         "the README's R example runs on the run's tables with base R: IDs and sessions as "
         'text ("01" stays "01"), numbers as numbers'),
        ("example.py", pandas_check, "/usr/bin/python3",
         "the README's pandas example runs on the run's tables: IDs and sessions as text, "
         "numbers as numbers"),
    ]
    for name, text, interpreter, what in examples_run:
        with open(os.path.join(cohort.work, name), "w") as handle:
            handle.write(text)
        result, _ = run([interpreter, name], cohort.work, expect_status=None)
        check(what, result.returncode == 0 and "types as expected" in result.stdout,
              result.stdout[-2000:])


def globs(cohort):
    """Several patterns with '**': each match once, in byte order (the BIDS tree of id_rules)."""
    patterns = ["bids/**/sub-0[13]_*FA.nii.gz", "bids/**/*_FA.nii.gz"]
    cohort.config("globs.yaml", "out_globs", subjects_glob=repr(patterns), id_from="bids")
    cohort.snakemake("--cores", "2", configfile="globs.yaml")
    images = sorted({os.path.relpath(path, cohort.work)
                     for pattern in patterns
                     for path in glob.glob(os.path.join(cohort.work, pattern), recursive=True)})
    ids = [r["subjectID"] for r in
           read_rows(os.path.join(cohort.work, "out_globs", "group_average.csv"))]
    check("two overlapping patterns with '**': every image once, in byte order",
          len(images) == 7 and len(ids) == 7 and len(set(ids)) == 7, str(ids))
    cohort.single_run("single_globs", images, None, "--id-from", "bids")
    cohort.same_tables("two patterns with '**'", "out_globs", "single_globs")


def id_rules(cohort):
    # BIDS with and without a session, and one image per subject's folder.
    trees = {"bids": [(f"bids/sub-0{n}/ses-{m}/sub-0{n}_ses-{m}_FA.nii.gz",
                       f"sub-0{n}_ses-{m}") for n in (1, 2, 3) for m in (1, 2)] +
                     [("bids/sub-04/dwi/sub-04_FA.nii.gz", "sub-04")],
             "folder": [(f"folders/p0{n}/FA.nii.gz", f"p0{n}") for n in range(1, 7)]}
    globs = {"bids": "bids/sub-*/*/*_FA.nii.gz", "folder": "folders/p*/FA.nii.gz"}
    for rule, images in trees.items():
        for number, (path, _) in enumerate(images, start=1):
            copy_image(cohort, number, path)
        cohort.config(f"{rule}.yaml", f"out_{rule}", subjects_glob=f"'{globs[rule]}'",
                      id_from=rule)
        cohort.snakemake("--cores", "2", configfile=f"{rule}.yaml")
        ids = [r["subjectID"] for r in
               read_rows(os.path.join(cohort.work, f"out_{rule}", "group_average.csv"))]
        check(f"id_from {rule}: the IDs of the paths, in the glob's byte order",
              ids == [i for _, i in sorted(images)], str(ids))
        cohort.single_run(f"single_{rule}", sorted(p for p, _ in images), None,
                          "--id-from", rule)
        cohort.same_tables(f"id_from {rule}", f"out_{rule}", f"single_{rule}")
        check(f"id_from {rule}: the tables of one metric stay in the output folder",
              os.path.exists(os.path.join(cohort.work, f"out_{rule}", "qc_subjects.csv")) and
              not os.path.exists(os.path.join(cohort.work, f"out_{rule}", "group_long.csv")))


# Subject tables the program refuses: the workflow refuses them before any job, with the
# program's own line. Images are study/'s, which are there.
IMAGE = "site1/sub-01/dwi/sub-01_FA.nii.gz"
BAD_TABLES = [
    ("an unknown ID column", f"name,FA\na,{IMAGE}\n"),
    ("a session that names a folder", f"id,session,FA\na,x/y,{IMAGE}\n"),
    ("a duplicate ID", f"id\tFA\na\t{IMAGE}\n# b\na\t{IMAGE}\n"),
    ("too few cells", f"id,FA,MD\na,{IMAGE}\n"),
    ("a metric that cannot name a folder", f"id,FA,M D\na,{IMAGE},{IMAGE}\n"),
    ("a quote that does not close", f'id,FA\n"a,{IMAGE}\n'),
    ("text after a closing quote", f'id,FA\n"a"b,{IMAGE}\n'),
    ("an ID that names a folder", f"id,FA\nsite/a,{IMAGE}\n"),
    ("CR line ends", f"id,FA\ra,{IMAGE}\r"),
    ("no metric", "id,\n"),
]

# Settings that the workflow itself or its config schema refuses, and the words it must say.
BAD_SETTINGS = [
    ("id_from with a subject table", {"subject_table": "study/participants.csv",
                                      "id_from": "bids"},
     "'id_from' is for 'subjects' and 'subjects_glob'"),
    ("a subject table and a list", {"subject_table": "study/participants.csv",
                                    "subjects": "subjects.txt"},
     "set one of 'subjects' (a list file), 'subjects_glob' and 'subject_table'"),
    ("an unknown ID rule", {"subjects": "subjects.txt", "id_from": "nickname"},
     "'id_from' is one of name, bids, folder, not 'nickname'"),
    ("two sites' sub-01 by the BIDS rule", {"subjects_glob": "'study/site*/sub-01/*/*_FA.nii.gz'",
                                            "id_from": "bids"},
     "cannot run cohort: subject images 'study/site1/sub-01/dwi/sub-01_FA.nii.gz' and "
     "'study/site2/sub-01/dwi/sub-01_FA.nii.gz' have the same ID 'sub-01'"),
    ("a path without sub- by the BIDS rule", {"subjects": "subjects.txt", "id_from": "bids"},
     "cannot run cohort: subject image 'data/subject01_FA.nii.gz' has no sub-<label> in its "
     "path"),
    ("a pattern that matches nothing", {"subjects_glob": "['data/*_FA.nii.gz', 'none/**/*.nii']"},
     "no subject image matches 'none/**/*.nii'"),
    ("--metrics naming a column the table lacks",
     {"subject_table": "study/participants.csv", "metrics": "FA,XX"},
     "cannot read subject table 'study/participants.csv': --metrics names 'XX', which its "
     "header (line 1) lacks"),
    ("a QC setting that is no number", {"subjects": "subjects.txt", "qc_min_coverage": "most"},
     "'qc_min_coverage' must be a number from 0 up, not 'most'"),
    ("a QC shift fraction of 1", {"subjects": "subjects.txt", "qc_shift_fraction": 1},
     "'qc_shift_fraction' must be below 1, not 1"),
    # The config schema's words.
    ("a chunk size that is no number", {"subjects": "subjects.txt", "chunk_size": "ten"},
     "'chunk_size' must be a whole number from 1 up, not 'ten'"),
    ("a misspelt setting", {"subjects": "subjects.txt", "chunksize": 3},
     "'chunksize' is no setting of this workflow (see workflow/config.yaml)"),
    ("stop_on_failed_subject neither true nor false",
     {"subjects": "subjects.txt", "stop_on_failed_subject": "maybe"},
     "'stop_on_failed_subject' must be true or false, not 'maybe'"),
]


def refused(cohort):
    for name, text in BAD_TABLES:
        cohort.write("study/bad.csv", text)
        program, _ = run([cohort.program, "--lut", "data/look_up_table.txt", "--skeleton",
                          "data/skeleton.nii.gz", "--atlas", "data/atlas.nii.gz", "--out",
                          "never", "--subjects", "study/bad.csv"], cohort.work, cohort.env, None)
        line = program.stdout.strip()
        cohort.config("bad.yaml", "out_bad", subject_table="study/bad.csv")
        result, _ = cohort.snakemake("-n", configfile="bad.yaml", expect_status=None)
        check(f"a table with {name}: refused by the program (status 2) and by the workflow "
              "before any job, in the program's words",
              program.returncode == 2 and "subject table" in line and
              result.returncode != 0 and f"skelvane workflow: {line}" in result.stdout and
              "rule chunk" not in result.stdout, f"{line}\n{result.stdout[-1500:]}")
    # The program would take such a file for a list of paths; set as a table, it is refused.
    cohort.write("study/bad.csv", f"FA,MD\n{IMAGE},{IMAGE}\n")
    cohort.config("bad.yaml", "out_bad", subject_table="study/bad.csv")
    result, _ = cohort.snakemake("-n", configfile="bad.yaml", expect_status=None)
    check("a subject table without its header: refused before any job",
          result.returncode != 0 and "skelvane workflow: cannot read subject table "
          "'study/bad.csv': line 1, column 1: the header's first column is 'FA', not one of id, "
          "participant_id, subject_id and subject" in result.stdout and
          "rule chunk" not in result.stdout, result.stdout[-1500:])
    cohort.write("study/bad.csv", f"{IMAGE}\n")
    result, _ = cohort.snakemake("-n", configfile="bad.yaml", expect_status=None)
    check("a list of paths set as a subject table: refused before any job",
          result.returncode != 0 and "skelvane workflow: subject table 'study/bad.csv' holds no "
          "comma or tab on its first line" in result.stdout and
          "rule chunk" not in result.stdout, result.stdout[-1500:])
    for name, settings, words in BAD_SETTINGS:
        cohort.config("bad.yaml", "out_bad", **settings)
        result, _ = cohort.snakemake("-n", configfile="bad.yaml", expect_status=None)
        check(f"{name}: refused before any job", result.returncode != 0 and
              f"skelvane workflow: {words}" in result.stdout and
              "rule chunk" not in result.stdout, result.stdout[-1500:])
    check("nothing was written for the refused runs",
          not os.path.exists(os.path.join(cohort.work, "out_bad")) and
          not os.path.exists(os.path.join(cohort.work, "never")))


# Exit statuses of the cohort program that fail a chunk, and the words its failure must say.
PROGRAM_STATUSES = [
    (2, "ended with status 2: the command line or the chunk's subject list or table was "
        "refused"),
    (3, "ended with status 3: nothing could be computed"),
    (7, "ended with status 7 without writing the group tables"),
]


def program_statuses(cohort):
    cohort.write("subjects.txt", "\n".join(cohort.images[:3]) + "\n")
    for status, words in PROGRAM_STATUSES:
        stand_in = os.path.join(cohort.work, f"exits_{status}.sh")
        with open(stand_in, "w") as handle:
            # The workflow plans its chunks with the real program's listing of the subjects.
            handle.write(f"#!/bin/sh\ncase \" $* \" in *' --list-subjects '*) "
                         f"exec '{cohort.program}' \"$@\";; esac\n"
                         f"echo 'a line of the program' >&2\nexit {status}\n")
        os.chmod(stand_in, 0o755)
        cohort.config("status.yaml", f"out_status{status}", subjects="subjects.txt")
        result, _ = cohort.snakemake("--cores", "1", "--config", f"program={stand_in}",
                                     configfile="status.yaml", expect_status=None)
        check(f"a program that ends with status {status}: the chunk fails, saying what it "
              "means, with the log's last lines",
              result.returncode != 0 and words in result.stdout and
              "a line of the program" in result.stdout, result.stdout[-2000:])
    # A look-up table that cannot be used: the real program's status 3.
    cohort.write("broken_lut.txt", "1\tACR\n\0\n")
    cohort.config("status.yaml", "out_status_lut", subjects="subjects.txt",
                  lut="broken_lut.txt")
    result, _ = cohort.snakemake("--cores", "1", configfile="status.yaml", expect_status=None)
    check("an unusable look-up table: the chunk fails with the program's status 3 and reason",
          result.returncode != 0 and "ended with status 3: nothing could be computed" in
          result.stdout and "broken_lut.txt" in result.stdout, result.stdout[-2000:])


def files_of(top):
    """Every file below `top` with its bytes (a link as its target's)."""
    return {os.path.join(folder, name): read_bytes(os.path.join(folder, name))
            for folder, _, names in os.walk(top) for name in names}


def planted_folders(cohort):
    # The other study: a finished run's chunk folder, older than this study's images, so that
    # through a link its tables are outputs that a job must remake, which Snakemake would remove
    # before the job and after a failed one.
    other = os.path.join(cohort.work, "other_study")
    shutil.copytree(os.path.join(cohort.work, "out", "chunks", "chunk000"), other)
    before = files_of(other)
    for path in before:
        os.utime(path, (946684800, 946684800))
    cohort.write("planted.txt", "\n".join(cohort.images[:3]) + "\n")

    def refused_run(out, folder, reason):
        cohort.config("planted.yaml", out, subjects="planted.txt")
        result, _ = cohort.snakemake("--cores", "1", configfile="planted.yaml",
                                     expect_status=None)
        check(f"{folder} {reason.replace('it is', 'is')}: the run fails before any job, "
              "naming it, and the other study's files are as they were",
              result.returncode != 0 and "rule chunk" not in result.stdout and
              f"skelvane workflow: cannot use output folder '{folder}': {reason}\n"
              in result.stdout and files_of(other) == before, result.stdout[-2000:])

    os.makedirs(os.path.join(cohort.work, "out_planted", "chunks"))
    os.symlink("../../other_study", os.path.join(cohort.work, "out_planted", "chunks",
                                                 "chunk000"))
    refused_run("out_planted", "out_planted/chunks/chunk000", "it is a symbolic link")
    os.symlink("other_study", os.path.join(cohort.work, "out_link"))
    refused_run("out_link", "out_link", "it is a symbolic link")

    if os.geteuid() != 0:
        print("skipped: a chunks folder of another user (useradd needs root)")
        return
    # A lab's shared scratch folder, where another user makes the chunks folder first.
    user = f"skv22w{os.getpid()}"
    subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", user],
                   check=True)
    os.chmod(cohort.work, 0o711)
    try:
        shared = os.path.join(cohort.work, "out_shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        run(["setpriv", "--reuid", user, "--regid", user, "--clear-groups", "sh", "-c",
             "mkdir -m 0777 out_shared/chunks && "
             "ln -s ../../other_study out_shared/chunks/chunk000"], cohort.work)
        uid = os.stat(os.path.join(shared, "chunks")).st_uid
        refused_run("out_shared", "out_shared/chunks",
                    f"it is owned by another user (uid {uid}) and writable by group or others")
    finally:
        os.chmod(cohort.work, 0o700)
        subprocess.run(["userdel", user], check=True)


SBATCH = """#!/usr/bin/env bash
# Stands in for SLURM's sbatch: runs the job script at once and keeps its status for sacct.
echo "$*" >>"$FAKE_SLURM/sbatch.log"
id=$(( $(ls "$FAKE_SLURM" | grep -c '^job[0-9]*$') + 1000 ))
for script; do :; done
bash "$script" >"$FAKE_SLURM/job$id.out" 2>&1
echo $? >"$FAKE_SLURM/job$id"
echo "$id"
"""

SACCT = """#!/usr/bin/env bash
# Stands in for SLURM's sacct --jobs ID ... --parsable2 --format=State,ExitCode.
while [ $# -gt 0 ]; do [ "$1" = --jobs ] && id=$2; shift; done
status=$(cat "$FAKE_SLURM/job$id")
if [ "$status" = 0 ]; then echo "COMPLETED|0:0"; else echo "FAILED|$status:0"; fi
"""


def slurm_profile(cohort):
    fake = os.path.join(cohort.work, "fake_slurm")
    os.makedirs(fake)
    for name, text in (("sbatch", SBATCH), ("sacct", SACCT)):
        path = os.path.join(fake, name)
        with open(path, "w") as handle:
            handle.write(text)
        os.chmod(path, 0o755)
    env = dict(os.environ, FAKE_SLURM=fake, PATH=fake + os.pathsep + os.environ["PATH"])
    cohort.config("slurm.yaml", "out_slurm", subjects_glob="'data/subject*_FA.nii.gz'",
                  chunk_mem_mb=1500, chunk_runtime=20)
    _, took = cohort.snakemake("--profile", PROFILE, "--latency-wait", "5",
                               "--max-status-checks-per-second", "10",
                               configfile="slurm.yaml", env=env)
    print(f"        (the SLURM profile through stand-in commands: {took:.1f} s)")
    with open(os.path.join(fake, "sbatch.log")) as handle:
        submitted = handle.read().splitlines()
    check("the SLURM profile submits the two chunks with their threads, memory and time",
          len(submitted) == 2 and all(
              "--cpus-per-task=1 --mem=1500 --time=20" in line and "chunk=00" in line
              for line in submitted), "\n".join(submitted))
    cohort.same_tables("through the SLURM profile", "out_slurm", "single9")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="skelvane-workflow-")
    # A copy without caches, as the package installs it, so that any cache found after the runs
    # was written by them.
    global SNAKEFILE
    workflow = os.path.join(work, "workflow")
    shutil.copytree(os.path.join(REPO, "workflow"), workflow,
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc", ".snakemake"))
    SNAKEFILE = os.path.join(workflow, "Snakefile")
    # The workflow itself must keep Python from writing caches, not this test's environment.
    os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
    try:
        cohort = Cohort(build, work)
        for step in (first_run, one_more_subject, slurm_profile, damaged_subject,
                     subject_table_study, participants_study, id_rules, globs, refused,
                     program_statuses, planted_folders):
            step(cohort)
        caches = [folder for folder, _, files in os.walk(workflow)
                  if folder.endswith("__pycache__") or any(f.endswith(".pyc") for f in files)]
        check("the runs left no Python cache in the workflow's folder", not caches, str(caches))
    except Abort as abort:
        check("the workflow ran", False, str(abort))
    finally:
        clean_up(work)
    return summary("workflow")


if __name__ == "__main__":
    sys.exit(main())
