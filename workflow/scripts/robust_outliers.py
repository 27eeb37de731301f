"""The outlier rule of the cohort's quality control.

A value is an outlier when its robust z, (x - median) / scale, exceeds the threshold in size.
The scale is the median absolute deviation from the median times 1.4826, which matches the
standard deviation for normally distributed values but is not dragged out by the outliers it
is meant to find. When more than half of the values are equal, that MAD is 0; the scale is then
1.2533 times the mean absolute deviation (the same match to the standard deviation), and when
that is 0 too all values are equal and none is an outlier. Values that are missing or not
finite (an empty cell, "-nan" for a tract without voxels) take no part. Fewer than
MIN_VALUES values are not judged at all: the MAD of three values is the smaller of two gaps,
and the other gap would stand out by chance.
"""

import math
import statistics

MAD_TO_SD = 1.4826
MEAN_AD_TO_SD = 1.2533
MIN_VALUES = 5


class TractSpread:
    def __init__(self, values):
        self.values = [v for v in values if v is not None and math.isfinite(v)]
        self.median = statistics.median(self.values) if self.values else math.nan
        deviations = [abs(v - self.median) for v in self.values]
        mad = statistics.median(deviations) if deviations else 0.0
        self.scale = MAD_TO_SD * mad
        self.scale_from = "MAD"
        if len(self.values) < MIN_VALUES:
            self.scale = 0.0
            self.scale_from = "too few values"
        elif self.scale == 0.0:
            self.scale = MEAN_AD_TO_SD * statistics.fmean(deviations)
            self.scale_from = "mean absolute deviation"

    def robust_z(self, value):
        """None when the value is missing, or the tract has too few values or none apart."""
        if value is None or not math.isfinite(value) or self.scale == 0.0:
            return None
        return (value - self.median) / self.scale

    def limits(self, threshold):
        """The range of values that are not outliers, or None when nothing can be one."""
        if self.scale == 0.0:
            return None
        return self.median - threshold * self.scale, self.median + threshold * self.scale


def is_outlier(z, threshold):
    return z is not None and abs(z) > threshold
