"""Unit tests of the workflow's gather, subject tables, ID rules, outlier rule and QC report on
cases the sample cohort never shows: chunks with different labels, cells that need quoting,
bytes that are not ASCII, tables in CSV and TSV with comments, quotes and faults, BIDS paths
with and without sessions, a tract whose MAD is 0, missing and NaN cells, a subject without any
value, an empty cohort, a metric other than FA."""

import math
import os
import shutil
import sys
import tempfile
import unittest

# The workflow's folder is installed as it is in the source tree: no caches in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))

from harness import PNG_SIGNATURE, read_bytes  # noqa: E402
from cohort_tables import (group_table_text, merge_group_tables, parse_group_table,  # noqa: E402
                           read_subject_table, subject_id, subject_id_by, subject_table_text)
from robust_outliers import TractSpread, is_outlier  # noqa: E402
import qc  # noqa: E402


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

    def test_subject_ids_as_the_cohort_program_takes_them(self):
        self.assertEqual(subject_id("data/s01.nii.gz"), "s01")
        self.assertEqual(subject_id("s01.nii"), "s01")
        self.assertEqual(subject_id("/a.b/s01.HDR.GZ"), "s01")
        self.assertEqual(subject_id("s01.img.tar"), "s01.img.tar")


# (case, the table's bytes as Latin-1 text, its metrics, its rows as (ID, [image, ...])); the
# table is written as t/study.csv, so a relative image is taken from t/.
GOOD_TABLES = [
    ("csv", "id,FA,MD\ns1,a.nii.gz,b.nii.gz\n", ["FA", "MD"],
     [("s1", ["t/a.nii.gz", "t/b.nii.gz"])]),
    ("tsv, a comma and quotes in cells, a blank kept", 'id\tFA\n"a,b"\t x "y".nii \n',
     ["FA"], [('"a,b"', ['t/x "y".nii'])]),
    ("byte-order mark, CR-LF, comments, empty lines, blanks around cells",
     "\xef\xbb\xbfid, FA\r\n\r\n  # a comment\r\n s1 ,\t/abs/a.nii \r\n", ["FA"],
     [("s1", ["/abs/a.nii"])]),
    ("quoted cells: a comma, doubled quotes, a leading '#', blanks kept",
     'id,FA\n"#1, ""x""" , " a.nii"\n', ["FA"], [('#1, "x"', ["t/ a.nii"])]),
    ("no line feed at the end, metric names of '-' and '_'", "id,F-A,m_d\ns,a,b",
     ["F-A", "m_d"], [("s", ["t/a", "t/b"])]),
]

# (case, the table's text, the fault after "cannot read subject table 't/study.csv': ").
BAD_TABLES = [
    ("empty file", "", 'line 1: the header must start with "id" and a comma or a tab'),
    ("a list of paths", "a.nii\n", 'line 1: the header must start with "id" and a comma or '
     "a tab"),
    ("no metric", "id,\n", "line 1, column 2: the metric has no name"),
    ("id alone", "id\t\n", "line 1, column 2: the metric has no name"),
    ("a metric that names no folder", "id,FA,M/D\n",
     "line 1, column 3: metric 'M/D' may hold only letters, digits, '-' and '_', as it names "
     "a folder"),
    ("a metric twice", "id,FA,FA\n", "line 1, column 3: metric 'FA' is named twice"),
    ("too many cells", "id,FA\n# c\ns,a,b\n", "line 3: 3 cells where the header has 2"),
    ("an empty ID", "id,FA\n\"\",a\n", "line 2, column 1: the ID is empty"),
    ("an ID with a slash", "id,FA\na/b,a\n",
     "line 2, column 1: ID 'a/b' would name a folder, not a file"),
    ("an ID of '..'", "id,FA\n..,a\n", "line 2, column 1: ID '..' would name a folder, not a file"),
    ("a duplicate ID", "id,FA\ns,a\n\ns,b\n", "line 4, column 1: ID 's' is already on line 2"),
    ("an empty cell", "id,FA,MD\ns,a,  \n", "line 2, column 3: no image for metric MD"),
    ("an open quote", 'id,FA\ns,"a\n', "line 2, column 2: a quoted cell has no closing quote"),
    ("text after a quote", 'id,FA\ns,"a" b\n',
     "line 2, column 2: text follows the closing quote of a quoted cell"),
    ("a NUL byte", "id,FA\ns,a\0\n", "line 2 holds a NUL byte, so this is no text table"),
    ("CR line ends", "id,FA\rs,a\r", "line 1 holds a carriage return inside the line "
     "(CR line ends?)"),
    ("a line too long", "id,FA\ns," + "a" * 65535 + "\n",
     "line 2 is 65537 bytes long, more than the 65536 a table line may have"),
]


class SubjectTableTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skelvane-table-test-")
        os.mkdir(os.path.join(self.folder, "t"))
        self.cwd = os.getcwd()
        os.chdir(self.folder)

    def tearDown(self):
        os.chdir(self.cwd)
        shutil.rmtree(self.folder)

    def table(self, text):
        with open("t/study.csv", "w", encoding="latin-1", newline="") as handle:
            handle.write(text)
        return read_subject_table("t/study.csv")

    def test_tables_read_as_the_cohort_program_reads_them(self):
        for case, text, metrics, rows in GOOD_TABLES:
            with self.subTest(case):
                table = self.table(text)
                self.assertEqual((table.metrics, table.rows), (metrics, rows))

    def test_faults_named_by_line_and_column_in_the_programs_words(self):
        for case, text, fault in BAD_TABLES:
            with self.subTest(case):
                with self.assertRaises(ValueError) as raised:
                    self.table(text)
                self.assertEqual(str(raised.exception),
                                 f"cannot read subject table 't/study.csv': {fault}")

    def test_a_table_of_comments_names_no_subject(self):
        with self.assertRaisesRegex(ValueError, "subject table 't/study.csv' names no subject"):
            self.table("id,FA\n# nobody yet\n")

    def test_a_chunks_table_reads_back_as_its_rows(self):
        rows = [('#1, "x"', ["/d/ a.nii", "/d/b\t.nii"]), ("s\xe9", ["/d/c.nii", "/d/#d.nii"])]
        with open("chunk.csv", "w", encoding="latin-1", newline="") as handle:
            handle.write(subject_table_text(["FA", "MD"], rows))
        table = read_subject_table("chunk.csv")
        self.assertEqual((table.metrics, table.rows), (["FA", "MD"], rows))


# (rule, image path, ID or None when the path gives none).
ID_CASES = [
    ("name", "data/s01_FA.nii.gz", "s01_FA"),
    ("name", "s01.nia", "s01"),
    ("name", "s01.NII.GZ", "s01"),
    ("name", "s01.Nii", "s01.Nii"),
    ("bids", "site1/sub-01/ses-2/dwi/sub-01_ses-2_FA.nii.gz", "sub-01_ses-2"),
    ("bids", "sub-07/dwi/sub-07_FA.nii.gz", "sub-07"),
    ("bids", "sub-07_ses-pre_dwi.nii", "sub-07_ses-pre"),
    ("bids", "data/sub-x.y/sub-A1_FA.nii", "sub-A1"),  # "x.y" is no label
    ("bids", "derivatives/sub-01/FA.nii.gz", "sub-01"),
    ("bids", "sub-01/ses-1/sub-01_ses-2_FA.nii", None),
    ("bids", "sub-01/sub-02_FA.nii", None),
    ("bids", "subject01/FA.nii", None),
    ("bids", "sub-/sub-.nii", None),
    ("folder", "p01/FA.nii.gz", "p01"),
    ("folder", "/data/site2/p07//FA.nii", "p07"),
    ("folder", "FA.nii.gz", None),
    ("folder", "./FA.nii.gz", None),
    ("folder", "../FA.nii.gz", None),
]


class IdRuleTest(unittest.TestCase):
    def test_each_rule_as_the_cohort_program_takes_it(self):
        for rule, path, expected in ID_CASES:
            with self.subTest(rule=rule, path=path):
                if expected is None:
                    with self.assertRaisesRegex(ValueError, f"subject image '{path}' "):
                        subject_id_by(rule, path)
                else:
                    self.assertEqual(subject_id_by(rule, path), expected)

    def test_two_subject_entities_are_named(self):
        with self.assertRaisesRegex(ValueError, "names two: sub-01 and sub-02"):
            subject_id_by("bids", "sub-01/sub-02_FA.nii")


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


class QcReportTest(unittest.TestCase):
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

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="skelvane-qc-test-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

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


if __name__ == "__main__":
    unittest.main()
