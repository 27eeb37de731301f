"""Unit tests of the QC's flags, of its tables in both layouts of the group tables (today's, and
one that leads with session, site and a covariate), of the program's records, and of the HTML
report on bad input: a group table without subjects, a metric whose cells are all empty, images
that cannot be read, subjects with two sessions at two sites."""

import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))

import nibabel  # noqa: E402
import numpy  # noqa: E402

import qc  # noqa: E402
import qc_report  # noqa: E402
from harness import PNG_SIGNATURE, FolderTest, read_bytes  # noqa: E402
from program_records import failed_subjects, read_provenance  # noqa: E402
from qc_flags import Thresholds, shift_side, subject_flags  # noqa: E402
from qc_slices import SliceError, skeleton_mask, slice_png  # noqa: E402


class FlagsTest(unittest.TestCase):
    def test_each_reason_at_its_threshold(self):
        t = Thresholds()
        cases = [  # coverage, empty tracts, robust z per tract -> flags
            (1.0, 0, [0.5, -1.0, None], []),
            (0.9, 0, [], []),  # at the limit: not below it
            (0.899, 0, [], ["low coverage"]),
            (None, 0, [], []),  # no voxel counts: coverage unknown
            (1.0, 1, [], ["empty tracts"]),
            # three of four judged tracts above 2: shifted up, its outliers explained by it
            (1.0, 0, [2.1, 5.0, 2.5, 0.0, None, None], ["global shift"]),
            # two of four is no more than half
            (1.0, 0, [2.1, 2.5, 0.0, 0.1], []),
            (1.0, 0, [-2.1, -4.0, -2.5, 0.1], ["global shift"]),
            # an outlier against the shift is one the shift does not explain
            (1.0, 0, [2.1, 2.2, 2.5, -3.6], ["global shift", "tract outliers"]),
            (1.0, 0, [0.0, 3.6, 0.0, 0.0], ["tract outliers"]),
            (1.0, 0, [0.0, 3.5, -3.5, 0.0], []),  # at the threshold: not beyond it
            (0.5, 3, [-9.0, 0.0, 0.0], ["low coverage", "empty tracts", "tract outliers"]),
        ]
        for coverage, empty, zs, flags in cases:
            with self.subTest(coverage=coverage, empty=empty, zs=zs):
                self.assertEqual(subject_flags(coverage, empty, zs, t), flags)

    def test_settings_from_the_config(self):
        t = Thresholds.from_config({"qc_threshold": 3, "qc_min_coverage": 0.8,
                                    "qc_max_empty_tracts": 2, "qc_shift_z": "",
                                    "other": "x"})
        self.assertEqual([value for _, value, _ in t.listed()], [3, 0.8, 2, 2.0, 0.5])
        self.assertEqual(shift_side([2.5, 2.5, -2.5], Thresholds(qc_shift_fraction=0.6)), 1)
        self.assertEqual(shift_side([2.5, 2.5, -2.5], Thresholds(qc_shift_fraction=0.7)), 0)
        for key, value in (("qc_min_coverage", -0.1), ("qc_shift_z", "2"),
                           ("qc_threshold", True), ("qc_shift_fraction", 1.0),
                           ("qc_max_empty_tracts", float("nan"))):
            with self.subTest(key=key, value=value):
                with self.assertRaisesRegex(ValueError, f"'{key}' must be"):
                    Thresholds(**{key: value})


class Folder(FolderTest):
    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w", encoding="latin-1", newline="") as handle:
            handle.write(text)
        return self.path(name)


# Six subjects of one tract pair; s6 lost X-L (voxels 0, value -nan) and a third of the
# skeleton: AverageFA counts 100 x5 and 66, median 100, coverage 0.66; X-L counts median 50.
# s2 is high in all three tracts: AverageFA .60 against a median of .50, deviations 0 0 0 .01
# .01 .10, MAD .005, scale .007413, z = 13.49; X-R the same less .20; X-L (s6 not there) MAD
# .01, z = 6.74. s3 and s4 at +-1.35 at most.
TRACTS = ("AverageFA", "X-L", "X-R")
AVERAGES = {"s1": ("0.50", "0.40", "0.30"), "s2": ("0.60", "0.50", "0.40"),
            "s3": ("0.51", "0.41", "0.31"), "s4": ("0.49", "0.39", "0.29"),
            "s5": ("0.50", "0.40", "0.30"), "s6": ("0.50", "-nan", "0.30")}
COUNTS = {"s1": (100, 50, 50), "s2": (100, 50, 50), "s3": (100, 50, 50), "s4": (100, 50, 50),
          "s5": (100, 50, 50), "s6": (66, 0, 66)}
FLAGS = {"s1": "", "s2": "global shift", "s3": "", "s4": "", "s5": "",
         "s6": "low coverage;empty tracts"}


def wide(values, leading=None):
    """A group table in today's layout, or with the leading columns {subject: (session, site,
    age)} in the new one."""
    head = "subjectID" + (",session,site,age" if leading else "") + "," + ",".join(TRACTS)
    lines = [head]
    for subject, cells in values.items():
        extra = "".join("," + c for c in leading[subject]) if leading else ""
        lines.append(subject.split("@")[0] + extra + "," + ",".join(map(str, cells)))
    return "\n".join(lines) + "\n"


def long_header(leading):
    return "subjectID" + (",session,site,age" if leading else "") + \
        ",metric,tract,average,nvoxels\n"


class LayoutTest(Folder):
    def run_qc(self, leading=None, failed=(), figures=None):
        average = self.write("average.csv", wide(AVERAGES if not leading else
                                                 {s: AVERAGES[s.split("@")[0]]
                                                  for s in leading}, leading))
        nvoxels = self.write("nvoxels.csv", wide(COUNTS if not leading else
                                                 {s: COUNTS[s.split("@")[0]]
                                                  for s in leading}, leading))
        long_path = self.write("long.csv", long_header(leading))
        close = qc.plt.close
        if figures is not None:
            qc.plt.close = lambda figure: (figures.append(figure), close(figure))
        try:
            qc.report(average, nvoxels, "FA", "study", Thresholds(),
                      [self.path("qc.png")], self.path("outliers.csv"),
                      self.path("subjects.csv"), long_path, failed)
        finally:
            qc.plt.close = close
        return read_bytes(self.path("subjects.csv")).decode("latin-1").splitlines()

    def test_todays_layout(self):
        lines = self.run_qc(failed=[("s7", "", "cannot read image 's7.nii': truncated"),
                                    ("s2", "", "never: it is in the table")])
        self.assertEqual(lines[0], "subjectID,metric,tracts_flagged,largest_robust_z,coverage,"
                                   "empty_tracts,flags,reason")
        self.assertEqual([line.split(",")[0] for line in lines[1:]],
                         ["s1", "s2", "s3", "s4", "s5", "s6", "s7"])
        self.assertEqual({line.split(",")[0]: line.split(",")[6] for line in lines[1:]},
                         {**FLAGS, "s7": "failed"})
        self.assertEqual(lines[2], "s2,FA,3,13.49,1.000,0,global shift,")
        self.assertEqual(lines[6], "s6,FA,0,0.00,0.660,1,low coverage;empty tracts,")
        self.assertEqual(lines[7], "s7,FA,,,,,failed,cannot read image 's7.nii': truncated")
        self.assertEqual(read_bytes(self.path("qc.png"))[:8], PNG_SIGNATURE)

    def test_sessions_sites_and_a_covariate_lead_the_tables(self):
        leading = {"s1": ("1", "A", "30"), "s2": ("1", "A", "41"), "s3": ("1", "B", "52"),
                   "s4": ("2", "B", "63"), "s5": ("1", "B", "24"), "s6": ("2", "A", "35")}
        figures = []
        lines = self.run_qc(leading, failed=[("s1", "2", "metric FA: cannot read image")],
                            figures=figures)
        self.assertEqual(lines[0], "subjectID,session,site,metric,tracts_flagged,"
                                   "largest_robust_z,coverage,empty_tracts,flags,reason")
        # age is carried, not a tract: the same numbers as without it.
        self.assertEqual(lines[2], "s2,1,A,FA,3,13.49,1.000,0,global shift,")
        self.assertEqual(lines[6], "s6,2,A,FA,0,0.00,0.660,1,low coverage;empty tracts,")
        self.assertEqual(lines[7], "s1,2,,FA,,,,,failed,metric FA: cannot read image")
        outliers = read_bytes(self.path("outliers.csv")).decode("latin-1").splitlines()
        self.assertEqual(outliers[0], "subjectID,session,site,tract,value,median,robust_z")
        self.assertTrue(all(line.startswith("s2,1,A,") for line in outliers[1:]), outliers)
        # The tract figure's dots are coloured by site: A and B, each its own colour. (The
        # first figure of a process also closes "all" as pyplot picks its backend.)
        import matplotlib.colors
        figure = [f for f in figures if not isinstance(f, str)][-1]
        colours = {matplotlib.colors.to_hex(colour) for collection in
                   figure.get_axes()[0].collections for colour in
                   collection.get_facecolors()}
        self.assertTrue({qc.SITE_COLOURS[0], qc.SITE_COLOURS[1]} <= colours, colours)

    def test_the_long_tables_leading_columns(self):
        self.assertEqual(qc.leading_columns(self.write(
            "long.csv", 'subjectID,session,"dose, mg",metric,tract,average,nvoxels\n')),
            ["session", "dose, mg"])
        self.assertEqual(qc.leading_columns(None), [])
        with self.assertRaisesRegex(ValueError, "not a long group table"):
            qc.leading_columns(self.write("long.csv", "subjectID,tract\n"))


class RecordsTest(Folder):
    def test_reasons_from_the_program_record_else_from_the_table(self):
        record = {"subjects": [
            {"id": "s1", "image": "a/s1.nii", "status": "succeeded"},
            {"id": "s2\u00e9", "image": "a/s2.nii", "status": "failed",
             "reason": "cannot read image 'a/s2.nii': truncated \u00e9"},
        ]}
        good = self.write("c0/provenance.json", json.dumps(record))
        self.write("c1/provenance.json", "{not json")
        failed = self.write("failed.csv", "subjectID,image,reason\n"
                                          "s2\xc3\xa9,a/s2.nii,from the table\n"
                                          "s3,a/s3.nii,only in the table\n")
        provenance = read_provenance([good, self.path("c1/provenance.json"),
                                      self.path("c2/provenance.json")])
        self.assertEqual(len(provenance.notes), 2)
        self.assertIn("c1/provenance.json", provenance.notes[0])
        self.assertIn("No such file or directory", provenance.notes[1])
        # Latin-1 strings for the tables' UTF-8 bytes.
        self.assertEqual(failed_subjects(failed, provenance.entries), [
            ("s2\xc3\xa9", "", "cannot read image 'a/s2.nii': truncated \xc3\xa9"),
            ("s3", "", "only in the table")])
        self.assertEqual(provenance.images("s1"), {"": "a/s1.nii"})
        self.assertEqual(provenance.images("s9"), {})


def nifti(path, data):
    nibabel.save(nibabel.Nifti1Image(numpy.asarray(data, dtype=numpy.float32), numpy.eye(4)),
                 path)
    return path


class SlicesTest(Folder):
    def test_lacking_skeleton_voxels_are_counted_and_drawn(self):
        skeleton = numpy.zeros((6, 7, 5))
        skeleton[1:5, 3, 2] = 1
        image = numpy.full((6, 7, 5), 0.4)
        image[1, 3, 2] = 0.0
        image[2, 3, 2] = numpy.nan
        mask = skeleton_mask(nifti(self.path("skeleton.nii"), skeleton))
        views = slice_png(nifti(self.path("s.nii"), image), mask)
        png = views.png
        self.assertEqual((views.lacking, views.factor), (2, 1))
        self.assertEqual(png[:8], PNG_SIGNATURE)
        import matplotlib.image
        import io
        pixels = matplotlib.image.imread(io.BytesIO(png))[..., :3]
        magenta = (pixels[..., 0] > 0.9) & (pixels[..., 1] < 0.1) & (pixels[..., 2] > 0.9)
        green = (pixels[..., 1] > 0.8) & (pixels[..., 0] < 0.2)
        self.assertTrue(magenta.any() and green.any())

    def test_a_large_view_in_blocks_keeps_a_lacking_voxel(self):
        # 300 voxels along x, the skeleton's bounding box 296 with its margin: blocks of 3.
        skeleton = numpy.zeros((300, 5, 5))
        skeleton[2:298, 2, 2] = 1
        image = numpy.full((300, 5, 5), 0.4)
        image[150, 2, 2] = 0.0
        mask = skeleton_mask(nifti(self.path("skeleton.nii"), skeleton))
        views = slice_png(nifti(self.path("s.nii"), image), mask)
        self.assertEqual((views.lacking, views.factor), (1, 3))
        import io
        from PIL import Image
        picture = numpy.asarray(Image.open(io.BytesIO(views.png)))
        self.assertEqual(picture.shape, (views.height, views.width))
        # Each view passes through the lacking voxel (the slices with the most lacking ones):
        # one block of each is magenta; coronal and axial are 100 blocks wide, 2 high.
        self.assertEqual(int((picture == 33).sum()), 3)
        self.assertEqual(views.width, 2 + 4 + 100 + 4 + 100)
        self.assertGreater(int((picture == 32).sum()), 60)

    def test_images_that_cannot_be_shown(self):
        mask = skeleton_mask(nifti(self.path("skeleton.nii"), numpy.ones((4, 4, 4))))
        with open(self.path("cut.nii"), "wb") as handle:
            handle.write(read_bytes(nifti(self.path("whole.nii"), numpy.ones((4, 4, 4))))[:200])
        for name, reason in (("missing.nii", "cannot read image"),
                             ("cut.nii", "cannot read image"),
                             ("other.nii", "has extents 4x4x3, the skeleton 4x4x4")):
            if name == "other.nii":
                nifti(self.path(name), numpy.ones((4, 4, 3)))
            with self.subTest(name=name):
                with self.assertRaisesRegex(SliceError, reason):
                    slice_png(self.path(name), mask)


class ReportTest(Folder):
    """The report from hand-made QC outputs, as the rule makes it."""

    def study(self, metric_tables, leading=None, images=None):
        """metric_tables: {metric: (average text, nvoxels text)}; runs qc.report for each,
        then the report; returns its text and console lines."""
        long_path = self.write("long.csv", long_header(leading)) if leading is not None else None
        failed = self.write("failed_subjects.csv", "subjectID,image,reason\n")
        metrics = []
        for metric, (average, nvoxels) in metric_tables.items():
            paths = [self.write(f"{metric}/group_average.csv", average),
                     self.write(f"{metric}/group_nvoxels.csv", nvoxels),
                     self.path(f"{metric}/qc_subjects.csv"), self.path(f"{metric}/qc.png")]
            qc.report(paths[0], paths[1], metric, "study", Thresholds(), [paths[3]],
                      self.path(f"{metric}/qc_outliers.csv"), paths[2], long_path)
            metrics.append((metric, tuple(paths)))
        nifti(self.path("skeleton.nii"), numpy.ones((4, 4, 4)))
        record = {"subjects": [{"id": s, "images": paths, "status": "succeeded"}
                               for s, paths in (images or {}).items()]}
        provenance = self.write("provenance.json", json.dumps(record))
        lines = qc_report.build("study", metrics, long_path, failed, [provenance],
                                self.path("skeleton.nii"), Thresholds(),
                                self.path("qc/index.html"))
        return read_bytes(self.path("qc/index.html")).decode("utf-8"), lines

    def test_sessions_sites_and_images_that_cannot_be_read(self):
        leading = {"s1@1": ("1", "A", "30"), "s1@2": ("2", "B", "30"),
                   "s2": ("1", "A", "41"), "s3": ("1", "B", "52"), "s4": ("1", "B", "63"),
                   "s5": ("1", "A", "24"), "s6": ("1", "A", "35")}
        values = {key: AVERAGES[key.split("@")[0]] for key in leading}
        counts = {key: COUNTS[key.split("@")[0]] for key in leading}
        md = {key: tuple(c if c == "-nan" else f"{float(c) / 500:.6g}" for c in cells)
              for key, cells in values.items()}
        good = nifti(self.path("s6_MD.nii"), numpy.full((4, 4, 4), 0.0009))
        text, lines = self.study({"FA": (wide(values, leading), wide(counts, leading)),
                                  "MD": (wide(md, leading), wide(counts, leading))}, leading,
                                 {"s2": {"FA": self.path("gone.nii"), "MD": good},
                                  "s6": {"FA": self.path("s6_FA.nii"), "MD": good}})
        self.assertEqual(text.count('<section class="subject"'), 2)
        self.assertIn('data-subject="s2 (session 1)"', text)
        self.assertIn('data-subject="s6 (session 1)"', text)
        self.assertEqual(lines, ["QC: s2 (session 1): FA: global shift; MD: global shift",
                                 "QC: s6 (session 1): FA: low coverage, empty tracts; "
                                 "MD: low coverage, empty tracts",
                                 f"QC: 2 subjects flagged; see {self.path('qc/index.html')}"])
        self.assertIn("<th>session</th><th>site</th>", text)
        self.assertIn("FA by session", text)
        self.assertIn("MD by session", text)
        # Both are flagged in FA first, whose image is gone for s2 and was never there for s6.
        self.assertIn("the images of 2 flagged subjects could not be shown", text)
        self.assertIn("gone.nii", text)
        self.assertIn("qc_threshold</td><td>3.5</td>", text)
        for address in ("http:", "https:", "<link", "src=\"file", "@import"):
            self.assertNotIn(address, text)

    def test_no_subjects_and_a_metric_of_empty_cells(self):
        empty = "subjectID,AverageFA,X-L\n" + "".join(f"s{n},,\n" for n in range(1, 7))
        text, lines = self.study({"FA": ("subjectID\n", "subjectID\n"),
                                  "MD": (empty, empty)})
        self.assertIn("FA: the group table has no subjects", text)
        self.assertIn("MD: every cell of the group table is empty or NaN", text)
        self.assertIn("No subject is flagged.", text)
        self.assertEqual(lines[-1], f"QC: 0 subjects flagged; see {self.path('qc/index.html')}")

    def test_a_figure_that_cannot_be_read(self):
        average = wide(AVERAGES)
        counts = wide(COUNTS)
        self.study({"FA": (average, counts)})
        os.remove(self.path("FA/qc.png"))
        lines = qc_report.build("study", [("FA", (self.path("FA/group_average.csv"),
                                                  self.path("FA/group_nvoxels.csv"),
                                                  self.path("FA/qc_subjects.csv"),
                                                  self.path("FA/qc.png")))],
                                None, self.path("failed_subjects.csv"), [],
                                self.path("skeleton.nii"), Thresholds(),
                                self.path("again.html"))
        text = read_bytes(self.path("again.html")).decode("utf-8")
        self.assertIn("cannot read", text)
        self.assertIn("No such file or directory", text)
        self.assertEqual(len(lines), 3)


if __name__ == "__main__":
    unittest.main()
