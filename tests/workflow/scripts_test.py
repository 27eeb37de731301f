"""Unit tests of the workflow's gather, chunk tables, outlier rule, QC report and chunk folders
on cases the sample cohort never shows: chunks with different labels, cells that need quoting,
bytes that are not ASCII, carried columns, a tract whose MAD is 0, missing and NaN cells, a
subject without any value, an empty cohort, a metric other than FA, links planted at a chunk's
folders and files and at a job's log. The subject lists, tables and ID rules are the program's own
(skelvane_cohort_exe --list-subjects), tested with it."""

import contextlib
import io
import math
import os
import runpy
import shutil
import stat
import sys
import types
import unittest

# The workflow's folder is installed as it is in the source tree: no caches in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))

from harness import PNG_SIGNATURE, FolderTest, read_bytes  # noqa: E402
from cohort_tables import (group_table_text, merge_group_tables, parse_group_table,  # noqa: E402
                           subject_table_text)
from robust_outliers import TractSpread, is_outlier  # noqa: E402
import qc  # noqa: E402
from output_folders import FolderRefused, folder_fault  # noqa: E402

SCRIPTS = os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts")


class GatherTest(unittest.TestCase):
    def test_union_of_labels_in_byte_order_rows_in_chunk_order_cells_as_written(self):
        # Latin-1 text stands for the files' bytes: "\xc3\xa9" is UTF-8 "é", which sorts
        # after every ASCII label by its bytes, as "B" sorts before "a"; "a,b" and 'say "x"'
        # need quoting.
        first = parse_group_table(
            'subjectID,b,"a,b",\xc3\xa9\n'
            's2,0.500000,1e-05,-nan\n'
            '"s,1",0.25,,7\n', "first")
        second = parse_group_table(
            'subjectID,B,b,"say ""x"""\n'
            's0,3,0.4,\n', "second")
        merged = group_table_text(merge_group_tables([first, second]))
        self.assertEqual(
            merged,
            'subjectID,B,"a,b",b,"say ""x""",\xc3\xa9\n'
            's2,,1e-05,0.500000,,-nan\n'
            '"s,1",,,0.25,,7\n'
            's0,3,,0.4,,\n')

    def test_a_chunk_without_successful_subjects_adds_no_row_and_no_label(self):
        table = parse_group_table("subjectID,x\ns1,1\n", "one")
        empty = parse_group_table("subjectID\n", "empty")
        self.assertEqual(group_table_text(merge_group_tables([empty, table, empty])),
                         "subjectID,x\ns1,1\n")

    def test_a_damaged_chunk_table_is_refused(self):
        with self.assertRaisesRegex(ValueError, "line 2 has 3 cells, the header 2"):
            parse_group_table("subjectID,x\ns1,1,2\n", "damaged")
        with self.assertRaisesRegex(ValueError, "not a group table"):
            parse_group_table("Tract,Average,nVoxels\n", "roi")

    def test_carried_columns_stay_beside_the_id_as_written(self):
        # A session "01" stays "01", a site with a comma stays quoted, an empty age empty.
        first = parse_group_table('subjectID,session,site,age,b\n'
                                  's1,01,"A,1",34,0.5\n', "first", carried=3)
        second = parse_group_table('subjectID,session,site,age,a\n'
                                   's1,02,B,,7\n', "second", carried=3)
        self.assertEqual(first.labels, ["b"])
        self.assertEqual(group_table_text(merge_group_tables([first, second])),
                         'subjectID,session,site,age,a,b\n'
                         's1,01,"A,1",34,,0.5\n'
                         's1,02,B,,7,\n')

    def test_chunks_that_carry_other_columns_are_refused(self):
        first = parse_group_table("subjectID,site,x\ns1,A,1\n", "first", carried=1)
        second = parse_group_table("subjectID,sex,x\ns2,F,1\n", "second", carried=1)
        with self.assertRaisesRegex(ValueError, "carry different columns"):
            merge_group_tables([first, second])


class ChunkTableTest(unittest.TestCase):
    def test_every_cell_quoted_the_carried_columns_after_the_id(self):
        self.assertEqual(
            subject_table_text(["FA", "MD"], [('#1, "x"', ["/d/a.nii", ""], ["01", "a,b"]),
                                              ("s2", ["/d/b.nii", "/d/c.nii"], ["", "B"])],
                               ["session", "site,x"]),
            'id,session,"site,x",FA,MD\n'
            '"#1, ""x""","01","a,b","/d/a.nii",""\n'
            '"s2","","B","/d/b.nii","/d/c.nii"\n')
        self.assertEqual(subject_table_text(["FA"], [("s", ["/d/a.nii"])]),
                         'id,FA\n"s","/d/a.nii"\n')


class OutlierRuleTest(unittest.TestCase):
    def test_scaled_mad_and_the_threshold(self):
        # Median 10, MAD 1, scale 1.4826: 15 is 3.37 out, 16 is 4.05 out.
        spread = TractSpread([9, 10, 11, 10, 9, 11, 15, 16, 10])
        self.assertEqual(spread.median, 10)
        self.assertAlmostEqual(spread.scale, 1.4826)
        self.assertAlmostEqual(spread.robust_z(15), 5 / 1.4826)
        self.assertFalse(is_outlier(spread.robust_z(15), 3.5))
        self.assertTrue(is_outlier(spread.robust_z(16), 3.5))
        self.assertTrue(is_outlier(spread.robust_z(4), 3.5))
        self.assertTrue(is_outlier(spread.robust_z(15), 3.0))

    def test_mad_of_zero_falls_back_to_the_mean_absolute_deviation(self):
        # Six of eight equal: MAD 0; mean absolute deviation (0.1 + 0.9) / 8 = 0.125.
        spread = TractSpread([0.5] * 6 + [0.6, 1.4])
        self.assertEqual(spread.scale_from, "mean absolute deviation")
        self.assertAlmostEqual(spread.scale, 1.2533 * 0.125)
        self.assertFalse(is_outlier(spread.robust_z(0.6), 3.5))
        self.assertTrue(is_outlier(spread.robust_z(1.4), 3.5))
        self.assertIsNone(TractSpread([0.5] * 5).robust_z(0.5))
        self.assertIsNone(TractSpread([0.5] * 5).limits(3.5))

    def test_missing_and_nan_values_take_no_part(self):
        with_gaps = TractSpread([None, 1.0, math.nan, 2.0, 3.0, math.inf, 4.0, 100.0])
        plain = TractSpread([1.0, 2.0, 3.0, 4.0, 100.0])
        self.assertEqual((with_gaps.median, with_gaps.scale), (plain.median, plain.scale))
        self.assertIsNone(with_gaps.robust_z(None))
        self.assertIsNone(with_gaps.robust_z(math.nan))
        self.assertTrue(is_outlier(with_gaps.robust_z(100.0), 3.5))
        self.assertTrue(math.isnan(TractSpread([None, math.nan]).median))

    def test_fewer_than_five_values_are_not_judged(self):
        self.assertIsNone(TractSpread([1.0, 1.1, 1.3, None, 9.0]).robust_z(9.0))
        self.assertTrue(is_outlier(TractSpread([1.0, 1.1, 1.3, 1.2, 9.0]).robust_z(9.0), 3.5))


class QcReportTest(FolderTest):
    # Eight subjects. AverageFA: median 0.50, absolute deviations 0 0 .01 .01 .02 .02 .30, MAD
    # .01, scale .014826; s7 at -.30 / .014826 = -20.23. X-L: all equal, nothing judged. X-R
    # (s1 missing): median .30, deviations 0 0 0 .01 .01 .60, MAD .005, scale .007413; s6 at
    # .60 / .007413 = 80.94, s4 and s5 at +-1.35. X: four values, not judged. MID: MAD 0, mean
    # absolute deviation .3 / 7, scale 1.2533 x .042857 = .053713; s7 at .3 / .053713 = 5.59.
    # s8 has no value at all.
    AVERAGES = (
        "subjectID,AverageFA,MID,X,X-L,X-R\n"
        "s1,0.50,0.6,0.35,0.4,\n"
        "s2,0.52,0.6,0.36,0.4,0.30\n"
        "s3,0.48,0.6,0.34,0.4,0.30\n"
        "s4,0.51,0.6,0.9,0.4,0.31\n"
        "s5,0.49,0.6,,0.4,0.29\n"
        "s6,0.50,0.6,,0.4,0.90\n"
        "s7,0.20,0.9,,-nan,0.30\n"
        "s8,,,,,\n")
    VOXELS = (
        "subjectID,AverageFA,MID,X,X-L,X-R\n"
        "s1,1000,5,5,5,5\n"
        "s2,1010,5,5,5,5\n"
        "s3,990,5,5,5,5\n"
        "s4,1000,5,5,5,5\n"
        "s5,1005,5,5,5,5\n"
        "s6,995,5,5,5,5\n"
        "s7,600,5,5,0,5\n"
        "s8,1000,0,0,0,0\n")

    def report(self, averages, voxels, metric="FA"):
        for name, text in (("average.csv", averages), ("nvoxels.csv", voxels)):
            with open(self.path(name), "w", encoding="latin-1", newline="") as handle:
                handle.write(text)
        qc.report(self.path("average.csv"), self.path("nvoxels.csv"), metric, "Test study",
                  3.5, [self.path("qc.png"), self.path("qc.pdf")], self.path("outliers.csv"),
                  self.path("subjects.csv"))
        return (read_bytes(self.path("subjects.csv")).decode("latin-1"),
                read_bytes(self.path("outliers.csv")).decode("latin-1"))

    def test_every_subject_with_its_flagged_tracts_and_farthest_robust_z(self):
        subjects, outliers = self.report(self.AVERAGES, self.VOXELS)
        self.assertEqual(subjects,
                         "subjectID,metric,tracts_flagged,largest_robust_z,coverage,"
                         "empty_tracts,flags,reason\n"
                         "s1,FA,0,0.00,1.000,0,,\n"
                         "s2,FA,0,1.35,1.010,0,,\n"
                         "s3,FA,0,-1.35,0.990,0,,\n"
                         "s4,FA,0,1.35,1.000,0,,\n"
                         "s5,FA,0,-1.35,1.005,0,,\n"
                         "s6,FA,1,80.94,0.995,0,tract outliers,\n"
                         "s7,FA,2,-20.23,0.600,1,low coverage;empty tracts;tract outliers,\n"
                         "s8,FA,0,,1.000,4,empty tracts,\n")
        self.assertEqual(outliers,
                         "subjectID,tract,value,median,robust_z\n"
                         "s6,X-R,0.90,0.3,80.94\n"
                         "s7,AverageFA,0.20,0.5,-20.23\n"
                         "s7,MID,0.9,0.6,5.59\n")

    def test_the_title_names_the_study_the_metric_and_the_flagged_subjects(self):
        summary = [qc.SubjectRow(subject, count, z, 1.0, 0, flags, "") for subject, count, z, flags
                   in (("s1", 0, 0.5, []), ("s2", 3, -9.0, ["tract outliers"]),
                       ("s3", 1, 4.0, ["tract outliers"]), ("s4", 0, None, []))]
        self.assertEqual(qc.title("ADNI \xc3\xa9", "MD", summary, [None] * 4),
                         "ADNI \u00e9: average MD per tract, 4 subjects, 2 flagged "
                         "(4 outlier values)")

    def test_figure_as_png_and_pdf(self):
        self.report(self.AVERAGES, self.VOXELS)
        self.assertEqual(read_bytes(self.path("qc.png"))[:8], PNG_SIGNATURE)
        pdf = read_bytes(self.path("qc.pdf"))
        self.assertEqual(pdf[:5], b"%PDF-")
        self.assertIn(b"%%EOF", pdf[-32:])

    def test_the_metric_names_the_whole_skeleton_column(self):
        subjects, _ = self.report(self.AVERAGES.replace("AverageFA", "AverageMD"),
                                  self.VOXELS.replace("AverageFA", "AverageMD"), metric="MD")
        self.assertEqual(subjects.splitlines()[7],
                         "s7,MD,2,-20.23,0.600,1,low coverage;empty tracts;tract outliers,")

    def test_another_metric_on_the_axis_with_the_programs_whole_skeleton_column(self):
        # The programs label the whole skeleton AverageFA in every metric's tables.
        figures = []
        close = qc.plt.close
        qc.plt.close = lambda figure: (figures.append(figure), close(figure))
        try:
            subjects, _ = self.report(self.AVERAGES, self.VOXELS, metric="MD")
        finally:
            qc.plt.close = close
        self.assertEqual(subjects.splitlines()[7],
                         "s7,MD,2,-20.23,0.600,1,low coverage;empty tracts;tract outliers,")
        self.assertEqual(qc.tract_groups(["AverageFA", "X"], "MD")[0], (qc.WHOLE, [["AverageFA"]]))
        axes = figures[0].get_axes()
        self.assertEqual({ax.get_ylabel() for ax in axes[:-1]},
                         {"average MD (x10\u207b\u00b3 mm\u00b2/s)"})
        # 0.00085 mm^2/s is 0.85 x10^-3 mm^2/s on the axis.
        self.assertEqual(axes[0].yaxis.get_major_formatter()(0.00085, 0), "0.85")
        self.assertIn("average MD per tract", figures[0]._suptitle.get_text())
        self.assertIn("cohort median (1000 voxels)", axes[-1].get_title(loc="left"))

    def test_an_empty_cohort_gives_headers_and_a_figure(self):
        subjects, outliers = self.report("subjectID\n", "subjectID\n")
        self.assertEqual(subjects, "subjectID,metric,tracts_flagged,largest_robust_z,coverage,"
                                   "empty_tracts,flags,reason\n")
        self.assertEqual(outliers, "subjectID,tract,value,median,robust_z\n")
        self.assertEqual(read_bytes(self.path("qc.png"))[:8], PNG_SIGNATURE)

    def test_voxel_counts_of_other_subjects_are_refused(self):
        with self.assertRaisesRegex(ValueError, "do not list the same subjects"):
            self.report(self.AVERAGES, self.VOXELS.replace("s8,", "s9,"))

    def test_coverage_flags_a_low_skeleton_voxel_count(self):
        # Counts 600 990 995 1000 1000 1000 1005 1010: median 1000, MAD 5, scale 7.413.
        counts, spread = qc.coverage(
            [f"s{n}" for n in range(1, 9)],
            {"AverageFA": ["1000", "1010", "990", "1000", "1005", "995", "600", "1000"]},
            "AverageFA")
        self.assertEqual(spread.median, 1000)
        self.assertAlmostEqual(spread.robust_z(counts[6]), -400 / 7.413)
        self.assertFalse(is_outlier(spread.robust_z(counts[2]), 3.5))

    def test_tracts_grouped_whole_combined_midline_then_pairs(self):
        labels = ["ACR", "ACR-L", "ACR-R", "AverageFA", "BCC", "CC", "FX/ST-L", "FX/ST-R",
                  "FXST", "IC-L", "IC-R", "MCP", "UNC-L"]
        self.assertEqual(qc.tract_groups(labels, "FA"), [
            (qc.WHOLE, [["AverageFA"]]),
            (qc.BOTH_SIDES, [["ACR"], ["FXST"]]),
            (qc.MIDLINE, [["BCC"], ["CC"], ["MCP"]]),
            (qc.PAIRS, [["ACR-L", "ACR-R"], ["FX/ST-L", "FX/ST-R"], ["IC-L", "IC-R"]]),
            (qc.ONE_SIDED, [["UNC-L"]]),
        ])
        self.assertEqual(qc.tract_groups(["AverageFA", "AverageMD"], "MD"),
                         [(qc.WHOLE, [["AverageMD"]]), (qc.MIDLINE, [["AverageFA"]])])


ME = 1000
# (case, lstat's mode and owner, the reason or None for a folder that may take the outputs).
FOLDER_FAULTS = [
    ("the caller's folder", stat.S_IFDIR | 0o755, ME, None),
    ("the caller's folder, open to its group", stat.S_IFDIR | 0o775, ME, None),
    ("the caller's folder, open to all, sticky", stat.S_IFDIR | 0o1777, ME, None),
    ("another user's folder", stat.S_IFDIR | 0o755, 1001, "it is owned by another user (uid 1001)"),
    ("another user's folder open to their group", stat.S_IFDIR | 0o770, 1001,
     "it is owned by another user (uid 1001) and writable by group or others"),
    ("another user's folder open to all", stat.S_IFDIR | 0o777, 1001,
     "it is owned by another user (uid 1001) and writable by group or others"),
    ("root's sticky /tmp", stat.S_IFDIR | 0o1777, 0,
     "it is owned by another user (uid 0) and writable by group or others"),
    ("a link of the caller's", stat.S_IFLNK | 0o777, ME, "it is a symbolic link"),
    ("a link of another user's", stat.S_IFLNK | 0o777, 1001, "it is a symbolic link"),
    ("a file", stat.S_IFREG | 0o644, ME, "it is not a folder"),
    ("a FIFO", stat.S_IFIFO | 0o644, ME, "it is not a folder"),
]


class FolderFaultTest(unittest.TestCase):
    def test_links_other_users_folders_and_files_are_refused(self):
        for case, mode, owner, fault in FOLDER_FAULTS:
            with self.subTest(case):
                status = os.stat_result((mode, 1, 1, 1, owner, owner, 0, 0, 0, 0))
                self.assertEqual(folder_fault(status, ME), fault)


# Stands in for skelvane_cohort_exe: group tables in --out of every subject in --subjects.
PROGRAM = """#!/bin/sh
echo "$*" >>"$STAND_IN_LOG"
while [ $# -gt 0 ]; do
  case $1 in --out) out=$2 ;; --subjects) list=$2 ;; esac
  shift
done
for table in group_average.csv group_nvoxels.csv; do
  { echo subjectID,AverageFA; sed 's|.*/||; s|[.]nii$|,1|' "$list"; } >"$out/$table"
done
echo tract,description,hemisphere,kind,parts >"$out/tracts.csv"
sed 's|.*|{"status": "succeeded"}|' "$list" | paste -sd, - |
  sed 's|^|{"subjects": [|; s|$|]}|' >"$out/provenance.json"
"""


class ChunkFoldersTest(FolderTest):
    """run_chunk.py as Snakemake runs it, for chunk 000 of results folder res/, with links
    planted where another user of a shared folder could have planted them."""

    enter = True

    def setUp(self):
        super().setUp()
        os.makedirs("res/chunks/chunk000")
        os.makedirs("res/logs")
        # The other study, whose files no step of this one may touch.
        os.makedirs("other/chunks/chunk000/FA")
        for name in ("p01_ROIout.csv", "group_average.csv", "failed_subjects.csv",
                     "chunks/chunk000/group_average.csv", "chunks/chunk000/FA/p01_ROIout.csv"):
            with open(os.path.join("other", name), "w") as handle:
                handle.write(f"the other study's {name}\n")
        self.other = self.snapshot("other")
        with open("program.sh", "w") as handle:
            handle.write(PROGRAM)
        os.chmod("program.sh", 0o755)
        os.environ["STAND_IN_LOG"] = os.path.join(self.folder, "program.log")
        self.addCleanup(os.environ.pop, "STAND_IN_LOG")

    def snapshot(self, top):
        files = {}
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                files[path] = (os.path.islink(path), read_bytes(path))
        return files

    def run_chunk(self, metrics=None):
        chunk = "res/chunks/chunk000"
        tables = [chunk] if metrics is None else [os.path.join(chunk, m) for m in metrics]
        smk = types.SimpleNamespace(
            input=types.SimpleNamespace(lut="lut.txt", skeleton="s.nii", atlas="a.nii"),
            output=types.SimpleNamespace(
                average=[os.path.join(t, "group_average.csv") for t in tables],
                nvoxels=[os.path.join(t, "group_nvoxels.csv") for t in tables],
                long=[], tracts=os.path.join(chunk, "tracts.csv"),
                failed=os.path.join(chunk, "failed_subjects.csv")),
            params=types.SimpleNamespace(subjects=[("s1", ["data/s1.nii"])], metrics=metrics,
                                         carried=[], id_from="name"),
            log=["res/logs/chunk000.log"], threads=1, wildcards=types.SimpleNamespace(chunk="000"),
            config={"program": os.path.join(self.folder, "program.sh")})
        runpy.run_path(os.path.join(SCRIPTS, "run_chunk.py"), init_globals={"snakemake": smk})

    def test_a_refused_folder_ends_the_job_before_anything_is_deleted_or_written(self):
        def replace(path, target):
            shutil.rmtree(path)
            os.symlink(target, path)

        def make_file(path):
            shutil.rmtree(path)
            with open(path, "w") as handle:
                handle.write("x\n")

        # (case, what is planted, the folder and reason of the refusal, the metrics).
        cases = [
            ("the chunk folder a link to the other study's",
             lambda: replace("res/chunks/chunk000", "../../other"),
             "'res/chunks/chunk000': it is a symbolic link", None),
            ("the results folder a link", lambda: replace("res", "other"),
             "'res': it is a symbolic link", None),
            ("the chunks folder a link", lambda: replace("res/chunks", "../other/chunks"),
             "'res/chunks': it is a symbolic link", None),
            ("the log folder a link", lambda: replace("res/logs", "../other"),
             "'res/logs': it is a symbolic link", None),
            ("the chunk folder a file", lambda: make_file("res/chunks/chunk000"),
             "'res/chunks/chunk000': it is not a folder", None),
            ("a metric folder a link", lambda: os.symlink("../../../other/chunks/chunk000/FA",
                                                           "res/chunks/chunk000/FA"),
             "'res/chunks/chunk000/FA': it is a symbolic link", ["FA"]),
        ]
        for case, plant, refusal, metrics in cases:
            with self.subTest(case):
                plant()
                with self.assertRaises(SystemExit) as ended:
                    self.run_chunk(metrics)
                self.assertEqual(str(ended.exception), f"chunk: cannot use output folder {refusal}")
                self.assertEqual(self.snapshot("other"), self.other)
                self.assertFalse(os.path.exists("program.log"), "the program was run")
                for path in ("res", "res/chunks", "res/logs", "res/chunks/chunk000"):
                    if os.path.islink(path) or os.path.isfile(path):
                        os.remove(path)
                    if os.path.islink(os.path.join(path, "FA")):
                        os.remove(os.path.join(path, "FA"))
                    os.makedirs(path, exist_ok=True)

    def test_links_planted_at_the_chunks_files_are_replaced_or_removed_never_followed(self):
        planted = {"res/chunks/chunk000/s9_ROIout.csv": "other/p01_ROIout.csv",
                   "res/chunks/chunk000/group_average.csv": "other/group_average.csv",
                   "res/chunks/chunk000/subjects.txt": "other/chunks/chunk000/group_average.csv",
                   "res/chunks/chunk000/failed_subjects.csv": "other/failed_subjects.csv",
                   # The name of this process's temporary file for it.
                   f"res/chunks/chunk000/subjects.txt.tmp{os.getpid()}": "other/p01_ROIout.csv",
                   "res/logs/chunk000.log": "other/chunks/chunk000/FA/p01_ROIout.csv"}
        for link, target in planted.items():
            os.symlink(os.path.join(self.folder, target), link)
        self.run_chunk()
        self.assertEqual(self.snapshot("other"), self.other)
        chunk = self.snapshot("res")
        self.assertFalse(any(is_link for is_link, _ in chunk.values()), sorted(chunk))
        self.assertNotIn("res/chunks/chunk000/s9_ROIout.csv", chunk)
        self.assertEqual(chunk["res/chunks/chunk000/subjects.txt"][1], b"data/s1.nii\n")
        self.assertEqual(chunk["res/chunks/chunk000/group_average.csv"][1],
                         b"subjectID,AverageFA\ns1,1\n")
        self.assertEqual(chunk["res/chunks/chunk000/failed_subjects.csv"][1],
                         b"subjectID,image,reason\n")


class JobLogTest(FolderTest):
    """gather.py as Snakemake runs it for results folder res/ of two chunks: its messages on
    stderr and in its log, an error that ends it as the log's last line, links planted at the
    log and its folder never followed."""

    enter = True

    def setUp(self):
        super().setUp()
        os.makedirs("res/logs")
        os.makedirs("other")
        self.write("other/table.csv", "the other study's table\n")
        for chunk, subject in (("000", "s1"), ("001", "s2")):
            folder = f"res/chunks/chunk{chunk}"
            os.makedirs(folder)
            for table in ("group_average.csv", "group_nvoxels.csv"):
                self.write(f"{folder}/{table}", f"subjectID,AverageFA\n{subject},1\n")
            self.write(f"{folder}/tracts.csv", "tract,description,hemisphere,kind,parts\n")
            self.write(f"{folder}/failed_subjects.csv", "subjectID,image,reason\n")
        self.write("res/chunks/chunk001/failed_subjects.csv",
                   "subjectID,image,reason\ns3,data/s3.nii,cannot open image 'data/s3.nii'\n")

    def write(self, path, text):
        with open(path, "w") as handle:
            handle.write(text)

    def gather(self):
        """Runs the gather; its stderr."""
        chunks = [f"res/chunks/chunk{chunk}" for chunk in ("000", "001")]
        smk = types.SimpleNamespace(
            input=types.SimpleNamespace(**{
                name: [os.path.join(c, f"{table}.csv") for c in chunks]
                for name, table in (("average", "group_average"), ("nvoxels", "group_nvoxels"),
                                    ("failed", "failed_subjects"), ("tracts", "tracts"))},
                long=[]),
            output=types.SimpleNamespace(
                average=["res/group_average.csv"], nvoxels=["res/group_nvoxels.csv"], long=[],
                failed="res/failed_subjects.csv", tracts="res/tracts.csv"),
            params=types.SimpleNamespace(metrics=None, carried=[]),
            log=["res/logs/gather.log"])
        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            runpy.run_path(os.path.join(SCRIPTS, "gather.py"), init_globals={"snakemake": smk})
        return said.getvalue()

    def test_a_message_is_on_stderr_and_in_the_log_which_replaces_a_link_at_its_name(self):
        os.symlink(os.path.join(self.folder, "other", "table.csv"), "res/logs/gather.log")
        said = self.gather()
        failed = ("gather: 1 subjects or their metrics failed and are not in the group tables; "
                  "see res/failed_subjects.csv\n")
        self.assertEqual(said, failed)
        self.assertFalse(os.path.islink("res/logs/gather.log"))
        self.assertEqual(read_bytes("res/logs/gather.log").decode(),
                         "gather: the group tables of 2 chunks joined into "
                         "res/group_average.csv, res/group_nvoxels.csv\n" + failed)
        self.assertEqual(read_bytes("other/table.csv"), b"the other study's table\n")
        self.assertEqual(read_bytes("res/group_average.csv"), b"subjectID,AverageFA\ns1,1\ns2,1\n")

    def test_an_error_that_ends_the_job_is_the_last_line_of_its_log(self):
        self.write("res/chunks/chunk001/tracts.csv", "tract,description\n")
        with self.assertRaisesRegex(ValueError, "the chunks' tracts.csv differ"):
            self.gather()
        self.assertEqual(read_bytes("res/logs/gather.log").decode().splitlines()[-1],
                         "ValueError: gather: the chunks' tracts.csv differ; were they run with "
                         "other look-up tables?")

    def test_a_log_folder_that_is_a_link_ends_the_job_before_anything_is_written(self):
        shutil.rmtree("res/logs")
        os.symlink("../other", "res/logs")
        with self.assertRaisesRegex(FolderRefused,
                                    "^cannot use output folder 'res/logs': it is a symbolic link$"):
            self.gather()
        self.assertEqual(sorted(os.listdir("other")), ["table.csv"])
        self.assertFalse(os.path.exists("res/group_average.csv"))


if __name__ == "__main__":
    unittest.main()
