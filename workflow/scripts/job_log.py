"""A job's log: the file that its rule's `log:` names, in OUT/logs/.

Snakemake names a failed job's log to the reader, and on a cluster the console of the job is
the scheduler's output file; so a script says each of its messages on stderr, the workflow's
console, and writes it to its log too. An error that ends the job is the log's last line.
"""

import os
import sys
import traceback

from output_folders import new_file_at, open_folder_path


def open_log(log_path):
    """A descriptor, open for writing, of a new file at `log_path` (RESULTS/logs/NAME), its
    folder entered from the results folder down, so that a link planted at either is never
    followed."""
    folder_path = os.path.dirname(log_path)
    results = os.path.dirname(folder_path) or "."
    folder = open_folder_path(results, [os.path.basename(folder_path)])
    try:
        return new_file_at(folder, os.path.basename(log_path))
    finally:
        os.close(folder)


class JobLog:
    """`with JobLog(path) as log:` runs a job's work with `log.say` (stderr and the log) and
    `log.note` (the log alone)."""

    def __init__(self, log_path):
        self.handle = open(open_log(log_path), "w", encoding="utf-8", errors="backslashreplace")

    def say(self, line):
        print(line, file=sys.stderr, flush=True)
        self.note(line)

    def note(self, line):
        self.handle.write(line + "\n")
        self.handle.flush()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if error is not None:
            self.handle.write("".join(traceback.format_exception_only(kind, error)))
        self.handle.close()
        return False
