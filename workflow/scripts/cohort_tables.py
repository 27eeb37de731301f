"""Reading and writing skelvane_cohort_exe's tables exactly as the program does.

The gathered group tables must be byte-identical to those of one cohort run, so this module
mirrors the program's rules rather than a CSV library's defaults: labels in byte order, a cell
quoted only when it holds a comma, a double quote, CR or LF (quotes doubled inside), and each
line ended by LF alone. Files are read and written as Latin-1, which maps every byte to one
character and back, so labels and IDs that are not UTF-8 survive unchanged and sorting the
strings sorts their bytes.
"""

import csv
import io
import os

ENCODING = "latin-1"

# The order matters: ".nii" alone would leave "s01.nii" of "s01.nii.gz".
IMAGE_EXTENSIONS = (".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img",
                    ".NII.GZ", ".HDR.GZ", ".IMG.GZ", ".NII", ".HDR", ".IMG")


def subject_id(image_path):
    """The ID skelvane_cohort_exe gives a subject: the file name without folder and extension."""
    name = image_path.rsplit("/", 1)[-1]
    for extension in IMAGE_EXTENSIONS:
        if name.endswith(extension):
            return name[:-len(extension)]
    return name


def read_subject_list(path):
    """Image paths of a subject list as skelvane_cohort_exe reads it: one a line, blanks
    (space, tab, CR) trimmed, empty lines and lines starting with '#' skipped."""
    with open(path, encoding=ENCODING, newline="") as handle:
        text = handle.read()
    images = []
    for line in text.split("\n"):
        entry = line.strip(" \t\r")
        if entry and not entry.startswith("#"):
            images.append(entry)
    return images


def csv_cell(text):
    if not any(c in text for c in ',"\r\n'):
        return text
    return '"' + text.replace('"', '""') + '"'


class GroupTable:
    """A group table: its labels in file order and its rows as (subject ID, {label: cell})."""

    def __init__(self, labels, rows):
        self.labels = labels
        self.rows = rows


def parse_group_table(text, source):
    records = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    if not records or not records[0] or records[0][0] != "subjectID":
        raise ValueError(f"{source}: not a group table (its first cell is not 'subjectID')")
    labels = records[0][1:]
    if len(set(labels)) != len(labels):
        raise ValueError(f"{source}: a label appears twice in the header")
    rows = []
    for number, record in enumerate(records[1:], start=2):
        if len(record) != len(records[0]):
            raise ValueError(f"{source}: line {number} has {len(record)} cells, "
                             f"the header {len(records[0])}")
        # An empty cell is a label the subject does not have; it stays absent.
        rows.append((record[0], {label: cell for label, cell in zip(labels, record[1:]) if cell}))
    return GroupTable(labels, rows)


def read_group_table(path):
    with open(path, encoding=ENCODING, newline="") as handle:
        return parse_group_table(handle.read(), path)


def merge_group_tables(tables):
    """One table of all rows in the order given, over the union of the labels in byte order;
    cells are carried over as the text they were, never re-read as numbers."""
    labels = sorted({label for table in tables for label in table.labels})
    return GroupTable(labels, [row for table in tables for row in table.rows])


def group_table_text(table):
    lines = ["subjectID" + "".join("," + csv_cell(label) for label in table.labels)]
    for subject, cells in table.rows:
        lines.append(csv_cell(subject) +
                     "".join("," + csv_cell(cells.get(label, "")) for label in table.labels))
    return "".join(line + "\n" for line in lines)


def write_text(path, text):
    """Writes through a temporary file beside `path` so that a reader never sees half a table."""
    temporary = f"{path}.tmp{os.getpid()}"
    with open(temporary, "w", encoding=ENCODING, newline="") as handle:
        handle.write(text)
    os.replace(temporary, path)
