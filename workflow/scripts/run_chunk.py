"""Snakemake script of rule `chunk`: runs skelvane_cohort_exe on one chunk of the cohort.

The chunk's subjects arrive as a parameter and are written to a list file (a subject table,
for a cohort of several metrics) here, inside the job, rather than passed on a command line
that a chunk of thousands of paths would overflow.

A subject that fails (unreadable, other extents, damaged) is left out of the chunk's group
tables by the program, which then ends with status 1, or 4 when every subject of the chunk
failed; a subject of a table whose one metric image fails is left out of that metric's tables
only. Such a run still completed: its tables are what one cohort run over the whole cohort
would hold for this chunk, so the job succeeds and records each failed subject and metric,
with the program's reason as its provenance.json gives it, in failed_subjects.csv. With
`stop_on_failed_subject: true` it fails instead. Any other outcome (a bad look-up table,
skeleton or atlas, a missing program) fails the job.
"""

import json
import os
import subprocess
import sys

from cohort_tables import csv_cell, failed_header, subject_table_text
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


def failures(provenance_path, subjects, metrics):
    """Each failed subject and metric as the program's provenance.json records it, in subject
    order: (its position among `subjects`, its image as the chunk was given it, the reason); the
    reason of a table's metric starts with "metric NAME: ", as the program's console line
    does."""
    with open(provenance_path, encoding="utf-8") as handle:
        records = json.load(handle)["subjects"]
    if len(records) != len(subjects):
        raise ValueError(f"'{provenance_path}' records {len(records)} subjects, "
                         f"the chunk has {len(subjects)}")
    found = []
    for position, record in enumerate(records):
        if record["status"] == "succeeded":
            continue
        images = subjects[position][1]
        if not metrics:
            found.append((position, images[0], record.get("reason", "")))
            continue
        for metric, image in zip(metrics, images):
            state = record["metrics"][metric]
            if state["status"] != "failed":
                continue
            reason = state.get("reason", "")
            # A subject failed as a whole (a table that could not be written) gives each of its
            # metrics its own reason, which names the metric already.
            if reason != record.get("reason"):
                reason = f"metric {metric}: {reason}"
            found.append((position, image or "", reason))
    return found


def remove_earlier_tables(chunk, out_dir):
    """Tables and the record left by an earlier run of this chunk must not pass for this run's,
    nor may the per-subject tables of subjects that are no longer in it; a metric's folder is one
    level down. `chunk` is the descriptor of folder `out_dir`."""
    folders = [chunk] + [open_folder(entry.name, os.path.join(out_dir, entry.name), chunk)
                         for entry in os.scandir(chunk) if entry.is_dir(follow_symlinks=False)]
    try:
        for folder in folders:
            for name in os.listdir(folder):
                if name in ("group_average.csv", "group_nvoxels.csv", "group_long.csv",
                            "tracts.csv", "provenance.json") or \
                        name.endswith(("_ROIout.csv", "_combined.csv")):
                    os.unlink(name, dir_fd=folder)
    finally:
        for folder in folders[1:]:
            os.close(folder)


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

    subjects = [tuple(subject) for subject in smk.params.subjects]
    metrics = smk.params.metrics
    carried = list(smk.params.carried or [])
    if metrics:
        # The table's relative paths were made relative to the working folder, but the
        # program takes them from the folder of the table written here.
        def absolute(image):
            return image if not image or image.startswith("/") else os.path.join(os.getcwd(),
                                                                                 image)
        list_path = os.path.join(out_dir, "subjects.csv")
        write_text_at(chunk, "subjects.csv", subject_table_text(
            metrics, [(subject[0], [absolute(image or "") for image in subject[1]],
                       list(subject[2]) if carried else []) for subject in subjects], carried))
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
    if carried:
        # The chunk's table holds the carried columns of the cohort's, which are no metrics.
        command += ["--metrics", ",".join(metrics)]
    try:
        with open(new_file_at(logs, os.path.basename(log_path)), "w") as log:
            status = subprocess.call(command, stdout=log, stderr=log, env=environment)
    except OSError as error:
        fail(f"cannot run '{program}' ({error.strerror}); set `program` in the config file "
             "to the path of skelvane_cohort_exe", log_path)

    if status in STATUS_MEANINGS:
        fail(f"{program} ended with status {status}: {STATUS_MEANINGS[status]}", log_path)
    tables = list(smk.output.average) + list(smk.output.nvoxels) + list(smk.output.long) + \
        [smk.output.tracts]
    provenance = os.path.join(out_dir, "provenance.json")
    if status not in (0, 1, 4) or not all(os.path.exists(table) for table in tables + [provenance]):
        fail(f"{program} ended with status {status} without writing the group tables", log_path)

    failed = failures(provenance, subjects, metrics)
    if status == 0 and failed:
        fail(f"{program} reported success but recorded {len(failed)} failures", log_path)
    if status != 0 and not failed:
        fail(f"{program} ended with status {status} but recorded no failure", log_path)
    # A session tells apart the subjects of one ID.
    sessions = "session" in carried
    write_text_at(chunk, os.path.basename(smk.output.failed), failed_header(carried) + "".join(
        csv_cell(subjects[k][0]) +
        ("," + csv_cell(subjects[k][2][carried.index("session")]) if sessions else "") +
        f",{csv_cell(image)},{csv_cell(reason)}\n" for k, image, reason in failed))
    if failed:
        names = ", ".join(dict.fromkeys(subjects[k][0] for k, _, _ in failed))
        print(f"chunk {smk.wildcards.chunk}: {len(failed)} failures among {len(subjects)} "
              f"subjects, left out of their metrics' tables: {names} (see {smk.output.failed})",
              file=sys.stderr)
        if config.get("stop_on_failed_subject"):
            # Snakemake removes the outputs of a failed job; the log stays.
            fail("stopping, as stop_on_failed_subject is set", log_path)


main(snakemake)  # noqa: F821 - provided by Snakemake's script directive
