"""Snakemake script of rule `qc_report`: OUT/qc/index.html, one page over the whole study's QC.

The page holds everything it shows (pictures as embedded PNG, its style and its one small
script inline), so it opens offline in any browser and asks nothing of the network. In order:
the study, its settings and notes (a group table without subjects, a metric whose cells are all
empty, a program record or an image that cannot be read); a table of the flagged subjects with
their reasons per metric, sortable by any column; per metric the tract figure of the qc rule
(qc_tracts.png), and when the subjects have sessions each one's whole-skeleton value by
session, joined, coloured by site; then one section per flagged subject: its numbers per
metric, its profile across the tracts of every metric against the cohort's band (median and
the range of non-outliers), its other sessions beside it, and three slices of its image with
the skeleton over it, the voxels it lacks in another colour. Subjects that are not flagged get
no section and no slices, which keeps a page of thousands of subjects small.

Last, each flagged subject is named once on the console with its reasons, after every table of
the QC has been written, and in the same words in the rule's log.
"""

import base64
import csv
import html
import io
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 - the backend is chosen first

from cohort_tables import ENCODING, write_text  # noqa: E402
from program_records import read_provenance  # noqa: E402
from qc import (SUBJECT_COLUMNS, TractSpread, leading_columns, metric_axis_label,  # noqa: E402
                number, read_table, shown, site_colours, subject_id, tract_groups,
                unit_ticks, whole_skeleton_label)
from qc_flags import Thresholds  # noqa: E402
from qc_profile import profile_svg  # noqa: E402

try:
    from qc_slices import SliceError, skeleton_mask, slice_png
    NO_SLICES = None
except ImportError as missing:
    # Without nibabel (Debian's python3-nibabel) the report comes out without slices.
    NO_SLICES = f"slices need python3-nibabel ({missing})"

SLICE_HEIGHT = 220

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #202020; max-width: 1500px; }
h1 { font-size: 1.5em; } h2 { font-size: 1.25em; margin-top: 2em; } h3 { font-size: 1.05em; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: 0.9em; }
th, td { border: 1px solid #c8c8c8; padding: 0.2em 0.5em; text-align: left; }
th { background: #eef2f6; }
table.sortable th { cursor: pointer; }
table.sortable th:after { content: " \\21C5"; color: #909090; }
td.flags { color: #a01010; }
.note { background: #fff4d6; border-left: 4px solid #e0a800; padding: 0.3em 0.6em; }
section.subject { border-top: 2px solid #c8c8c8; margin-top: 1.5em; }
img { max-width: 100%; }
.legend span { display: inline-block; width: 0.9em; height: 0.9em; vertical-align: middle; }
"""

# Sorts a table by the clicked column: by data-sort (numbers) where cells have it, else by text.
SCRIPT = """
document.querySelectorAll("table.sortable").forEach(function (table) {
  table.querySelectorAll("th").forEach(function (th, column) {
    th.addEventListener("click", function () {
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      var up = th.getAttribute("data-order") !== "up";
      table.querySelectorAll("th").forEach(function (h) { h.removeAttribute("data-order"); });
      th.setAttribute("data-order", up ? "up" : "down");
      function key(row) {
        var cell = row.cells[column];
        var n = cell.getAttribute("data-sort");
        return n === null ? cell.textContent : parseFloat(n);
      }
      rows.sort(function (a, b) {
        var x = key(a), y = key(b);
        var order = (typeof x === "number" && typeof y === "number") ? x - y
                    : String(x).localeCompare(String(y));
        return up ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
"""


def text(value):
    """A table's Latin-1 text (its bytes) as HTML, UTF-8 shown as such."""
    return html.escape(shown(value))


def png_img(data, alt, style=""):
    shape = f' style="{style}"' if style else ""
    return (f'<img alt="{html.escape(alt)}"{shape} src="data:image/png;base64,'
            f'{base64.b64encode(data).decode("ascii")}">')


def figure_png(figure, dpi=72):
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=dpi)
    plt.close(figure)
    return buffer.getvalue()


class MetricData:
    """One metric's group tables and QC rows, as the report needs them."""

    def __init__(self, metric, average_path, nvoxels_path, subjects_path, figure_path, carried):
        self.metric = metric
        self.figure_path = figure_path
        self.notes = []
        self.subjects, labels, cells = read_table(average_path, carried)
        self.tracts = [tract for _, entries in tract_groups(labels, metric)
                       for entry in entries for tract in entry]
        self.whole = whole_skeleton_label(metric, labels)
        self.values = {t: [number(cell) for cell in cells[t]] for t in self.tracts}
        self.spreads = {t: TractSpread(self.values[t]) for t in self.tracts}
        _, _, count_cells = read_table(nvoxels_path, carried)
        self.counts = {t: [number(cell) for cell in count_cells.get(t, [])] for t in self.tracts}
        self.row_of = {key_of(s): row for row, s in enumerate(self.subjects)}
        with open(subjects_path, encoding=ENCODING, newline="") as handle:
            self.qc_rows = list(csv.DictReader(handle))
        if not self.subjects:
            self.notes.append(f"{metric}: the group table has no subjects")
        elif self.tracts and all(v is None for t in self.tracts for v in self.values[t]):
            self.notes.append(f"{metric}: every cell of the group table is empty or NaN, so "
                              "nothing could be judged")


def key_of(subject):
    """A subject's (ID, session) from the group tables' subject or a qc_subjects.csv row."""
    if isinstance(subject, dict):
        return subject.get("subjectID", ""), subject.get("session", "")
    return subject_id(subject), "" if isinstance(subject, str) else subject[1]


def display_name(key):
    identifier, session = key
    return shown(identifier) + (f" (session {shown(session)})" if session else "")


class Flagged:
    """A flagged subject: its (ID, session), site, and per metric its QC row."""

    def __init__(self, key):
        self.key = key
        self.site = ""
        self.rows = {}

    def reasons(self):
        parts = []
        for metric, row in self.rows.items():
            if row["flags"]:
                reason = f" ({row['reason']})" if row.get("reason") else ""
                parts.append(f"{metric}: {row['flags'].replace(';', ', ')}{reason}")
        return "; ".join(parts)

    def lowest_coverage(self):
        values = [number(row.get("coverage") or "") for row in self.rows.values()]
        values = [v for v in values if v is not None]
        return min(values) if values else None

    def farthest(self):
        values = [number(row.get("largest_robust_z") or "") for row in self.rows.values()]
        values = [v for v in values if v is not None]
        return max(values, key=abs) if values else None


def flagged_subjects(metrics):
    """The subjects flagged in any metric, in the order of their first row."""
    found = {}
    for data in metrics:
        for row in data.qc_rows:
            if not row.get("flags"):
                continue
            key = key_of(row)
            subject = found.setdefault(key, Flagged(key))
            subject.rows[data.metric] = row
            subject.site = subject.site or row.get("site", "")
    return list(found.values())


def sessions_figure(data, sites):
    """Each subject's whole-skeleton value by session, its sessions joined; None without
    sessions."""
    if not data.subjects or isinstance(data.subjects[0], str) or data.whole not in data.values:
        return None
    by_id = {}
    for row, (identifier, session, site) in enumerate(data.subjects):
        value = data.values[data.whole][row]
        if session and value is not None:
            by_id.setdefault(identifier, []).append((session, value, site))
    sessions = sorted({s for points in by_id.values() for s, _, _ in points})
    if not sessions:
        return None
    position = {session: k for k, session in enumerate(sessions)}
    figure, ax = plt.subplots(figsize=(2.5 + 1.2 * len(sessions), 3.6))
    for points in by_id.values():
        points.sort(key=lambda p: position[p[0]])
        colour = sites.get(points[0][2], "#3b6ea5")
        ax.plot([position[s] for s, _, _ in points], [v for _, v, _ in points], "-o",
                color=colour, lw=0.7, ms=3, alpha=0.7)
    ax.set_xticks(range(len(sessions)))
    ax.set_xticklabels([shown(s) for s in sessions])
    ax.set_xlim(-0.5, len(sessions) - 0.5)
    ax.set_xlabel("session")
    ax.set_ylabel(metric_axis_label(data.metric, "whole skeleton "))
    ax.yaxis.set_major_formatter(unit_ticks(data.metric))
    ax.grid(axis="y", color="#e0e0e0", lw=0.6)
    figure.tight_layout()
    return figure_png(figure, dpi=80)


class Report:
    def __init__(self, study, metrics, long_path, failed_path, provenance, skeleton_path,
                 thresholds):
        self.study = study
        self.thresholds = thresholds
        self.provenance = provenance
        self.notes = list(provenance.notes) + ([NO_SLICES] if NO_SLICES else [])
        carried = leading_columns(long_path)
        self.metrics = [MetricData(metric, *paths, carried) for metric, paths in metrics]
        for data in self.metrics:
            self.notes += data.notes
        self.keyed = any(column in carried for column in SUBJECT_COLUMNS)
        sites = {s[2] for data in self.metrics for s in data.subjects if not isinstance(s, str)}
        self.sites = site_colours(sites)
        self.flagged = flagged_subjects(self.metrics)
        self.skeleton_path = skeleton_path
        self._skeleton = None
        with open(failed_path, encoding=ENCODING, newline="") as handle:
            self.failed = len(list(csv.DictReader(handle)))
        self.unreadable = 0

    def skeleton(self):
        if self._skeleton is None:
            self._skeleton = skeleton_mask(os.fsdecode(self.skeleton_path.encode(ENCODING)))
        return self._skeleton

    def image_of(self, subject):
        """The image to show: that of the first metric it is flagged in, or its only one."""
        images = self.provenance.images(*subject.key)
        if not images:
            return None
        for metric in subject.rows:
            if metric in images:
                return images[metric]
        return next(iter(images.values()))

    def slices(self, subject):
        if NO_SLICES:
            return ""
        path = self.image_of(subject)
        if path is None:
            self.unreadable += 1
            return ('<p class="note">No image: the program\'s record does not name one for '
                    'this subject.</p>')
        try:
            views = slice_png(os.fsdecode(path.encode(ENCODING)), self.skeleton())
        except SliceError as error:
            self.unreadable += 1
            return f'<p class="note">No slices: {text(str(error))}.</p>'
        blocks = "" if views.factor == 1 else \
            f" Each pixel is a block of {views.factor} x {views.factor} voxels."
        # The browser enlarges the small picture to at least SLICE_HEIGHT pixels.
        scale = max(1, -(-SLICE_HEIGHT // views.height))
        return (f'<p>Image <code>{text(path)}</code>: {views.lacking} skeleton voxels without '
                f'a value.{blocks} {self.legend()}</p>'
                + png_img(views.png, "slices of " + shown(path),
                          f"width:{views.width * scale}px;height:{views.height * scale}px;"
                          "image-rendering:pixelated"))

    @staticmethod
    def legend():
        return ('<span class="legend"><span style="background:#1ad940"></span> skeleton, '
                '<span style="background:#ff00ff"></span> skeleton voxels the subject lacks '
                '(zero or NaN); sagittal (anterior right), coronal and axial (left on the '
                'left)</span>')

    def summary_table(self):
        head = ["subject", *(["session", "site"] if self.keyed else []), "metrics flagged",
                "lowest coverage", "farthest robust z", "reasons"]
        lines = ['<table class="sortable" id="flagged"><thead><tr>' +
                 "".join(f"<th>{h}</th>" for h in head) + "</tr></thead><tbody>"]
        for number_, subject in enumerate(self.flagged):
            identifier, session = subject.key
            cover, z = subject.lowest_coverage(), subject.farthest()
            cells = [f'<td><a href="#subject-{number_}">{text(identifier)}</a></td>']
            if self.keyed:
                cells += [f"<td>{text(session)}</td>", f"<td>{text(subject.site)}</td>"]
            cells += [f'<td data-sort="{len(subject.rows)}">{len(subject.rows)}</td>',
                      f'<td data-sort="{cover if cover is not None else -1}">'
                      f'{"" if cover is None else f"{100 * cover:.1f} %"}</td>',
                      f'<td data-sort="{abs(z) if z is not None else -1}">'
                      f'{"" if z is None else f"{z:.2f}"}</td>',
                      f'<td class="flags">{text(subject.reasons())}</td>']
            lines.append("<tr>" + "".join(cells) + "</tr>")
        lines.append("</tbody></table>")
        return "".join(lines)

    def subject_section(self, number_, subject):
        identifier, session = subject.key
        rows = ["<table><thead><tr><th>metric</th><th>flags</th><th>coverage</th>"
                "<th>empty tracts</th><th>outlier tracts</th><th>farthest robust z</th>"
                "<th>reason</th></tr></thead><tbody>"]
        for data in self.metrics:
            row = subject.rows.get(data.metric) or next(
                (r for r in data.qc_rows if key_of(r) == subject.key), None)
            if row is None:
                continue
            cover = number(row.get("coverage") or "")
            rows.append(
                f"<tr><td>{text(data.metric)}</td><td class=\"flags\">"
                f"{text(row['flags'].replace(';', ', '))}</td>"
                f"<td>{'' if cover is None else f'{100 * cover:.1f} %'}</td>"
                f"<td>{text(row.get('empty_tracts', ''))}</td>"
                f"<td>{text(row.get('tracts_flagged', ''))}</td>"
                f"<td>{text(row.get('largest_robust_z', ''))}</td>"
                f"<td>{text(row.get('reason', ''))}</td></tr>")
        rows.append("</tbody></table>")
        drawn = [data for data in self.metrics if data.tracts and data.subjects]
        profile = profile_svg(number_, subject.key, drawn, self.thresholds.qc_threshold,
                              lambda metric: metric_axis_label(metric, ""),
                              unit_ticks) if drawn else ""
        site = f", site {text(subject.site)}" if subject.site else ""
        return (f'<section class="subject" id="subject-{number_}" '
                f'data-subject="{html.escape(display_name(subject.key), quote=True)}">'
                f"<h3>{html.escape(display_name(subject.key))}{site}</h3>{''.join(rows)}"
                + profile
                + "<p>Profile: the subject (red) in each tract against the cohort's median "
                  "(black) and the range of values that are not outliers (shaded); its other "
                  "sessions dashed grey; a cross: no voxel of the tract in the subject.</p>"
                + self.slices(subject) + "</section>")

    def page(self):
        subjects = max((len(data.subjects) for data in self.metrics), default=0)
        sections = [self.subject_section(k, s) for k, s in enumerate(self.flagged)]
        if self.unreadable:
            self.notes.append(f"the images of {self.unreadable} flagged subject"
                              f"{'s' if self.unreadable > 1 else ''} could not be shown; "
                              "their sections say why")
        parts = [
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">",
            f"<title>QC: {text(self.study)}</title><style>{STYLE}</style></head><body>",
            f"<h1>Quality control: {text(self.study)}</h1>",
            f"<p>{subjects} subjects in the group tables, {self.failed} failed; metrics "
            f"{text(', '.join(d.metric for d in self.metrics))}; "
            f"<strong>{len(self.flagged)} subjects flagged</strong>.</p>",
        ]
        parts += [f'<p class="note">{text(note)}</p>' for note in self.notes]
        parts.append("<h2>Settings</h2><table><thead><tr><th>setting</th><th>value</th>"
                     "<th>meaning</th></tr></thead><tbody>")
        parts += [f"<tr><td>{key}</td><td>{value:g}</td><td>{html.escape(meaning)}</td></tr>"
                  for key, value, meaning in self.thresholds.listed()]
        parts.append("</tbody></table>")
        parts.append("<h2>Flagged subjects</h2>")
        parts.append(self.summary_table() if self.flagged else "<p>No subject is flagged.</p>")
        for data in self.metrics:
            parts.append(f"<h2>{text(data.metric)} by tract</h2>")
            try:
                with open(data.figure_path, "rb") as handle:
                    parts.append(png_img(handle.read(), f"{data.metric} by tract"))
            except OSError as error:
                parts.append(f'<p class="note">cannot read {text(data.figure_path)}: '
                             f"{html.escape(error.strerror or str(error))}</p>")
            sessions = sessions_figure(data, self.sites)
            if sessions:
                parts.append(f"<h3>{text(data.metric)} by session</h3>"
                             + self.site_legend() + png_img(sessions, "by session"))
        parts.append("<h2>Flagged subjects one by one</h2>")
        parts += sections
        parts.append(f"<script>{SCRIPT}</script></body></html>\n")
        return "".join(parts)

    def site_legend(self):
        if not self.sites:
            return ""
        return ('<p class="legend">' + ", ".join(
            f'<span style="background:{colour}"></span> {text(site)}'
            for site, colour in self.sites.items()) + "</p>")

    def console_lines(self, report_path):
        lines = [f"QC: {display_name(s.key)}: {shown(s.reasons())}" for s in self.flagged]
        lines.append(f"QC: {len(self.flagged)} subjects flagged; see {report_path}")
        return lines


def build(study, metrics, long_path, failed_path, provenance_paths, skeleton_path, thresholds,
          report_path):
    """Writes the report and returns its console lines; `metrics` is [(metric, (average,
    nvoxels, qc_subjects, qc_tracts.png)), ...]."""
    report = Report(study, metrics, long_path, failed_path, read_provenance(provenance_paths),
                    skeleton_path, thresholds)
    os.makedirs(os.path.dirname(report_path) or ".", exist_ok=True)
    write_text(report_path, report.page().encode("utf-8").decode(ENCODING))
    return report.console_lines(report_path)


if "snakemake" in globals():
    from job_log import JobLog  # noqa: E402

    smk = snakemake  # noqa: F821 - provided by Snakemake's script directive
    with JobLog(smk.log[0]) as log:
        lines = build(smk.params.study, list(zip(smk.params.metrics, zip(
            smk.input.average, smk.input.nvoxels, smk.input.subjects, smk.input.figures))),
            (list(smk.input.long) or [None])[0], smk.input.failed, smk.params.provenance,
            smk.params.skeleton, Thresholds(**smk.params.thresholds), smk.output.report)
        for line in lines:
            log.say(line)
