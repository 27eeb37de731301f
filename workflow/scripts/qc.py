"""Snakemake script of rule `qc`: a look at the cohort's average FA, tract by tract.

qc_tracts.png shows, for every tract of the group table (AverageFA first, then the table's
order), each subject's average FA as a dot, the median as a bar and the band of values that are
not outliers; outliers are red and labelled with their subject ID. qc_outliers.csv lists every
outlier, the farthest out first: subject, tract, the table's cell as written, the tract's median
and the robust z. The rule is in robust_outliers.py and printed on the figure.

Missing cells and "-nan" (no skeleton voxel of the tract in that subject) are left out of the
statistics and the plot; under each tract's name the figure counts them.
"""

import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 - the backend is chosen first
import pandas as pd  # noqa: E402

from cohort_tables import ENCODING, csv_cell, write_text  # noqa: E402
from robust_outliers import (MAD_TO_SD, MEAN_AD_TO_SD, MIN_VALUES, TractSpread,  # noqa: E402
                             is_outlier)

TRACTS_PER_ROW = 22
LABELS_PER_TRACT = 6  # the farthest out; the rest are still red, and all are in the table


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


def read_averages(path):
    table = pd.read_csv(path, dtype=str, keep_default_na=False, na_filter=False,
                        encoding=ENCODING)
    subjects = list(table["subjectID"])
    tracts = [label for label in table.columns if label != "subjectID"]
    if "AverageFA" in tracts:
        tracts.remove("AverageFA")
        tracts.insert(0, "AverageFA")
    cells = {tract: list(table[tract]) for tract in tracts}
    values = {tract: [number(cell) for cell in cells[tract]] for tract in tracts}
    return subjects, tracts, cells, values


def find_outliers(subjects, tracts, cells, values, threshold):
    spreads = {tract: TractSpread(values[tract]) for tract in tracts}
    outliers = []
    for order, tract in enumerate(tracts):
        spread = spreads[tract]
        for row, subject in enumerate(subjects):
            z = spread.robust_z(values[tract][row])
            if is_outlier(z, threshold):
                outliers.append((subject, tract, cells[tract][row], spread.median, z, order, row))
    outliers.sort(key=lambda o: (-abs(o[4]), o[5], o[6]))
    return spreads, outliers


def outlier_table_text(outliers):
    lines = ["subjectID,tract,value,median,robust_z\n"]
    for subject, tract, cell, median, z, _, _ in outliers:
        lines.append(f"{csv_cell(subject)},{csv_cell(tract)},{csv_cell(cell)},"
                     f"{median:.6g},{z:.2f}\n")
    return "".join(lines)


def draw(path, subjects, tracts, values, spreads, outliers, threshold, source):
    rows = max(1, math.ceil(len(tracts) / TRACTS_PER_ROW))
    per_row = min(max(len(tracts), 1), TRACTS_PER_ROW)
    figure, axes = plt.subplots(rows, 1, figsize=(1.5 + 0.62 * per_row, 1.6 + 3.4 * rows),
                                squeeze=False)
    figure.suptitle(f"Average FA per tract: {len(subjects)} subjects of {shown(source)}, "
                    f"{len(outliers)} outlier values", fontsize=13, x=0.01, ha="left")
    figure.text(0.01, 1 - 0.55 / figure.get_figheight(),
                f"Outlier (red, labelled): |FA - median| / ({MAD_TO_SD} x MAD) > {threshold:g}, "
                f"MAD = median absolute deviation from the median; where MAD is 0, "
                f"{MEAN_AD_TO_SD} x mean absolute deviation instead; tracts with fewer than "
                f"{MIN_VALUES} values are not judged. Shaded: values within the limit; bar: "
                f"median. Missing or NaN values are left out (counted under the tract name).",
                fontsize=9, ha="left", va="top", wrap=True)
    flagged = {(o[1], o[6]): o[4] for o in outliers}
    dot_size = max(4.0, 22.0 - len(subjects) / 25.0)
    alpha = 0.8 if len(subjects) <= 200 else 0.4

    for row_index in range(rows):
        ax = axes[row_index][0]
        row_tracts = tracts[row_index * TRACTS_PER_ROW:(row_index + 1) * TRACTS_PER_ROW]
        if not row_tracts:
            ax.text(0.5, 0.5, "no tracts in the group table", ha="center", va="center",
                    transform=ax.transAxes)
            ax.set_axis_off()
            continue
        names = []
        for x, tract in enumerate(row_tracts):
            spread = spreads[tract]
            limits = spread.limits(threshold)
            if limits is not None:
                ax.fill_between([x - 0.38, x + 0.38], limits[0], limits[1], color="#d6e4f0",
                                linewidth=0, zorder=0)
            if not math.isnan(spread.median):
                ax.plot([x - 0.32, x + 0.32], [spread.median] * 2, color="black", lw=1.4,
                        zorder=2)
            normal_x, normal_y, odd = [], [], []
            for subject_row, value in enumerate(values[tract]):
                if value is None:
                    continue
                if (tract, subject_row) in flagged:
                    odd.append((abs(flagged[(tract, subject_row)]), x, value, subject_row))
                else:
                    normal_x.append(x + jitter(subject_row))
                    normal_y.append(value)
            ax.scatter(normal_x, normal_y, s=dot_size, color="#3b6ea5", alpha=alpha,
                       linewidths=0, zorder=3)
            odd.sort(reverse=True)
            for rank, (_, ox, value, subject_row) in enumerate(odd):
                ax.scatter([ox], [value], s=dot_size * 2.2, color="#d62728", zorder=4,
                           edgecolors="black", linewidths=0.5)
                if rank < LABELS_PER_TRACT:
                    # Upright text beside the dot, reaching back toward the cohort's values,
                    # fits the narrow strips; a second outlier's label goes on the other side.
                    side = 1 if rank % 2 == 0 else -1
                    low = value < spread.median
                    ax.annotate(shown(subjects[subject_row]), (ox, value),
                                xytext=(4 * side, 5 if low else -5),
                                textcoords="offset points", fontsize=7, color="#a01010",
                                rotation=90, ha="left" if side > 0 else "right",
                                va="bottom" if low else "top", zorder=5)
            missing = sum(v is None for v in values[tract])
            names.append(shown(tract) + (f"\n({missing} n/a)" if missing else ""))
        ax.set_xticks(range(len(row_tracts)))
        ax.set_xticklabels(names, rotation=90, fontsize=8)
        ax.set_xlim(-0.6, per_row - 0.4)
        ax.set_ylabel("average FA")
        ax.grid(axis="y", color="#e0e0e0", lw=0.6)
        ax.set_axisbelow(True)
    if not subjects:
        axes[0][0].text(0.5, 0.5, "no subjects in the group table", ha="center", va="center",
                        transform=axes[0][0].transAxes, fontsize=12)
    figure.tight_layout(rect=(0, 0, 1, 1 - 0.85 / figure.get_figheight()))
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(smk):
    threshold = float(smk.params.threshold)
    subjects, tracts, cells, values = read_averages(smk.input.average)
    spreads, outliers = find_outliers(subjects, tracts, cells, values, threshold)
    write_text(smk.output.outliers, outlier_table_text(outliers))
    draw(smk.output.figure, subjects, tracts, values, spreads, outliers, threshold,
         smk.input.average)


main(snakemake)  # noqa: F821 - provided by Snakemake's script directive
