"""Snakemake script of rule `qc`: a look at one metric of the cohort, tract by tract.

Its parameters are the metric, the study's name for the title and the outlier threshold; a
workflow of several metrics runs it once per metric. The group tables' whole-skeleton column is
"AverageFA" whatever the metric, as the single-subject programs label that row, unless a table
has "Average" + metric.

The figure (PNG and, beside it, the same as PDF) shows the tracts in the order a reader looks
for them: the whole skeleton, then tracts of both sides (a name X whose X-L or X-R is in the
table, "/" left out, so FXST for FX/ST-L), then the other tracts without a side (midline ones
such as the corpus callosum), then left/right pairs side by side (L first), then sided tracts
without their partner. Each subject's value is a dot, the median a bar, and the band holds the
values that are not outliers; every panel has the same y-range. Outlier values are red, and
each flagged subject is labelled once, at its farthest value, with the number of tracts it is
flagged in. A last panel shows coverage: each subject's skeleton voxel count (the
whole-skeleton column of group_nvoxels.csv) as a percentage of the cohort median, with the
same outlier rule on the counts (a low count: a subject not registered well).

qc_outliers.csv lists every outlier value, the farthest out first: subject, tract, the table's
cell as written, the tract's median and the robust z. qc_subjects.csv has one row for every
subject of the group table, in its order, so that it joins with the group tables: subject,
metric, the number of tracts in which it is an outlier, its robust z farthest from 0 with its
sign (empty when no tract of the subject could be judged), its coverage (skeleton voxels as a
fraction of the cohort median), its number of empty tracts, and `flags`, the reasons to look at
it (qc_flags.py), empty when nothing is wrong. Subjects that the program failed in this metric
follow, in the cohort's order, flagged `failed` with the program's reason. When the group
tables lead with a subject's session, site or other carried columns (those before `metric` in
group_long.csv), session and site follow the ID in both tables and none of them is a tract. The
rule is in robust_outliers.py and printed on the figure.

Missing cells and "-nan" (no skeleton voxel of the tract in that subject) are left out of the
statistics and the plot; under each tract's name the figure counts them.

The rule's log counts the subjects and the flagged ones and names what was written; the
console is left to the report's list of flagged subjects.
"""

import collections
import csv
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 - the backend is chosen first

from matplotlib.ticker import FuncFormatter  # noqa: E402

from cohort_tables import ENCODING, csv_cell, read_group_table, write_text  # noqa: E402
from qc_flags import FAILED, Thresholds, subject_flags  # noqa: E402
from robust_outliers import (MAD_TO_SD, MEAN_AD_TO_SD, MIN_VALUES, TractSpread,  # noqa: E402
                             is_outlier)

TRACTS_PER_ROW = 24
COVERAGE_LABELS = 8  # the lowest flagged counts; more would cover each other
SUBJECT_TICKS = 60  # up to this many subjects the coverage panel names each one

# Columns of the subject kept beside its ID in the QC tables when the group tables have them.
SUBJECT_COLUMNS = ("session", "site")
# Diffusivities, which the programs write in mm^2/s, are read as x10^-3 mm^2/s.
DIFFUSIVITIES = ("MD", "AD", "RD", "L1", "L2", "L3")

WHOLE, BOTH_SIDES, MIDLINE, PAIRS, ONE_SIDED = range(5)
GROUP_NAMES = {WHOLE: "whole skeleton", BOTH_SIDES: "combined left + right", MIDLINE: "midline",
               PAIRS: "left / right", ONE_SIDED: "one side only"}


def shown(text):
    """Latin-1 keeps the table's bytes; a label meant as UTF-8 is shown as such."""
    return text.encode(ENCODING).decode("utf-8", "replace")


def jitter(index):
    """A spread of dots across the strip that is the same on every run (golden ratio steps)."""
    return ((index * 0.6180339887) % 1.0 - 0.5) * 0.5


def number(cell):
    """The cell's value, or None when it is empty or not a finite number ("-nan")."""
    try:
        value = float(cell)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def whole_skeleton_label(metric, labels):
    own = "Average" + metric
    return own if own in labels else "AverageFA"


def side_of(tract):
    """(tract without its side, "L" or "R"), or (tract, None) for a tract without one."""
    for side in ("L", "R"):
        if len(tract) > 2 and tract.endswith("-" + side):
            return tract[:-2], side
    return tract, None


def tract_groups(tracts, metric):
    """The tracts as [(group, [tract, ...]), ...]; a pair is one entry of two in PAIRS, every
    other entry is one tract. Within a group the table's order is kept; pairs follow the order
    of their first side."""
    sided = {}
    for tract in tracts:
        base, side = side_of(tract)
        if side:
            sided.setdefault(base, {})[side] = tract
    bases = {base.replace("/", "") for base in sided}
    whole = whole_skeleton_label(metric, tracts)
    groups = {group: [] for group in GROUP_NAMES}
    for tract in tracts:
        base, side = side_of(tract)
        if tract == whole:
            groups[WHOLE].append([tract])
        elif side is None:
            groups[BOTH_SIDES if tract.replace("/", "") in bases else MIDLINE].append([tract])
        elif len(sided[base]) == 2:
            pair = [sided[base]["L"], sided[base]["R"]]
            if pair not in groups[PAIRS]:
                groups[PAIRS].append(pair)
        else:
            groups[ONE_SIDED].append([tract])
    return [(group, groups[group]) for group in GROUP_NAMES if groups[group]]


def metric_unit(metric):
    """(factor, unit) in which a metric's values read well on an axis."""
    if metric.upper() in DIFFUSIVITIES:
        return 1e3, "x10\u207b\u00b3 mm\u00b2/s"
    return 1.0, ""


def metric_axis_label(metric, prefix="average "):
    _, unit = metric_unit(metric)
    return f"{prefix}{shown(metric)}" + (f" ({unit})" if unit else "")


def unit_ticks(metric):
    factor, _ = metric_unit(metric)
    return FuncFormatter(lambda value, _: f"{value * factor:g}")


def leading_columns(long_path):
    """The columns of group_long.csv between subjectID and metric (session, site, carried
    covariates), which the wide group tables hold before their tracts; none without it."""
    if not long_path:
        return []
    with open(long_path, encoding=ENCODING, newline="") as handle:
        header = next(csv.reader(handle), [])
    if header[:1] != ["subjectID"] or "metric" not in header:
        raise ValueError(f"skelvane QC: '{long_path}' is not a long group table (its header "
                         "does not start with subjectID and hold metric)")
    return header[1:header.index("metric")]


def read_table(path, carried=()):
    """(subjects, labels, {label: [cell, ...]}) of a group table; a missing cell is "". Each
    subject is its ID, or (ID, session, site) when the table has either of those columns;
    carried columns are no tracts."""
    table = read_group_table(path)
    keys = [label for label in SUBJECT_COLUMNS if label in table.labels and label in carried]
    subjects = [subject if not keys else (subject, row.get("session", ""), row.get("site", ""))
                for subject, row in table.rows]
    labels = [label for label in table.labels if label not in carried]
    cells = {label: [row.get(label, "") for _, row in table.rows] for label in labels}
    return subjects, labels, cells


def subject_id(subject):
    return subject if isinstance(subject, str) else subject[0]


def subject_name(subject):
    """A subject as a reader names it: its ID, and its session when it has one."""
    if isinstance(subject, str):
        return subject
    identifier, session, _ = subject
    return identifier + (f" (session {session})" if session else "")


def find_outliers(subjects, tracts, cells, threshold):
    """The spread of every tract, and every outlier as (subject, tract, cell, median, z, tract
    index, subject row), the farthest out first."""
    values = {tract: [number(cell) for cell in cells[tract]] for tract in tracts}
    spreads = {tract: TractSpread(values[tract]) for tract in tracts}
    outliers = []
    for order, tract in enumerate(tracts):
        spread = spreads[tract]
        for row, subject in enumerate(subjects):
            z = spread.robust_z(values[tract][row])
            if is_outlier(z, threshold):
                outliers.append((subject, tract, cells[tract][row], spread.median, z, order, row))
    outliers.sort(key=lambda o: (-abs(o[4]), o[5], o[6]))
    return values, spreads, outliers


SubjectRow = collections.namedtuple(
    "SubjectRow", "subject tracts_flagged farthest coverage empty_tracts flags reason")


def empty_tract_counts(subjects, tracts, count_cells, whole):
    """Per subject, the number of tracts the cohort has (median voxel count above 0) in which
    it has no voxel (a count of 0 or none at all)."""
    empty = [0] * len(subjects)
    for tract in tracts:
        if tract == whole:
            continue
        counts = [number(cell) for cell in count_cells.get(tract, [""] * len(subjects))]
        present = [c for c in counts if c is not None]
        if not present or TractSpread(present).median <= 0:
            continue
        for row, count in enumerate(counts):
            empty[row] += count is None or count <= 0
    return empty


def subject_summary(subjects, tracts, values, spreads, thresholds, voxel_counts=None,
                    empty=None):
    """Per subject in table order: a SubjectRow of its tracts flagged, the z farthest from 0
    (None when no tract was judged; of equally far values the first tract in `tracts`
    counts), coverage, empty tracts and flags."""
    if not isinstance(thresholds, Thresholds):
        thresholds = Thresholds(qc_threshold=thresholds)
    counts, count_spread = voxel_counts or ([None] * len(subjects), TractSpread([]))
    median = count_spread.median
    empty = empty or [0] * len(subjects)
    rows = []
    for row, subject in enumerate(subjects):
        flagged, farthest, zs = 0, None, []
        for tract in tracts:
            z = spreads[tract].robust_z(values[tract][row])
            zs.append(z)
            if z is None:
                continue
            flagged += is_outlier(z, thresholds.qc_threshold)
            if farthest is None or abs(z) > abs(farthest):
                farthest = z
        cover = None
        if counts[row] is not None and not math.isnan(median) and median > 0:
            cover = counts[row] / median
        rows.append(SubjectRow(subject, flagged, farthest, cover, empty[row],
                               subject_flags(cover, empty[row], zs, thresholds), ""))
    return rows


def subject_cells(subject, keyed):
    """The subject's leading cells: its ID, then session and site when the tables have them."""
    if not keyed:
        return csv_cell(subject_id(subject))
    return ",".join(csv_cell(cell) for cell in subject)


def subject_header(keyed):
    return "subjectID" + ("".join("," + column for column in SUBJECT_COLUMNS) if keyed else "")


def outlier_table_text(outliers, keyed=False):
    lines = [subject_header(keyed) + ",tract,value,median,robust_z\n"]
    for subject, tract, cell, median, z, _, _ in outliers:
        lines.append(f"{subject_cells(subject, keyed)},{csv_cell(tract)},{csv_cell(cell)},"
                     f"{median:.6g},{z:.2f}\n")
    return "".join(lines)


def subject_summary_text(summary, metric, keyed=False):
    lines = [subject_header(keyed) +
             ",metric,tracts_flagged,largest_robust_z,coverage,empty_tracts,flags,reason\n"]
    for row in summary:
        z = "" if row.farthest is None else f"{row.farthest:.2f}"
        cover = "" if row.coverage is None else f"{row.coverage:.3f}"
        flagged = "" if row.tracts_flagged is None else str(row.tracts_flagged)
        empty = "" if row.empty_tracts is None else str(row.empty_tracts)
        lines.append(f"{subject_cells(row.subject, keyed)},{csv_cell(metric)},{flagged},{z},"
                     f"{cover},{empty},{csv_cell(';'.join(row.flags))},"
                     f"{csv_cell(row.reason)}\n")
    return "".join(lines)


def coverage(subjects, cells, label):
    """Each subject's skeleton voxel count (None when missing) and the counts' spread (their
    median among it), from the whole-skeleton column of group_nvoxels.csv."""
    counts = [number(cell) for cell in cells.get(label, [""] * len(subjects))]
    spread = TractSpread(counts)
    return counts, spread


def layout(groups):
    """Rows of (x, tract, group) with a gap between groups and between pairs; a pair is never
    split over two rows, and a new group starts a new row when less than a third is left."""
    rows, row, x = [], [], 0.0
    for group, entries in groups:
        if row and x > TRACTS_PER_ROW * 2 / 3:
            rows.append(row)
            row, x = [], 0.0
        if row:
            x += 1.0
        for entry in entries:
            if row and x + len(entry) > TRACTS_PER_ROW + 3:
                rows.append(row)
                row, x = [], 0.0
            if group == PAIRS and row and row[-1][2] == PAIRS:
                x += 0.4
            for tract in entry:
                row.append((x, tract, group))
                x += 1.0
    if row:
        rows.append(row)
    return rows


def value_range(tracts, values, spreads, threshold):
    low, high = math.inf, -math.inf
    for tract in tracts:
        present = [v for v in values[tract] if v is not None]
        limits = spreads[tract].limits(threshold)
        for v in present + (list(limits) if limits else []):
            low, high = min(low, v), max(high, v)
    if low > high:
        return 0.0, 1.0
    pad = (high - low) * 0.05 or 0.05
    return low - pad, high + pad


def draw_tracts(ax, row, subjects, values, spreads, flagged, labelled, threshold, style):
    names = []
    for x, tract, _ in row:
        spread = spreads[tract]
        limits = spread.limits(threshold)
        if limits is not None:
            ax.fill_between([x - 0.38, x + 0.38], limits[0], limits[1], color="#d6e4f0",
                            linewidth=0, zorder=0)
        if not math.isnan(spread.median):
            ax.plot([x - 0.32, x + 0.32], [spread.median] * 2, color="black", lw=1.4, zorder=2)
        normal_x, normal_y = [], []
        for subject_row, value in enumerate(values[tract]):
            if value is None:
                continue
            if (tract, subject_row) not in flagged:
                normal_x.append(x + jitter(subject_row))
                normal_y.append(value)
                continue
            ax.scatter([x], [value], s=style["dot"] * 2.2, color="#d62728", zorder=4,
                       edgecolors="black", linewidths=0.5)
            if labelled.get(subject_row) == tract:
                low = value < spread.median
                count = style["counts"][subject_row]
                ax.annotate(f"{shown(subject_name(subjects[subject_row]))} ({count})", (x, value),
                            xytext=(4, 5 if low else -5), textcoords="offset points",
                            fontsize=7, color="#a01010", rotation=90, ha="left",
                            va="bottom" if low else "top", zorder=5)
        colours = style.get("colours")
        normal_colour = "#3b6ea5" if colours is None else [
            colours[r] for r, v in enumerate(values[tract])
            if v is not None and (tract, r) not in flagged]
        ax.scatter(normal_x, normal_y, s=style["dot"], c=normal_colour, alpha=style["alpha"],
                   linewidths=0, zorder=3)
        missing = sum(v is None for v in values[tract])
        names.append(shown(tract) + (f"\n({missing} n/a)" if missing else ""))
    ax.set_xticks([x for x, _, _ in row])
    ax.set_xticklabels(names, rotation=90, fontsize=8)
    for (x, _, group), (next_x, _, next_group) in zip(row, row[1:]):
        if group != next_group:
            ax.axvline((x + next_x) / 2, color="#909090", lw=0.8, ls=":")
    starts = [(x, group) for i, (x, _, group) in enumerate(row) if i == 0 or row[i - 1][2] != group]
    for x, group in starts:
        ax.text(x - 0.4, 1.01, GROUP_NAMES[group], transform=ax.get_xaxis_transform(),
                fontsize=8, color="#505050", ha="left", va="bottom")


def draw_coverage(ax, subjects, counts, spread, threshold):
    median = spread.median
    if not subjects or math.isnan(median) or median == 0:
        ax.text(0.5, 0.5, "no skeleton voxel counts in group_nvoxels.csv", ha="center",
                va="center", transform=ax.transAxes)
        ax.set_axis_off()
        return
    xs = list(range(len(subjects)))
    percent = [None if c is None else 100.0 * c / median for c in counts]
    z = [spread.robust_z(c) for c in counts]
    low = [i for i in xs if is_outlier(z[i], threshold)]
    ax.axhline(100.0, color="black", lw=1.2)
    limits = spread.limits(threshold)
    if limits is not None:
        ax.axhspan(100.0 * limits[0] / median, 100.0 * limits[1] / median, color="#d6e4f0",
                   linewidth=0, zorder=0)
    ax.scatter([i for i in xs if percent[i] is not None and i not in low],
               [percent[i] for i in xs if percent[i] is not None and i not in low],
               s=14, color="#3b6ea5", zorder=3, linewidths=0)
    ax.scatter([i for i in low], [percent[i] for i in low], s=30, color="#d62728", zorder=4,
               edgecolors="black", linewidths=0.5)
    for i in sorted(low, key=lambda i: z[i])[:COVERAGE_LABELS]:
        ax.annotate(shown(subject_name(subjects[i])), (i, percent[i]), xytext=(4, -4),
                    textcoords="offset points", fontsize=7, color="#a01010", ha="left",
                    va="top")
    if len(subjects) <= SUBJECT_TICKS:
        ax.set_xticks(xs)
        ax.set_xticklabels([shown(subject_name(s)) for s in subjects], rotation=90, fontsize=7)
    else:
        ax.set_xlabel("subjects in the group table's order")
    ax.set_xlim(-0.8, len(subjects) - 0.2)
    # At least 90 to 105 %, so that a cohort of nearly equal counts does not look ragged.
    shown_values = [p for p in percent if p is not None] + [90.0, 105.0]
    ax.set_ylim(min(shown_values) - 2.0, max(shown_values) + 2.0)
    ax.set_ylabel("% of median")
    ax.set_title(f"Coverage: skeleton voxels per subject against the cohort median "
                 f"({median:g} voxels); shaded: within the outlier limit, red: outside it",
                 fontsize=9, loc="left")
    ax.grid(axis="y", color="#e0e0e0", lw=0.6)
    ax.set_axisbelow(True)


def title(study, metric, summary, outliers):
    flagged = sum(1 for row in summary if row.flags)
    return (f"{shown(study)}: average {shown(metric)} per tract, {len(summary)} subjects, "
            f"{flagged} flagged ({len(outliers)} outlier values)")


def draw(paths, study, metric, subjects, tracts, values, spreads, outliers, summary, threshold,
         voxel_counts, colours=None):
    groups = tract_groups(tracts, metric)
    rows = layout(groups)
    width = max(row[-1][0] + 1 for row in rows) if rows else 1
    panels = max(1, len(rows))
    figure, axes = plt.subplots(
        panels + 1, 1, squeeze=False,
        figsize=(1.5 + 0.55 * max(width, 12), 1.8 + 3.6 * panels + 2.6),
        gridspec_kw={"height_ratios": [3.6] * panels + [2.3]})
    figure.suptitle(title(study, metric, summary, outliers), fontsize=13, x=0.01, ha="left")
    figure.text(0.01, 1 - 0.6 / figure.get_figheight(),
                f"Outlier (red): |{shown(metric)} - median| / ({MAD_TO_SD} x MAD) > "
                f"{threshold:g}, MAD = median absolute deviation from the median; where MAD is "
                f"0, {MEAN_AD_TO_SD} x mean absolute deviation instead; tracts with fewer than "
                f"{MIN_VALUES} values are not judged. Shaded: values within the limit; bar: "
                f"median. A flagged subject is labelled once, at its farthest value, with the "
                f"number of tracts it is flagged in. Missing or NaN values are left out "
                f"(counted under the tract name).",
                fontsize=9, ha="left", va="top", wrap=True)
    flagged = {(o[1], o[6]) for o in outliers}
    labelled = {}
    for subject, tract, _, _, _, _, row in outliers:
        labelled.setdefault(row, tract)
    style = {"dot": max(4.0, 22.0 - len(subjects) / 25.0),
             "alpha": 0.8 if len(subjects) <= 200 else 0.4,
             "counts": [row.tracts_flagged for row in summary],
             "colours": colours}
    y_range = value_range(tracts, values, spreads, threshold)
    for index in range(panels):
        ax = axes[index][0]
        if not rows:
            ax.text(0.5, 0.5, "no tracts in the group table", ha="center", va="center",
                    transform=ax.transAxes)
            ax.set_axis_off()
            continue
        draw_tracts(ax, rows[index], subjects, values, spreads, flagged, labelled, threshold,
                    style)
        ax.set_xlim(-0.6, width - 0.4)
        ax.set_ylim(*y_range)
        ax.set_ylabel(metric_axis_label(metric))
        ax.yaxis.set_major_formatter(unit_ticks(metric))
        ax.grid(axis="y", color="#e0e0e0", lw=0.6)
        ax.set_axisbelow(True)
    if not subjects:
        axes[0][0].text(0.5, 0.5, "no subjects in the group table", ha="center", va="center",
                        transform=axes[0][0].transAxes, fontsize=12)
    draw_coverage(axes[panels][0], subjects, *voxel_counts, threshold)
    figure.tight_layout(rect=(0, 0, 1, 1 - 0.95 / figure.get_figheight()))
    for path in paths:
        # No creation date, so that the same tables give the same file.
        figure.savefig(path, dpi=100, metadata={"CreationDate": None} if
                       str(path).endswith(".pdf") else None)
    plt.close(figure)


SITE_COLOURS = ("#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22",
                "#ff7f0e", "#7f7f7f")


def site_colours(sites):
    """A colour for each site, by the sites' byte order; none when there is no site."""
    named = sorted({site for site in sites if site})
    return {site: SITE_COLOURS[k % len(SITE_COLOURS)] for k, site in enumerate(named)}


def failed_rows(failed, subjects, keyed):
    """SubjectRows `failed` for the failed subjects (ID, session, reason) that are not in this
    metric's table, in the order given."""
    present = {(subject_id(s), "" if isinstance(s, str) else s[1]) for s in subjects}
    rows = []
    for identifier, session, reason in failed:
        if (identifier, session) in present:
            continue
        subject = (identifier, session, "") if keyed else identifier
        rows.append(SubjectRow(subject, None, None, None, None, [FAILED], reason))
    return rows


def report(average_path, nvoxels_path, metric, study, threshold, figures, outliers_path,
           subjects_path, long_path=None, failed=()):
    """Writes the metric's QC tables and figure; `threshold` is the outlier threshold or all
    the QC settings (qc_flags.Thresholds), `failed` the failed subjects as (ID, session,
    reason). Returns the summary rows."""
    thresholds = threshold if isinstance(threshold, Thresholds) else \
        Thresholds(qc_threshold=threshold)
    carried = leading_columns(long_path)
    subjects, tracts, cells = read_table(average_path, carried)
    count_subjects, _, count_cells = read_table(nvoxels_path, carried)
    if count_subjects != subjects:
        raise ValueError(f"skelvane QC: '{nvoxels_path}' and '{average_path}' do not list the "
                         "same subjects in the same order")
    keyed = bool(subjects) and not isinstance(subjects[0], str) or \
        any(column in carried for column in SUBJECT_COLUMNS)
    ordered = [tract for _, entries in tract_groups(tracts, metric)
               for entry in entries for tract in entry]
    whole = whole_skeleton_label(metric, tracts)
    values, spreads, outliers = find_outliers(subjects, ordered, cells, thresholds.qc_threshold)
    counts = coverage(subjects, count_cells, whole)
    empty = empty_tract_counts(subjects, ordered, count_cells, whole)
    summary = subject_summary(subjects, ordered, values, spreads, thresholds, counts, empty)
    summary += failed_rows(failed, subjects, keyed)
    write_text(outliers_path, outlier_table_text(outliers, keyed))
    write_text(subjects_path, subject_summary_text(summary, metric, keyed))
    palette = site_colours(s[2] for s in subjects if not isinstance(s, str))
    colours = [palette.get(s[2], "#3b6ea5") for s in subjects] if palette else None
    draw(figures, study, metric, subjects, ordered, values, spreads, outliers,
         summary[:len(subjects)], thresholds.qc_threshold, counts, colours)
    return summary


if "snakemake" in globals():
    from job_log import JobLog  # noqa: E402
    from program_records import failed_subjects, read_provenance  # noqa: E402

    smk = snakemake  # noqa: F821 - provided by Snakemake's script directive
    with JobLog(smk.log[0]) as log:
        records = read_provenance(smk.params.provenance)
        rows = report(smk.input.average, smk.input.nvoxels, smk.params.metric, smk.params.study,
                      Thresholds(**smk.params.thresholds), [smk.output.figure, smk.output.vector],
                      smk.output.outliers, smk.output.subjects,
                      (list(smk.input.long) or [None])[0],
                      failed_subjects(smk.input.failed, records.entries))
        flagged = sum(1 for row in rows if row.flags)
        log.note(f"QC {smk.params.metric}: {len(rows)} subjects, {flagged} flagged; wrote "
                 f"{smk.output.figure}, {smk.output.vector}, {smk.output.outliers} and "
                 f"{smk.output.subjects}")
