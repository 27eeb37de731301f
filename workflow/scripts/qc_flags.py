"""What is wrong with a subject in one metric, in words from a fixed vocabulary.

A subject-metric of the group tables is judged on four counts, each against a setting of the
config (printed in the QC report):

- low coverage: its skeleton voxels (the whole-skeleton count of group_nvoxels.csv) are less
  than `qc_min_coverage` of the cohort's median count: a registration that lost part of the
  skeleton;
- empty tracts: more than `qc_max_empty_tracts` of the tracts that the cohort has (median voxel
  count above 0) have no voxel in it;
- global shift: more than `qc_shift_fraction` of its judged tracts lie beyond `qc_shift_z`
  robust z on one side: the whole image is off (scanner, site, scaling), not one tract;
- tract outliers: a tract beyond `qc_threshold` robust z (robust_outliers.py); of a shifted
  subject only those on the other side than its shift, which the shift does not explain.

A subject-metric that the program could not compute is `failed`, with the program's reason.
"""

import math

LOW_COVERAGE, EMPTY_TRACTS, GLOBAL_SHIFT, TRACT_OUTLIERS = (
    "low coverage", "empty tracts", "global shift", "tract outliers")
FAILED = "failed"
VOCABULARY = (LOW_COVERAGE, EMPTY_TRACTS, GLOBAL_SHIFT, TRACT_OUTLIERS, FAILED)


class Thresholds:
    """The QC settings: (config key, default, what it means) in the order the report lists
    them."""

    SETTINGS = (
        ("qc_threshold", 3.5, "robust z beyond which a tract's value is an outlier"),
        ("qc_min_coverage", 0.9, "least fraction of the cohort's median skeleton voxel count"),
        ("qc_max_empty_tracts", 0, "most tracts of the cohort that may be empty in a subject"),
        ("qc_shift_z", 2.0, "robust z beyond which a tract counts towards a global shift"),
        ("qc_shift_fraction", 0.5, "fraction of judged tracts on one side beyond which the "
                                   "subject is globally shifted"),
    )

    def __init__(self, **values):
        for key, default, _ in self.SETTINGS:
            value = values.get(key, default)
            if isinstance(value, bool) or not isinstance(value, (int, float)) or \
                    not math.isfinite(value) or value < 0:
                raise ValueError(f"'{key}' must be a number from 0 up, "
                                 f"not {value!r}")
            setattr(self, key, value)
        if self.qc_shift_fraction >= 1:
            raise ValueError("'qc_shift_fraction' must be below 1, "
                             f"not {self.qc_shift_fraction!r}")

    @classmethod
    def from_config(cls, config):
        return cls(**{key: config[key] for key, _, _ in cls.SETTINGS
                      if config.get(key) not in (None, "")})

    def listed(self):
        return [(key, getattr(self, key), meaning) for key, _, meaning in self.SETTINGS]


def shift_side(zs, thresholds):
    """+1 or -1 when the subject's judged tracts (robust z, None for a tract not judged) are
    shifted to that side, else 0."""
    judged = [z for z in zs if z is not None]
    if not judged:
        return 0
    for side in (1, -1):
        beyond = sum(1 for z in judged if z * side > thresholds.qc_shift_z)
        if beyond > thresholds.qc_shift_fraction * len(judged):
            return side
    return 0


def subject_flags(coverage, empty_tracts, zs, thresholds):
    """The flags of one subject-metric: coverage as a fraction of the cohort median (None when
    unknown), the number of its empty tracts, its robust z per tract (None: not judged)."""
    flags = []
    if coverage is not None and coverage < thresholds.qc_min_coverage:
        flags.append(LOW_COVERAGE)
    if empty_tracts > thresholds.qc_max_empty_tracts:
        flags.append(EMPTY_TRACTS)
    side = shift_side(zs, thresholds)
    if side:
        flags.append(GLOBAL_SHIFT)
    if any(z is not None and abs(z) > thresholds.qc_threshold and z * side <= 0 for z in zs):
        flags.append(TRACT_OUTLIERS)
    return flags
