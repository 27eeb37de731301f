"""Snakemake script of rule `gather`: joins the chunks' group tables into the cohort's.

The result is byte-identical to the table one skelvane_cohort_exe run over the whole cohort
writes (see cohort_tables.py for how). Subjects that failed in any chunk are listed together in
failed_subjects.csv.
"""

import sys

from cohort_tables import (ENCODING, group_table_text, merge_group_tables, read_group_table,
                           write_text)


def main(smk):
    for chunk_tables, gathered in ((smk.input.average, smk.output.average),
                                   (smk.input.nvoxels, smk.output.nvoxels)):
        table = merge_group_tables([read_group_table(path) for path in chunk_tables])
        write_text(gathered, group_table_text(table))

    # Each chunk's list after its header line; its lines are whole records (no cell holds LF).
    failures = ""
    for path in smk.input.failed:
        with open(path, encoding=ENCODING, newline="") as handle:
            failures += handle.read().split("\n", 1)[1]
    write_text(smk.output.failed, "subjectID,image,reason\n" + failures)
    if failures:
        print(f"gather: {failures.count(chr(10))} subjects failed and are not in the group tables; "
              f"see {smk.output.failed}", file=sys.stderr)


main(snakemake)  # noqa: F821 - provided by Snakemake's script directive
