"""Unit tests of the workflow's gather and outlier rule on cases the sample cohort never shows:
chunks with different labels, cells that need quoting, bytes that are not ASCII, a tract whose
MAD is 0, missing and NaN cells."""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))

from cohort_tables import (group_table_text, merge_group_tables, parse_group_table,  # noqa: E402
                           subject_id)
from robust_outliers import TractSpread, is_outlier  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
