"""Three orthogonal slices of a subject's image with the skeleton drawn over it, as one PNG.

Skeleton voxels where the subject has a value (positive, as the programs count a voxel) are
drawn in green, those it lacks (zero, negative or NaN under the skeleton: lost in registration
or masking) in magenta. Each slice is the one of its axis with the most lacking voxels, or with
the most skeleton voxels when none is lacking. Images are turned to the closest RAS orientation
first, so each view is shown the same way whatever the files' orientation: sagittal with
anterior to the right, coronal and axial with the subject's left on the left, superior and
anterior up. Views are cut to the skeleton's bounding box; a view larger than 128 voxels is
shown in blocks of voxels (a block lacking any voxel is magenta), and the browser enlarges the
small picture, which keeps a report of many subjects small. Images are read with nibabel
(Debian's python3-nibabel), the PNG written by Pillow (python3-pil, which matplotlib needs).
"""

import collections
import io

import nibabel
import numpy
from PIL import Image

GREYS = 32  # grey levels of the image under the skeleton
PRESENT, LACKING, PAPER = GREYS, GREYS + 1, GREYS + 2
PALETTE = [round(255 * 0.85 * k / (GREYS - 1)) for k in range(GREYS) for _ in range(3)] + \
    [26, 217, 64, 255, 0, 255, 255, 255, 255]
GAP = 4  # pixels between the views
LARGEST = 128  # a larger view is shown from blocks of voxels, each one pixel
MARGIN = 2  # voxels kept around the skeleton's bounding box

Slices = collections.namedtuple("Slices", "png lacking factor width height")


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


def blocks(picture, factor, reduce):
    """The picture in blocks of factor x factor pixels, each reduced to one."""
    if factor == 1:
        return picture
    rows, columns = (-(-n // factor) * factor for n in picture.shape)
    padded = numpy.zeros((rows, columns), dtype=picture.dtype)
    padded[:picture.shape[0], :picture.shape[1]] = picture
    return reduce(padded.reshape(rows // factor, factor, columns // factor, factor), (1, 3))


def slice_png(image_path, skeleton):
    """Slices: the PNG bytes, the skeleton voxels the subject lacks, the factor by which a
    view's pixels are blocks of voxels and the picture's size, of the three views of `image_path` over `skeleton` (a boolean RAS
    array), cut to the skeleton's bounding box; SliceError when it cannot be shown. The PNG is
    of a palette: 32 greys, the skeleton's two colours and the paper between the views."""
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
    if skeleton.any():
        where = numpy.nonzero(skeleton)
        box = tuple(slice(max(0, int(w.min()) - MARGIN), int(w.max()) + MARGIN + 1)
                    for w in where)
        grey, skeleton, lacking = grey[box], skeleton[box], lacking[box]
    factor = max(1, -(-max(grey.shape) // LARGEST))
    pictures = []
    for axis, index in enumerate(chosen_slices(skeleton, lacking)):
        grey_cut, skeleton_cut, lacking_cut = (
            numpy.take(v, index, axis=axis).T[::-1] for v in (grey, skeleton, lacking))
        picture = numpy.round(blocks(grey_cut, factor, numpy.mean) * (GREYS - 1))
        picture = picture.astype(numpy.uint8)
        picture[blocks(skeleton_cut, factor, numpy.any)] = PRESENT
        picture[blocks(lacking_cut, factor, numpy.any)] = LACKING
        pictures.append(picture)
    height = max(p.shape[0] for p in pictures)
    width = sum(p.shape[1] for p in pictures) + GAP * (len(pictures) - 1)
    canvas = numpy.full((height, width), PAPER, dtype=numpy.uint8)
    x = 0
    for picture in pictures:
        canvas[:picture.shape[0], x:x + picture.shape[1]] = picture
        x += picture.shape[1] + GAP
    image = Image.fromarray(canvas, mode="P")
    image.putpalette(PALETTE)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", optimize=True)
    return Slices(buffer.getvalue(), int(lacking.sum()), factor, width, height)


def skeleton_mask(path):
    """The skeleton as a boolean RAS array (positive voxels), or SliceError."""
    with numpy.errstate(invalid="ignore"):
        return first_volume(path) > 0
