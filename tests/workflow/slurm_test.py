"""The workflow on a real SLURM cluster (scripts/slurm-check.sh starts one; SLURM_CONF names it).

  python3 tests/workflow/slurm_test.py BUILD_DIR [--accounting]

Makes six subjects and runs the workflow through workflow/profiles/slurm in two chunk jobs: as the
README shows it, from a copy of the repository's workflow folder; from the repository into
another run folder (--directory); from an installed copy, the profile given by its full path.
Each time the group tables must be byte-identical to one skelvane_cohort_exe run. Then a chunk
job whose program is missing: the run must fail within a bounded time, with the reason in the
log Snakemake points at. Then the status script on plain jobs: one that succeeds, one that exits
3, one cancelled while it runs, and an ID SLURM never gave out. With --accounting, sacct must
know the jobs, and a run during which slurmdbd is stopped ($SKELVANE_SLURMDBD_PID) must still
end with the right tables. Last, a job submitted at the start with a minute's time limit must
be failed once SLURM has ended it.
"""

import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The shared helper is imported from the source tree, which must stay free of caches.
sys.dont_write_bytecode = True

from harness import Abort, check, clean_up, read_bytes, run, same_tables, summary  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STATUS = os.path.join(REPO, "workflow", "profiles", "slurm", "status-sacct.sh")
# Every wait here ends: a run that has not ended by then has hung.
RUN_LIMIT = 600

run = functools.partial(run, limit=RUN_LIMIT)


def job_status(job, env, cwd):
    result = subprocess.run([STATUS, job], cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    if result.returncode != 0:
        raise Abort(f"the status script ended with status {result.returncode}: {result.stderr}")
    return result.stdout.strip(), result.stderr


def status_when_ended(job, env, cwd, limit=120):
    """The status script's first answer other than running, and the seconds it took."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        answer, said = job_status(job, env, cwd)
        if answer != "running":
            return answer, said, time.monotonic() - started
        time.sleep(0.5)
    return "running", "", time.monotonic() - started


def submit(command, env, cwd, *options):
    result, _ = run(["sbatch", "--parsable", "--output=/dev/null", "--mem=100", *options,
                     f"--wrap={command}"], cwd, env)
    return result.stdout.strip()


class Study:
    def __init__(self, build, work, accounting):
        self.build, self.work, self.accounting = build, work, accounting
        self.program = os.path.join(build, "cohort", "skelvane_cohort_exe")
        # CI=true: Snakemake checks its jobs every second rather than every ten.
        self.env = dict(os.environ, FSLOUTPUTTYPE="NIFTI_GZ", CI="true")
        self.env.pop("SKELVANE_SLURM_LOST_AFTER", None)
        self.data = os.path.join(work, "data")
        run([os.path.join(build, "tools", "make_sample_data"), self.data, "--subjects", "6",
             "--size", "30", "34", "28"], work, self.env)
        images = sorted(os.path.join("data", name) for name in os.listdir(self.data)
                        if name.startswith("subject"))
        with open(os.path.join(work, "single.txt"), "w") as handle:
            handle.write("".join(image + "\n" for image in images))
        run([self.program, "--lut", "data/look_up_table.txt", "--skeleton",
             "data/skeleton.nii.gz", "--atlas", "data/atlas.nii.gz", "--out", "single",
             "--subjects", "single.txt"], work, self.env)
        # Submitted first, as SLURM gives it a minute and notices its end only some seconds on.
        self.overtime = submit("sleep 300", self.env, work, "--time=1")

    def folder(self, name):
        """A run folder holding the sample data and a config whose paths are relative to it."""
        path = os.path.join(self.work, name)
        os.makedirs(path)
        os.symlink(self.data, os.path.join(path, "data"))
        return path

    def config(self, path, program=None):
        lines = ["lut: data/look_up_table.txt", "skeleton: data/skeleton.nii.gz",
                 "atlas: data/atlas.nii.gz", "subjects_glob: 'data/subject*_FA.nii.gz'",
                 "out: cohort", "chunk_size: 3", "jobs_per_chunk: 1", "chunk_mem_mb: 500",
                 "chunk_runtime: 10", f"program: {program or self.program}"]
        with open(path, "w") as handle:
            handle.write("".join(line + "\n" for line in lines))

    def same_tables(self, name, out):
        same_tables(name, out, os.path.join(self.work, "single"))

    def chunk_jobs(self, folder, name):
        logs = os.path.join(folder, "slurm-logs")
        outputs = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
        check(f"{name}: two chunk jobs ran under SLURM",
              len(outputs) == 2 and all(o.startswith("chunk-chunk=00") for o in outputs),
              str(outputs))


def readme_example(study):
    # "From the repository": a folder with the repository's workflow/ in it.
    folder = study.folder("readme")
    shutil.copytree(os.path.join(REPO, "workflow"), os.path.join(folder, "workflow"),
                    ignore=shutil.ignore_patterns(".snakemake", "__pycache__"))
    study.config(os.path.join(folder, "my_cohort.yaml"))
    _, took = run(["snakemake", "--profile", "workflow/profiles/slurm", "--configfile",
                   "my_cohort.yaml"], folder, study.env)
    print(f"        (the README's SLURM example: {took:.1f} s)")
    study.chunk_jobs(folder, "the README's example")
    study.same_tables("the README's example", os.path.join(folder, "cohort"))


def other_run_folder(study):
    folder = study.folder("elsewhere")
    study.config(os.path.join(folder, "cohort.yaml"))
    left_behind = [name for name in (".snakemake", "slurm-logs", "cohort")
                   if not os.path.exists(os.path.join(REPO, name))]
    _, took = run(["snakemake", "--profile", "workflow/profiles/slurm", "--directory", folder,
                   "--configfile", os.path.join(folder, "cohort.yaml")], REPO, study.env)
    print(f"        (from the repository into another folder: {took:.1f} s)")
    study.chunk_jobs(folder, "--directory")
    study.same_tables("--directory", os.path.join(folder, "cohort"))
    check("--directory: nothing written into the repository",
          not any(os.path.exists(os.path.join(REPO, name)) for name in left_behind))


def installed_copy(study):
    prefix = os.path.join(study.work, "usr")
    run(["cmake", "--install", study.build, "--prefix", prefix], study.work, study.env)
    workflow = os.path.join(prefix, "share", "skelvane", "workflow")
    folder = study.folder("installed")
    study.config(os.path.join(folder, "cohort.yaml"))
    _, took = run(["snakemake", "-s", os.path.join(workflow, "Snakefile"), "--profile",
                   os.path.join(workflow, "profiles", "slurm"), "--configfile", "cohort.yaml"],
                  folder, study.env)
    print(f"        (from an installed copy: {took:.1f} s)")
    study.chunk_jobs(folder, "an installed copy")
    study.same_tables("an installed copy", os.path.join(folder, "cohort"))


def failing_job(study):
    folder = study.folder("missing")
    missing = os.path.join(study.work, "no-such-folder", "skelvane_cohort_exe")
    study.config(os.path.join(folder, "cohort.yaml"), program=missing)
    result, _ = run(["snakemake", "--profile", "workflow/profiles/slurm", "--directory", folder,
                     "--configfile", os.path.join(folder, "cohort.yaml")], REPO, study.env,
                    expect_status=None)
    # The workflow asks the program for the subjects before it plans any job.
    check("a missing program: the run fails before any job is submitted, naming the program",
          result.returncode != 0 and
          f"cannot run '{missing}' (No such file or directory)" in result.stdout and
          not os.path.exists(os.path.join(folder, "slurm-logs")), result.stdout[-4000:])

    folder = study.folder("failing")
    stand_in = os.path.join(study.work, "fails.sh")
    with open(stand_in, "w") as handle:
        # It lists the subjects as the real program does, and fails every chunk it is given.
        handle.write(f"#!/bin/sh\ncase \" $* \" in *' --list-subjects '*) "
                     f"exec '{study.program}' \"$@\";; esac\n"
                     "echo 'cannot run cohort: a fault of the stand-in' >&2\nexit 3\n")
    os.chmod(stand_in, 0o755)
    study.config(os.path.join(folder, "cohort.yaml"), program=stand_in)
    result, took = run(["snakemake", "--profile", "workflow/profiles/slurm", "--directory",
                        folder, "--configfile", os.path.join(folder, "cohort.yaml"),
                        "--keep-going"], REPO, study.env, expect_status=None)
    print(f"        (a run whose chunk jobs fail: {took:.1f} s)")
    check("a program that fails its chunks: the run fails, both chunk jobs reported failed by "
          "SLURM", result.returncode != 0 and
          result.stdout.count("Error executing rule chunk on cluster") == 2 and
          result.stdout.count(": FAILED, exit code 1:0") == 2, result.stdout[-4000:])
    log = os.path.join(folder, "cohort", "logs", "chunk000.log")
    check("Snakemake points at logs/chunk000.log", "cohort/logs/chunk000.log" in result.stdout)
    text = read_bytes(log).decode() if os.path.exists(log) else ""
    check("and that log gives the program's status and its reason",
          "ended with status 3: nothing could be computed" in text and
          "a fault of the stand-in" in text, text)


def plain_jobs(study):
    cwd, env = study.work, study.env
    jobs = {"true": submit("true", env, cwd), "exit 3": submit("exit 3", env, cwd)}
    for command, expected in (("true", "success"), ("exit 3", "failed")):
        answer, said, took = status_when_ended(jobs[command], env, cwd)
        check(f"a job running '{command}' is {expected} ({took:.1f} s after submission)",
              answer == expected, said)
    _, said = job_status(jobs["exit 3"], env, cwd)
    check("its exit code is on the status script's stderr", "exit code 3:0" in said, said)

    sleeper = submit("sleep 300", env, cwd)
    started = time.monotonic()
    while time.monotonic() - started < 60 and subprocess.run(
            ["squeue", "--noheader", "--states=RUNNING", "--jobs", sleeper],
            env=env, stdout=subprocess.PIPE, text=True).stdout.strip() == "":
        time.sleep(0.5)
    answer, _ = job_status(sleeper, env, cwd)
    check("a job sleeping is running", answer == "running", answer)
    run(["scancel", sleeper], cwd, env)
    answer, said, took = status_when_ended(sleeper, env, cwd)
    check(f"cancelled, it is failed ({took:.1f} s after scancel)", answer == "failed", said)

    never = "9999999"
    bounded = dict(env, SKELVANE_SLURM_LOST_AFTER="3")
    first, _ = job_status(never, bounded, cwd)
    answer, said, took = status_when_ended(never, bounded, cwd, limit=30)
    check(f"a job SLURM does not know is running at first, failed after the bound "
          f"({took:.1f} s)", first == "running" and answer == "failed", said)

    accounted = subprocess.run(["sacct", "--jobs", jobs["exit 3"], "--allocations",
                                "--noheader", "--parsable2", "--format=State"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    if study.accounting:
        started = time.monotonic()
        while time.monotonic() - started < 60 and accounted.stdout.strip() != "FAILED":
            time.sleep(1)
            accounted = subprocess.run(accounted.args, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
        check("sacct knows the job that exited 3 as FAILED", accounted.stdout.strip() == "FAILED",
              accounted.stdout)
    else:
        check("sacct answers that accounting is off",
              accounted.returncode != 0 and "accounting storage is disabled" in accounted.stdout,
              accounted.stdout)
    study.plain_jobs = jobs


def accounting_stopped(study):
    jobs = study.plain_jobs
    folder = study.folder("dbd_stopped")
    study.config(os.path.join(folder, "cohort.yaml"))
    snakemake = subprocess.Popen(
        ["snakemake", "--profile", "workflow/profiles/slurm", "--directory", folder,
         "--configfile", os.path.join(folder, "cohort.yaml")], cwd=REPO, env=study.env,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    logs = os.path.join(folder, "slurm-logs")
    started = time.monotonic()
    while time.monotonic() - started < 120 and snakemake.poll() is None and not (
            os.path.isdir(logs) and os.listdir(logs)):
        time.sleep(0.2)
    os.kill(int(os.environ["SKELVANE_SLURMDBD_PID"]), signal.SIGTERM)
    try:
        output, _ = snakemake.communicate(timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        snakemake.kill()
        output, _ = snakemake.communicate()
        raise Abort(f"with slurmdbd stopped the run had not ended after {RUN_LIMIT} s:\n"
                    f"{output[-6000:]}")
    check("slurmdbd stopped during a run: the run ends well", snakemake.returncode == 0,
          output[-4000:])
    study.same_tables("slurmdbd stopped", os.path.join(folder, "cohort"))
    accounted = subprocess.run(["sacct", "--jobs", jobs["exit 3"]], env=study.env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check("slurmdbd stopped: sacct fails", accounted.returncode != 0, accounted.stdout)
    for command, expected in (("true", "success"), ("exit 3", "failed")):
        answer, said = job_status(jobs[command], study.env, study.work)
        check(f"slurmdbd stopped: scontrol still tells the job running '{command}' {expected}",
              answer == expected, said)


def time_limit(study):
    answer, said, took = status_when_ended(study.overtime, study.env, study.work, limit=180)
    check(f"a job beyond its time limit is failed ({took:.1f} s after the last step)",
          answer == "failed" and "TIMEOUT" in said, said)


def main():
    arguments = sys.argv[1:]
    accounting = "--accounting" in arguments
    if accounting:
        arguments.remove("--accounting")
    if len(arguments) != 1 or "SLURM_CONF" not in os.environ:
        sys.exit(__doc__)
    build = os.path.abspath(arguments[0])
    # Stopped from outside, it still ends its Snakemake run and removes its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="skelvane-slurm-test-")
    try:
        study = Study(build, work, accounting)
        steps = [readme_example, other_run_folder, installed_copy, failing_job, plain_jobs]
        if accounting:
            steps.append(accounting_stopped)
        steps.append(time_limit)
        for step in steps:
            try:
                step(study)
            except Abort as abort:
                check(f"{step.__name__}: ran", False, str(abort))
    except Abort as abort:
        check("the sample cohort and its reference tables were made", False, str(abort))
    finally:
        clean_up(work)
    return summary("slurm")


if __name__ == "__main__":
    sys.exit(main())
