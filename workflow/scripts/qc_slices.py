"""Three orthogonal slices of a subject's image with the skeleton drawn over it, as one PNG.

Skeleton voxels where the subject has a value (positive, as the programs count a voxel) are
drawn in green, those it lacks (zero, negative or NaN under the skeleton: lost in registration
or masking) in magenta. Each slice is the one of its axis with the most lacking voxels, or with
the most skeleton voxels when none is lacking. Images are turned to the closest RAS orientation
first, so each view is shown the same way whatever the files' orientation: sagittal with
anterior to the right, coronal and axial with the subject's left on the left, superior and
anterior up. Images are read with nibabel (Debian's python3-nibabel).
"""

import io

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402 - the backend is chosen first
import nibabel  # noqa: E402
import numpy  # noqa: E402

PRESENT = numpy.array([0.10, 0.85, 0.25])
LACKING = numpy.array([1.0, 0.0, 1.0])
GAP = 4  # pixels between the views
MIN_HEIGHT = 160  # views are enlarged by a whole factor to at least this many pixels


class SliceError(Exception):
    """An image that cannot be shown; the message says why."""


def first_volume(path):
    """The image's first volume in RAS orientation as float32, or SliceError."""
    try:
        image = nibabel.as_closest_canonical(nibabel.load(path))
        data = numpy.asanyarray(image.dataobj, dtype=numpy.float32)
    except Exception as error:  # nibabel raises many kinds for a damaged file
        raise SliceError(f"cannot read image '{path}': {error}") from None
    if data.ndim > 3:
        data = data.reshape(data.shape[:3] + (-1,))[..., 0]
    if data.ndim != 3:
        raise SliceError(f"image '{path}' is not three-dimensional ({data.ndim} axes)")
    return data


def chosen_slices(skeleton, lacking):
    chosen = []
    for axis in range(3):
        others = tuple(a for a in range(3) if a != axis)
        counts = lacking.sum(axis=others) if lacking.any() else skeleton.sum(axis=others)
        chosen.append(int(numpy.argmax(counts)))
    return chosen


def slice_png(image_path, skeleton):
    """PNG bytes of the three views of `image_path` over `skeleton` (a boolean RAS array), and
    the number of skeleton voxels the subject lacks; SliceError when it cannot be shown."""
    data = first_volume(image_path)
    if data.shape != skeleton.shape:
        raise SliceError(f"image '{image_path}' has extents {'x'.join(map(str, data.shape))}, "
                         f"the skeleton {'x'.join(map(str, skeleton.shape))}")
    with numpy.errstate(invalid="ignore"):
        has_value = data > 0
    lacking = skeleton & ~has_value
    finite = data[numpy.isfinite(data) & has_value]
    top = float(numpy.percentile(finite, 99)) if finite.size else 1.0
    grey = numpy.clip(numpy.nan_to_num(data, nan=0.0) / (top or 1.0), 0.0, 1.0)
    pictures = []
    for axis, index in enumerate(chosen_slices(skeleton, lacking)):
        cut = [numpy.take(v, index, axis=axis).T[::-1] for v in (grey, skeleton, lacking)]
        rgb = numpy.repeat(cut[0][..., None], 3, axis=2) * 0.85
        rgb[cut[1] & ~cut[2]] = PRESENT
        rgb[cut[2]] = LACKING
        pictures.append(rgb)
    height = max(p.shape[0] for p in pictures)
    factor = max(1, -(-MIN_HEIGHT // height))
    width = sum(p.shape[1] for p in pictures) + GAP * (len(pictures) - 1)
    canvas = numpy.ones((height, width, 3), dtype=numpy.float32)
    x = 0
    for picture in pictures:
        canvas[:picture.shape[0], x:x + picture.shape[1]] = picture
        x += picture.shape[1] + GAP
    canvas = canvas.repeat(factor, axis=0).repeat(factor, axis=1)
    buffer = io.BytesIO()
    matplotlib.image.imsave(buffer, canvas, format="png")
    return buffer.getvalue(), int(lacking.sum())


def skeleton_mask(path):
    """The skeleton as a boolean RAS array (positive voxels), or SliceError."""
    with numpy.errstate(invalid="ignore"):
        return first_volume(path) > 0
