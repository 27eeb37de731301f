"""Tests of the SLURM profile's status script (workflow/profiles/slurm/status-sacct.sh) against
stand-in sacct and scontrol commands that answer as SLURM 22.05 does: every job state, accounting
disabled or out of reach, a job the controller no longer holds, a controller out of reach; and
against ones that hang, ignore TERM, leave a child holding their output open, print garbage or
print without end; with job IDs that would name a file elsewhere, and with links planted where
its markers go."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STATUS = os.path.join(REPO, "workflow", "profiles", "slurm", "status-sacct.sh")

# Each stand-in prints $FAKE_<NAME>_OUT, logs its arguments and exits with $FAKE_<NAME>_STATUS.
STAND_IN = """#!/usr/bin/env bash
echo "$*" >>"$FAKE_LOG"
printf '%s' "$FAKE_{name}_OUT"
exit "$FAKE_{name}_STATUS"
"""

DISABLED = "Slurm accounting storage is disabled\n"
INVALID = "slurm_load_jobs error: Invalid job id specified\n"
UNREACHABLE = "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n"

# What each state means for the run, from SLURM's list of job state codes: the job still holds or
# waits for an allocation, or may yet run (held, being requeued), or is ending without a final
# outcome yet: running. It ended with exit code 0 everywhere: success. It ended otherwise, or
# will not run again without someone acting: failed.
STATES = [
    ("PENDING", "running"), ("CONFIGURING", "running"), ("POWER_UP_NODE", "running"),
    ("RUNNING", "running"), ("SUSPENDED", "running"), ("STOPPED", "running"),
    ("RESIZING", "running"), ("SIGNALING", "running"), ("COMPLETING", "running"),
    ("STAGE_OUT", "running"), ("UPDATE_DB", "running"), ("REQUEUED", "running"),
    ("REQUEUE_FED", "running"), ("REQUEUE_HOLD", "running"), ("RESV_DEL_HOLD", "running"),
    ("COMPLETED", "success"),
    ("FAILED", "failed"), ("CANCELLED", "failed"), ("CANCELLED by 1000", "failed"),
    ("TIMEOUT", "failed"), ("OUT_OF_MEMORY", "failed"), ("NODE_FAIL", "failed"),
    ("BOOT_FAIL", "failed"), ("DEADLINE", "failed"), ("PREEMPTED", "failed"),
    ("LAUNCH_FAILED", "failed"), ("RECONFIG_FAIL", "failed"), ("SPECIAL_EXIT", "failed"),
    ("REVOKED", "failed"),
]


# Stand-ins that misbehave; $FAKE_CHILDREN collects the processes they leave behind.
HOSTILE = {
    "hangs": "sleep 100\n",
    "ignores TERM": "trap '' TERM\nwhile :; do sleep 0.1; done\n",
    # A child in a session of its own, out of reach of any signal to its parent's group.
    "leaves a child holding its output": "setsid sleep 100 &\necho $! >>\"$FAKE_CHILDREN\"\n"
                                         "printf '%s' \"$FAKE_{name}_OUT\"\n",
    "prints without end": "yes 'garbage|garbage'\n",
    "prints garbage": "cat \"$FAKE_GARBAGE\"\n",
}


def scontrol_line(job, state, exit_code="0:0", reason="None"):
    return (f"JobId={job} JobName=skelvane-chunk-chunk=000 UserId=root(0) GroupId=root(0) "
            f"Priority=1 Nice=0 Account=(null) QOS=(null) JobState={state} Reason={reason} "
            f"Dependency=(null) Requeue=1 Restarts=0 BatchFlag=1 Reboot=0 ExitCode={exit_code} "
            "RunTime=00:00:01 TimeLimit=00:20:00\n")


class StatusScriptTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="skelvane-status-")
        self.addCleanup(shutil.rmtree, self.work)
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        for name in ("sacct", "scontrol"):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as handle:
                handle.write(STAND_IN.replace("{name}", name.upper()))
            os.chmod(path, 0o755)
        self.log = os.path.join(self.work, "calls.log")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        FAKE_LOG=self.log)
        self.env.pop("SKELVANE_SLURM_LOST_AFTER", None)
        self.answer(sacct=("", 0), scontrol=(INVALID, 1))

    def answer(self, sacct, scontrol):
        self.env.update(FAKE_SACCT_OUT=sacct[0], FAKE_SACCT_STATUS=str(sacct[1]),
                        FAKE_SCONTROL_OUT=scontrol[0], FAKE_SCONTROL_STATUS=str(scontrol[1]))

    def status(self, job="4242"):
        result = subprocess.run([STATUS, job], cwd=self.work, env=self.env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout, result.stderr

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as handle:
            calls = handle.read().splitlines()
        os.remove(self.log)
        return calls

    def marker(self, name="4242"):
        return os.path.join(self.work, ".snakemake", "slurm-status", name)

    def test_every_state_as_sacct_gives_it(self):
        for state, expected in STATES:
            with self.subTest(state=state):
                self.answer(sacct=(f"{state}|0:0\n", 0), scontrol=("", 1))
                out, _ = self.status()
                self.assertEqual(out, expected + "\n")
                self.assertEqual([call.split()[0] for call in self.calls()], ["--jobs"],
                                 "scontrol asked although sacct knew the job")

    def test_every_state_as_scontrol_gives_it_when_accounting_is_disabled(self):
        for state, expected in STATES:
            state = state.split()[0]
            with self.subTest(state=state):
                self.answer(sacct=(DISABLED, 1), scontrol=(scontrol_line(4242, state), 0))
                out, _ = self.status()
                self.assertEqual(out, expected + "\n")
                calls = self.calls()
                self.assertEqual(len(calls), 2)
                self.assertIn("show job 4242", calls[1])

    def test_a_job_that_exited_3_is_failed_with_its_exit_code_on_stderr(self):
        self.answer(sacct=(DISABLED, 1),
                    scontrol=(scontrol_line(77, "FAILED", "3:0", "NonZeroExitCode"), 0))
        out, err = self.status("77")
        self.assertEqual(out, "failed\n")
        self.assertIn("77: FAILED, exit code 3:0, NonZeroExitCode", err)

    def test_the_last_record_counts_and_a_long_state_by_its_first_word(self):
        # An ID that an earlier incarnation of the cluster gave out too; the newest comes last.
        self.answer(sacct=("FAILED|1:0\nCOMPLETED|0:0\n", 0), scontrol=("", 1))
        self.assertEqual(self.status()[0], "success\n")
        self.answer(sacct=("", 0), scontrol=(scontrol_line(4242, "PENDING,REQUEUE_HOLD"), 0))
        self.assertEqual(self.status()[0], "running\n")

    def test_a_job_sacct_has_no_record_of_yet_is_asked_of_scontrol(self):
        self.answer(sacct=("", 0), scontrol=(scontrol_line(4242, "COMPLETED"), 0))
        self.assertEqual(self.status()[0], "success\n")
        self.answer(sacct=("sacct: error: Problem talking to the database: Connection refused\n",
                           1), scontrol=(scontrol_line(4242, "TIMEOUT"), 0))
        self.assertEqual(self.status()[0], "failed\n")

    def test_a_job_on_a_named_cluster_is_asked_of_that_cluster(self):
        self.answer(sacct=(DISABLED, 1), scontrol=(scontrol_line(31, "RUNNING"), 0))
        self.assertEqual(self.status("31;west")[0], "running\n")
        sacct, scontrol = self.calls()
        self.assertTrue(sacct.startswith("--clusters=west --jobs 31 "), sacct)
        self.assertEqual(scontrol, "--clusters=west --oneliner show job 31")
        self.answer(sacct=("", 0), scontrol=(INVALID, 1))
        self.status("31;west")
        self.assertTrue(os.path.exists(self.marker("west.31")))

    def test_a_job_known_nowhere_is_running_then_failed_after_the_bound(self):
        cases = [("accounting disabled, the controller forgot it", (DISABLED, 1), (INVALID, 1)),
                 ("no record, the controller out of reach", ("", 0), (UNREACHABLE, 1)),
                 ("a state not known here", ("WEIRD|0:0\n", 0), ("", 1))]
        for name, sacct, scontrol in cases:
            with self.subTest(name):
                self.answer(sacct=sacct, scontrol=scontrol)
                out, err = self.status()
                self.assertEqual(out, "running\n")
                self.assertIn("failed if that lasts 600 s", err)
                with open(self.marker()) as handle:
                    first = int(handle.read())
                self.assertLessEqual(abs(first - time.time()), 5)
                out, err = self.status()
                self.assertEqual((out, err), ("running\n", ""), "said twice")
                # As if the first check had been a thousand seconds ago.
                with open(self.marker(), "w") as handle:
                    handle.write(f"{first - 1000}\n")
                out, err = self.status()
                self.assertEqual(out, "failed\n")
                self.assertRegex(err, r"could not be told for 10[0-9][0-9] s")
                self.assertFalse(os.path.exists(self.marker()))

    def test_the_bound_is_set_in_the_environment_and_a_job_found_again_forgets_it(self):
        self.env["SKELVANE_SLURM_LOST_AFTER"] = "0"
        self.assertEqual(self.status()[0], "failed\n")
        self.env["SKELVANE_SLURM_LOST_AFTER"] = "100"
        self.assertEqual(self.status()[0], "running\n")
        self.assertTrue(os.path.exists(self.marker()))
        self.answer(sacct=("RUNNING|0:0\n", 0), scontrol=("", 1))
        self.assertEqual(self.status()[0], "running\n")
        self.assertFalse(os.path.exists(self.marker()))

    def test_a_bound_that_is_not_a_number_is_said_and_replaced_by_the_default(self):
        self.env["SKELVANE_SLURM_LOST_AFTER"] = "10m"
        out, err = self.status()
        self.assertEqual(out, "running\n")
        self.assertIn("SKELVANE_SLURM_LOST_AFTER is '10m', not a number of seconds", err)
        self.assertIn("failed if that lasts 600 s", err)

    def hostile(self, name, behaviour):
        path = os.path.join(self.work, "bin", name)
        with open(path, "w") as handle:
            handle.write("#!/usr/bin/env bash\n" +
                         HOSTILE[behaviour].replace("{name}", name.upper()))

    def timed_status(self, job="4242"):
        started = time.monotonic()
        out, err = self.status(job)
        return out, err, time.monotonic() - started

    def test_ends_within_its_time_limit_whatever_sacct_and_scontrol_do(self):
        children = os.path.join(self.work, "children")
        self.addCleanup(self.kill_children, children)
        garbage = os.path.join(self.work, "garbage")
        with open(garbage, "wb") as handle:
            handle.write(random.Random(22).randbytes(8192) + b"\n|\0|\x1b[2J\n")
        self.env.update(SKELVANE_SLURM_STATUS_TIMEOUT="2", FAKE_CHILDREN=children,
                        FAKE_GARBAGE=garbage)
        # (case, sacct, scontrol: a behaviour or an answer as (output, status), the word, whether
        # the job is one that cannot be told).
        cases = [
            ("both hang", "hangs", "hangs", "running", True),
            ("both ignore TERM", "ignores TERM", "ignores TERM", "running", True),
            ("sacct ignores TERM, scontrol answers in its share", "ignores TERM",
             (scontrol_line(4242, "COMPLETED"), 0), "success", False),
            ("sacct answers and leaves a child holding its output",
             "leaves a child holding its output", "hangs", "success", False),
            ("scontrol answers and leaves a child holding its output", "hangs",
             "leaves a child holding its output", "failed", False),
            ("sacct prints without end, scontrol answers", "prints without end",
             (scontrol_line(4242, "RUNNING"), 0), "running", False),
            ("both print garbage", "prints garbage", "prints garbage", "running", True),
        ]
        for case, sacct, scontrol, word, lost in cases:
            with self.subTest(case):
                self.setUp_stand_ins()
                for name, given in (("sacct", sacct), ("scontrol", scontrol)):
                    if isinstance(given, str):
                        self.hostile(name, given)
                self.answer(sacct=sacct if isinstance(sacct, tuple) else ("COMPLETED|0:0\n", 0),
                            scontrol=scontrol if isinstance(scontrol, tuple) else
                            (scontrol_line(4242, "TIMEOUT"), 0))
                shutil.rmtree(os.path.join(self.work, ".snakemake"), ignore_errors=True)
                out, err, took = self.timed_status()
                self.assertLess(took, 4.0, f"took {took:.1f} s with a limit of 2 s")
                self.assertEqual(out, word + "\n", err)
                if lost:
                    self.assertRegex(err, r"^SLURM job 4242 cannot be told \(sacct[ :].*\); "
                                     r"failed if that lasts 600 s\n$")
                else:
                    self.assertNotIn("cannot be told", err)
                self.assertEqual(os.listdir(os.path.join(self.work, ".snakemake",
                                                         "slurm-status")),
                                 ["4242"] if lost else [],
                                 "the answers' files were left behind")

    def setUp_stand_ins(self):
        for name in ("sacct", "scontrol"):
            with open(os.path.join(self.work, "bin", name), "w") as handle:
                handle.write(STAND_IN.replace("{name}", name.upper()))

    def kill_children(self, children):
        if os.path.exists(children):
            with open(children) as handle:
                for pid in handle.read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    def test_each_command_is_given_its_share_of_30_s_by_default(self):
        # A timeout on PATH that logs how long it is told to wait before it waits so.
        with open(os.path.join(self.work, "bin", "timeout"), "w") as handle:
            handle.write('#!/usr/bin/env bash\necho "$1 $2 $3" >>"$FAKE_LOG.timeout"\n'
                         'exec /usr/bin/timeout "$@"\n')
        os.chmod(os.path.join(self.work, "bin", "timeout"), 0o755)
        for value, said in ((None, ""), ("0", "'0'"), ("2.5", "'2.5'"), ("x", "'x'")):
            with self.subTest(value=value):
                self.env.pop("SKELVANE_SLURM_STATUS_TIMEOUT", None)
                if value is not None:
                    self.env["SKELVANE_SLURM_STATUS_TIMEOUT"] = value
                out, err = self.status()
                self.assertEqual(out, "running\n")
                if said:
                    self.assertIn(f"SKELVANE_SLURM_STATUS_TIMEOUT is {said}, not a whole number "
                                  "of seconds from 1: 30 taken", err)
                with open(self.log + ".timeout") as handle:
                    given = [line.split() for line in handle.read().splitlines()]
                os.remove(self.log + ".timeout")
                self.assertEqual([words[0] for words in given], ["-k", "-k"])
                shares = [float(kill) + float(term) for _, kill, term in given]
                # sacct half of it, scontrol what sacct left, each with TERM 2 s before KILL.
                self.assertTrue(14 <= shares[0] <= 15 and 28 <= shares[1] <= 30 and
                                all(float(kill) == 2 for _, kill, _ in given), given)

    def test_a_job_id_that_is_not_slurms_is_refused_and_names_no_file(self):
        run = os.path.join(self.work, "a", "run")
        os.makedirs(run)
        before = sorted(os.listdir(self.work))
        for job in ("5;../../../x", "../../x", "5/6", "5;west/east", "5;", ";west", "abc",
                    "5 6", "5\nx", "-5", "5;west;east", "\xe9"):
            with self.subTest(job=job):
                result = subprocess.run([STATUS, job], cwd=run, env=self.env, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertRegex(result.stderr, r"^status-sacct.sh: job ID .* is not SLURM's "
                                 r".*; usage: status-sacct.sh JOBID\[;CLUSTER\], as sbatch "
                                 r"--parsable prints it\n$")
                self.assertEqual(self.calls(), [], "SLURM was asked")
        self.assertEqual(sorted(os.listdir(self.work)), before)
        self.assertEqual(os.listdir(os.path.join(self.work, "a")), ["run"])
        self.assertEqual(os.listdir(os.path.join(run)), [])

    def test_called_without_one_id_it_says_what_it_needs(self):
        for arguments in ([], ["1", "2"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([STATUS, *arguments], cwd=self.work, env=self.env,
                                        text=True, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr,
                                 f"status-sacct.sh: called with {len(arguments)} arguments, "
                                 "not one job ID; usage: status-sacct.sh JOBID[;CLUSTER], as "
                                 "sbatch --parsable prints it\n")

    def test_links_planted_where_markers_go_are_never_followed(self):
        elsewhere = os.path.join(self.work, "elsewhere")
        os.mkdir(elsewhere)
        victim = os.path.join(elsewhere, "study.csv")
        with open(victim, "w") as handle:
            handle.write("keep\n")
        os.makedirs(os.path.dirname(self.marker()))
        os.symlink(victim, self.marker())
        os.symlink(elsewhere, self.marker("west.31"))
        self.assertEqual(self.status()[0], "running\n")
        self.assertEqual(self.status("31;west")[0], "running\n")
        self.assertFalse(os.path.islink(self.marker()) or os.path.islink(self.marker("west.31")))
        self.assertEqual(os.listdir(elsewhere), ["study.csv"])
        with open(victim) as handle:
            self.assertEqual(handle.read(), "keep\n")

        shutil.rmtree(os.path.join(self.work, ".snakemake"))
        os.mkdir(os.path.join(self.work, ".snakemake"))
        os.symlink(elsewhere, os.path.dirname(self.marker()))
        self.answer(sacct=("COMPLETED|0:0\n", 0), scontrol=("", 1))
        out, err = self.status()
        self.assertEqual(out, "failed\n")
        self.assertEqual(err, "SLURM job 4242 cannot be asked about: folder "
                              "'.snakemake/slurm-status' cannot be used: it is a symbolic link; "
                              "failed\n")
        self.assertEqual(os.listdir(elsewhere), ["study.csv"])

    def test_a_damaged_mark_starts_the_wait_anew(self):
        os.makedirs(os.path.dirname(self.marker()))
        with open(self.marker(), "w") as handle:
            handle.write("garbage")
        self.assertEqual(self.status()[0], "running\n")
        with open(self.marker()) as handle:
            self.assertLessEqual(abs(int(handle.read()) - time.time()), 5)


if __name__ == "__main__":
    unittest.main()
