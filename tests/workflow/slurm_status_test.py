"""Tests of the SLURM profile's status script (workflow/profiles/slurm/status-sacct.sh) against
stand-in sacct and scontrol commands that answer as SLURM 22.05 does: every job state, accounting
disabled or out of reach, a job the controller no longer holds, a controller out of reach."""

import os
import shutil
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

    def test_a_damaged_mark_starts_the_wait_anew(self):
        os.makedirs(os.path.dirname(self.marker()))
        with open(self.marker(), "w") as handle:
            handle.write("garbage")
        self.assertEqual(self.status()[0], "running\n")
        with open(self.marker()) as handle:
            self.assertLessEqual(abs(int(handle.read()) - time.time()), 5)


if __name__ == "__main__":
    unittest.main()
