"""End-to-end test of workflow/Snakefile on a small sample cohort.

  python3 tests/workflow/workflow_test.py BUILD_DIR

Makes nine subjects (subject03 at six tenths of its FA), runs the workflow on the first eight
in two chunks on two cores and checks: the gathered group tables are byte-identical to one
skelvane_cohort_exe run, the planted outlier and only it is in qc_outliers.csv, qc_subjects.csv
lists every subject with the number of tracts flagged and the farthest robust z, the figure is
a PNG that reads back and a PDF beside it. Then a ninth subject: the dry run lists only the
changed chunk, the gather and the QC; after the run the tables again equal one cohort run, and nothing is left to do.
Then a damaged subject: its chunk still succeeds, it is listed as failed, and the tables equal
one cohort run's (which fails it too); with stop_on_failed_subject the run fails. Last, the
SLURM profile through stand-in sbatch and sacct commands. The workflow runs from a copy
without Python caches, and none may be there after all of it.
"""

import csv
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
PROFILE = os.path.join(REPO, "workflow", "profiles", "slurm")
OUTLIER = "subject03_FA"

passed, failed = 0, 0


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print(f"ok      {name}")
    else:
        failed += 1
        print(f"FAILED  {name}" + (f"\n{detail}" if detail else ""))


class Abort(Exception):
    pass


def run(command, cwd, expect_status=0, env=None):
    started = time.monotonic()
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    took = time.monotonic() - started
    if expect_status is not None and result.returncode != expect_status:
        raise Abort(f"{' '.join(command)} ended with status {result.returncode}, "
                    f"not {expect_status}:\n{result.stdout[-6000:]}")
    return result, took


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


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
        lines = ["lut: data/look_up_table.txt", "skeleton: data/skeleton.nii.gz",
                 "atlas: data/atlas.nii.gz", f"out: {out}", "chunk_size: 5",
                 "jobs_per_chunk: 1", f"program: {self.program}"]
        lines += [f"{key}: {value}" for key, value in settings.items()]
        self.write(name, "".join(line + "\n" for line in lines))

    def snakemake(self, *args, configfile="cohort.yaml", expect_status=0, env=None):
        return run(["snakemake", "-s", SNAKEFILE, "--configfile", configfile, *args],
                   self.work, expect_status, env)

    def single_run(self, out, images):
        """The reference: one skelvane_cohort_exe run over the whole cohort."""
        self.write("single.txt", "".join(image + "\n" for image in images))
        result, _ = run([self.program, "--lut", "data/look_up_table.txt", "--skeleton",
                         "data/skeleton.nii.gz", "--atlas", "data/atlas.nii.gz", "--out", out,
                         "--subjects", "single.txt"], self.work, None, self.env)
        return result.returncode

    def same_tables(self, name, gathered, single):
        for table in ("group_average.csv", "group_nvoxels.csv"):
            ours = read_bytes(os.path.join(self.work, gathered, table))
            theirs = read_bytes(os.path.join(self.work, single, table))
            check(f"{name}: {table} byte-identical to one cohort run ({len(theirs)} bytes)",
                  ours == theirs)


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
    check("qc_subjects.csv has subjectID, metric, tracts_flagged, largest_robust_z",
          header == ["subjectID", "metric", "tracts_flagged", "largest_robust_z"], str(header))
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
          read_bytes(png)[:8] == b"\x89PNG\r\n\x1a\n")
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
          jobs == [("all", None), ("chunk", "001"), ("gather", None), ("qc", None)],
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
        for step in (first_run, one_more_subject, slurm_profile, damaged_subject):
            step(cohort)
        caches = [folder for folder, _, files in os.walk(workflow)
                  if folder.endswith("__pycache__") or any(f.endswith(".pyc") for f in files)]
        check("the runs left no Python cache in the workflow's folder", not caches, str(caches))
    except Abort as abort:
        check("the workflow ran", False, str(abort))
    finally:
        if failed == 0:
            shutil.rmtree(work)
        else:
            print(f"its files are kept in {work}")
    print(f"workflow: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
