"""A flagged subject's profile as inline SVG: per metric one panel with a column per tract, the
cohort's band (median, and the range of values that are not outliers) and the subject's values
joined across the tracts, its other sessions in grey. SVG drawn here rather than a picture of
matplotlib's keeps a report of hundreds of flagged subjects small and quick to make and to
draw: each panel is a few paths, its dots markers of one definition.
"""

import html
import math

from matplotlib.ticker import MaxNLocator

from qc import shown

STEP = 11  # pixels per tract
LEFT, RIGHT, PANEL, GAP, LABELS = 64, 8, 110, 26, 74
MARKERS = ('<defs><marker id="{marker_id}" viewBox="0 0 6 6" refX="3" refY="3" markerWidth="5" '
           'markerHeight="5"><circle cx="3" cy="3" r="2.6" fill="#d62728"/></marker></defs>')


def _number(value):
    return f"{value:.1f}".rstrip("0").rstrip(".")


def panel(y0, data, subject_values, others, empty, threshold, label, ticks, marker_id):
    """The SVG of one metric's panel whose top is at y0."""
    tracts = data.tracts
    lows, highs, medians = [], [], []
    for tract in tracts:
        spread = data.spreads[tract]
        limits = spread.limits(threshold)
        lows.append(limits[0] if limits else None)
        highs.append(limits[1] if limits else None)
        medians.append(None if math.isnan(spread.median) else spread.median)
    shown = [v for v in lows + highs + medians + subject_values +
             [v for values in others for v in values] if v is not None]
    if not shown:
        low, high = 0.0, 1.0
    else:
        low, high = min(shown), max(shown)
        pad = (high - low) * 0.06 or abs(high) * 0.05 or 0.05
        low, high = low - pad, high + pad

    def y(value):
        return _number(y0 + PANEL - (value - low) / (high - low) * PANEL)

    def x(index):
        return LEFT + index * STEP + STEP / 2

    parts = [f'<rect x="{LEFT}" y="{y0}" width="{len(tracts) * STEP}" height="{PANEL}" '
             'fill="none" stroke="#b0b0b0"/>']
    band = "".join(f"M{_number(x(i) - STEP / 2 + 1)} {y(hi)}V{y(lo)}h{STEP - 2}V{y(hi)}z"
                   for i, (lo, hi) in enumerate(zip(lows, highs)) if lo is not None)
    if band:
        parts.append(f'<path d="{band}" fill="#d6e4f0"/>')
    median = "".join(f"M{_number(x(i) - STEP / 2 + 1)} {y(m)}h{STEP - 2}"
                     for i, m in enumerate(medians) if m is not None)
    if median:
        parts.append(f'<path d="{median}" stroke="black" stroke-width="1.2"/>')
    for tick in MaxNLocator(4).tick_values(low, high):
        if low <= tick <= high:
            parts.append(f'<path d="M{LEFT - 4} {y(tick)}h4" stroke="black"/>'
                         f'<text x="{LEFT - 6}" y="{y(tick)}" dy="3" text-anchor="end">'
                         f"{html.escape(ticks(tick, None))}</text>")
    parts.append(f'<text x="12" y="{y0 + PANEL / 2}" transform="rotate(-90 12 '
                 f'{y0 + PANEL / 2})" text-anchor="middle">{html.escape(label)}</text>')

    def line(values, style):
        runs, run = [], []
        for i, value in enumerate(values):
            if value is None:
                runs.append(run)
                run = []
            else:
                run.append(f"{_number(x(i))},{y(value)}")
        runs.append(run)
        return "".join(f'<polyline points="{" ".join(r)}" {style}/>' for r in runs if r)

    for values in others:
        parts.append(line(values, 'fill="none" stroke="#808080" stroke-dasharray="3 2"'))
    marker = f"url(#{marker_id})"
    parts.append(line(subject_values, f'fill="none" stroke="#d62728" stroke-width="1.2" '
                                      f'marker-start="{marker}" marker-mid="{marker}" '
                                      f'marker-end="{marker}"'))
    if empty:
        crosses = "".join(f"M{_number(x(i) - 3)} {y0 + PANEL - 6}l6 6m0 -6l-6 6" for i in empty)
        parts.append(f'<path d="{crosses}" stroke="#a01010" stroke-width="1.5"/>')
    return "".join(parts)


def profile_svg(number, subject_key, metrics, threshold, axis_label, tick_format):
    """The SVG of a subject's profile over `metrics` (the report's MetricData that have
    tracts); `number` keeps its marker's id apart from the other profiles' in one page."""
    width = LEFT + RIGHT + STEP * max(len(data.tracts) for data in metrics)
    parts, y0 = [], 8
    identifier, _ = subject_key
    for data in metrics:
        row = data.row_of.get(subject_key)
        values = [None] * len(data.tracts) if row is None else \
            [data.values[t][row] for t in data.tracts]
        others = [[data.values[t][r] for t in data.tracts]
                  for key, r in data.row_of.items() if key[0] == identifier and key != subject_key]
        empty = [] if row is None else [
            i for i, t in enumerate(data.tracts)
            if row < len(data.counts[t]) and data.counts[t][row] == 0]
        parts.append(panel(y0, data, values, others, empty, threshold,
                           axis_label(data.metric), tick_format(data.metric), f"dot-{number}"))
        if row is None:
            parts.append(f'<text x="{LEFT + 12}" y="{y0 + PANEL / 2}" fill="#a01010">no '
                         f"{html.escape(shown(data.metric))} values: failed or not in its "
                         "table</text>")
        y0 += PANEL + GAP
    last = metrics[-1]
    labels = "".join(
        f'<text transform="translate({_number(LEFT + i * STEP + STEP / 2 + 3)} '
        f'{y0 - GAP + 4}) rotate(-90)" text-anchor="end">{html.escape(shown(t))}</text>'
        for i, t in enumerate(last.tracts))
    height = y0 - GAP + LABELS
    # Inline in HTML, an svg element needs no namespace.
    return (f'<svg width="{width}" height="{height}" font-size="9" font-family="sans-serif" '
            f'class="profile" role="img" '
            f'aria-label="profile of {html.escape(shown(identifier), quote=True)}">'
            + MARKERS.format(marker_id=f"dot-{number}") + "".join(parts) + labels + "</svg>")
