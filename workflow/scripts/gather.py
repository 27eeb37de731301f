"""Snakemake script of rule `gather`: joins the chunks' group tables into the cohort's.

The result is byte-identical to the tables one skelvane_cohort_exe run over the whole cohort
writes (see cohort_tables.py for how), for each metric of a subject table in its own folder.
The long table of a subject table holds each subject's lines in subject order, so the chunks'
lines one after the other are those of one run. Subjects that failed in any chunk are listed
together in failed_subjects.csv; the tract table, the same in every chunk, is copied. Its
messages go to the console and to the rule's log.
"""

import os

from cohort_tables import (ENCODING, csv_cell, failed_header, group_table_text,
                           merge_group_tables, read_group_table, write_text)
from job_log import JobLog


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def write_bytes(path, data):
    """Through a temporary file beside `path`, as write_text writes."""
    temporary = f"{path}.tmp{os.getpid()}"
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, path)


def long_header(carried):
    """group_long.csv's header: the ID, the carried columns, then the long table's own."""
    return ("subjectID" + "".join("," + csv_cell(name) for name in carried) +
            ",metric,tract,average,nvoxels\n")


def records_after(path, header):
    """The lines of a chunk's table after its header line; its lines are whole records (no
    ID, carried cell or label holds LF)."""
    with open(path, encoding=ENCODING, newline="") as handle:
        first, _, rest = handle.read().partition("\n")
    if first + "\n" != header:
        raise ValueError(f"gather: '{path}' does not start with the header {header.strip()!r}")
    return rest


def main(smk, log):
    # One list per table kind, metric by metric within each chunk, so every metric's tables
    # are every `metrics`-th of them.
    metrics = len(smk.params.metrics or [None])
    carried = list(smk.params.carried or [])
    for chunk_tables, gathered in ((smk.input.average, smk.output.average),
                                   (smk.input.nvoxels, smk.output.nvoxels)):
        for metric, path in enumerate(gathered):
            table = merge_group_tables(
                [read_group_table(chunk, len(carried)) for chunk in chunk_tables[metric::metrics]])
            write_text(path, group_table_text(table))
    if smk.params.metrics:
        header = long_header(carried)
        write_text(smk.output.long[0], header + "".join(
            records_after(path, header) for path in smk.input.long))

    # Every chunk ran with the one look-up table, so every chunk's tract table is the same.
    tracts = [read_bytes(path) for path in smk.input.tracts]
    if any(table != tracts[0] for table in tracts):
        raise ValueError("gather: the chunks' tracts.csv differ; were they run with other "
                         "look-up tables?")
    write_bytes(smk.output.tracts, tracts[0])

    header = failed_header(carried)
    failures = "".join(records_after(path, header) for path in smk.input.failed)
    write_text(smk.output.failed, header + failures)
    chunks = len(smk.input.tracts)
    log.note(f"gather: the group tables of {chunks} chunk{'s' if chunks != 1 else ''} joined "
             f"into {', '.join(list(smk.output.average) + list(smk.output.nvoxels))}")
    if failures:
        log.say(f"gather: {failures.count(chr(10))} subjects or their metrics failed and are not "
                f"in the group tables; see {smk.output.failed}")


with JobLog(snakemake.log[0]) as job_log:  # noqa: F821 - provided by Snakemake's script directive
    main(snakemake, job_log)  # noqa: F821
