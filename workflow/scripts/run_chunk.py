"""Snakemake script of rule `chunk`: runs skelvane_cohort_exe on one chunk of the cohort.

The chunk's subjects arrive as a parameter and are written to a list file (a subject table,
for a cohort of several metrics) here, inside the job, rather than passed on a command line
that a chunk of thousands of paths would overflow.

A subject that fails (unreadable, other extents, damaged) is left out of the chunk's group
tables by the program, which then ends with status 1. Such a run still completed: its tables
are what one cohort run over the whole cohort would hold for this chunk, so the job succeeds
and records the failed subjects, with the program's reason, in failed_subjects.csv. With
`stop_on_failed_subject: true` it fails instead. Any other outcome (a bad look-up table,
skeleton or atlas, a missing program) fails the job.
"""

import os
import subprocess
import sys

from cohort_tables import (ENCODING, FAILED_HEADER, csv_cell, read_group_table,
                           subject_table_text)
from output_folders import (FolderMissing, FolderRefused, new_file_at, open_folder,
                            open_folder_path, write_text_at)

# What skelvane_cohort_exe's exit statuses other than 0 and 1 mean.
STATUS_MEANINGS = {2: "the command line or the chunk's subject list or table was refused",
                   3: "nothing could be computed: a look-up table, skeleton or atlas that cannot "
                      "be used, or an output folder that cannot be written"}


def fail(message, log_path):
    """Ends the job with the reason in the log, which is where Snakemake sends a reader of a failed
    job, as well as on stderr, which on a cluster goes to the scheduler's job output."""
    tail = []
    if os.path.exists(log_path):
        with open(log_path, encoding="utf-8", errors="replace") as log:
            tail = log.readlines()[-20:]
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(f"chunk: {message}\n")
    if tail:
        message += f"\nlast lines of {log_path}:\n" + "".join("  " + line for line in tail)
    sys.exit(f"chunk: {message}")


def failure_reasons(log_path, ids):
    """The reason the program gave for each failed subject: its line "subject 'ID': reason".
    The same prefix marks the subject's warnings, "subject 'ID': warning: ...", which may come
    before it."""
    reasons = {}
    with open(log_path, encoding=ENCODING) as log:
        for line in log:
            for subject in ids:
                prefix = f"subject '{subject}': "
                if subject not in reasons and line.startswith(prefix) and \
                        not line.startswith(prefix + "warning: "):
                    reasons[subject] = line[len(prefix):].rstrip("\n")
    return reasons


def remove_earlier_tables(chunk, out_dir):
    """Tables left by an earlier run of this chunk must not pass for this run's, nor may the
    per-subject tables of subjects that are no longer in it; a metric's folder is one level
    down. `chunk` is the descriptor of folder `out_dir`."""
    folders = [chunk] + [open_folder(entry.name, os.path.join(out_dir, entry.name), chunk)
                         for entry in os.scandir(chunk) if entry.is_dir(follow_symlinks=False)]
    try:
        for folder in folders:
            for name in os.listdir(folder):
                if name in ("group_average.csv", "group_nvoxels.csv", "group_long.csv") or \
                        name.endswith(("_ROIout.csv", "_combined.csv")):
                    os.unlink(name, dir_fd=folder)
    finally:
        for folder in folders[1:]:
            os.close(folder)


def failed_image(metrics, images, reason):
    """The image to name beside a failed subject: its one image, or of a subject table the
    image of the metric that the program's reason names ("metric MD: ..."), else none."""
    if not metrics:
        return images[0]
    for metric, image in zip(metrics, images):
        if reason.startswith(f"metric {metric}: "):
            return image
    return ""


def enter_folders(out_dir, log_path, metrics):
    """Descriptors of the chunk's folder and the log's, each checked from the results folder
    down, and the chunk's metric folders checked; a folder that is refused ends the job with
    its one line, written nowhere else, as the log's folder may be the one refused."""
    results = os.path.dirname(os.path.dirname(out_dir)) or "."
    try:
        chunk = open_folder_path(results, [os.path.basename(os.path.dirname(out_dir)),
                                           os.path.basename(out_dir)])
        logs = open_folder_path(results,
                                os.path.relpath(os.path.dirname(log_path), results).split(os.sep))
        for metric in metrics or []:
            try:
                os.close(open_folder(metric, os.path.join(out_dir, metric), chunk))
            except FolderMissing:
                pass
        remove_earlier_tables(chunk, out_dir)
    except FolderRefused as refused:
        sys.exit(f"chunk: {refused}")
    return chunk, logs


def main(smk):
    out_dir = os.path.dirname(smk.output.failed)
    log_path = smk.log[0]
    chunk, logs = enter_folders(out_dir, log_path, smk.params.metrics)

    subjects = [(identifier, list(images)) for identifier, images in smk.params.subjects]
    metrics = smk.params.metrics
    if metrics:
        # The table's relative paths were made relative to the working folder, but the
        # program takes them from the folder of the table written here.
        list_path = os.path.join(out_dir, "subjects.csv")
        write_text_at(chunk, "subjects.csv", subject_table_text(
            metrics, [(identifier, [image if image.startswith("/") else
                                    os.path.join(os.getcwd(), image) for image in images])
                      for identifier, images in subjects]))
    else:
        list_path = os.path.join(out_dir, "subjects.txt")
        write_text_at(chunk, "subjects.txt", "".join(images[0] + "\n" for _, images in subjects))

    config = smk.config
    environment = dict(os.environ)
    if config.get("fsloutputtype"):
        environment["FSLOUTPUTTYPE"] = str(config["fsloutputtype"])
    program = str(config.get("program") or "skelvane_cohort_exe")
    command = [program, "--lut", smk.input.lut, "--skeleton", smk.input.skeleton,
               "--atlas", smk.input.atlas, "--out", out_dir, "--jobs", str(smk.threads),
               "--subjects", list_path]
    if not metrics and smk.params.id_from != "name":
        command += ["--id-from", smk.params.id_from]
    try:
        with open(new_file_at(logs, os.path.basename(log_path)), "w") as log:
            status = subprocess.call(command, stdout=log, stderr=log, env=environment)
    except OSError as error:
        fail(f"cannot run '{program}' ({error.strerror}); set `program` in the config file "
             "to the path of skelvane_cohort_exe", log_path)

    if status in STATUS_MEANINGS:
        fail(f"{program} ended with status {status}: {STATUS_MEANINGS[status]}", log_path)
    tables = list(smk.output.average) + list(smk.output.nvoxels) + list(smk.output.long)
    if status not in (0, 1) or not all(os.path.exists(table) for table in tables):
        fail(f"{program} ended with status {status} without writing the group tables", log_path)

    done = [subject for subject, _ in read_group_table(smk.output.average[0]).rows]
    for table in tables[1:len(smk.output.average) + len(smk.output.nvoxels)]:
        if [subject for subject, _ in read_group_table(table).rows] != done:
            fail(f"the group tables of {program} do not list the same subjects: "
                 f"'{smk.output.average[0]}' and '{table}'", log_path)
    listed = set(done)
    failed = [(identifier, images) for identifier, images in subjects if identifier not in listed]
    if status == 0 and failed:
        fail(f"{program} reported success but left out {len(failed)} subjects", log_path)
    if status == 1 and not failed:
        fail(f"{program} ended with status 1 but every subject is in the group table", log_path)

    reasons = failure_reasons(log_path, [subject for subject, _ in failed])
    failed = [(identifier, failed_image(metrics, images, reasons.get(identifier, "")))
              for identifier, images in failed]
    write_text_at(chunk, os.path.basename(smk.output.failed),
                  FAILED_HEADER +
                  "".join(f"{csv_cell(s)},{csv_cell(i)},{csv_cell(reasons.get(s, ''))}\n"
                          for s, i in failed))
    if failed:
        names = ", ".join(subject for subject, _ in failed)
        print(f"chunk {smk.wildcards.chunk}: {len(failed)} of {len(subjects)} subjects failed "
              f"and are left out: {names} (see {smk.output.failed})", file=sys.stderr)
        if config.get("stop_on_failed_subject"):
            # Snakemake removes the outputs of a failed job; the log stays.
            fail("stopping, as stop_on_failed_subject is set", log_path)


main(snakemake)  # noqa: F821 - provided by Snakemake's script directive
