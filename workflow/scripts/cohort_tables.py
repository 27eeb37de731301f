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
import re

ENCODING = "latin-1"

# The header of failed_subjects.csv, which each chunk writes and the gather joins.
FAILED_HEADER = "subjectID,image,reason\n"

# The order matters: ".nii" alone would leave "s01.nii" of "s01.nii.gz".
IMAGE_EXTENSIONS = (".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img", ".nia",
                    ".NII.GZ", ".HDR.GZ", ".IMG.GZ", ".NII", ".HDR", ".IMG", ".NIA")

ID_RULES = ("name", "bids", "folder")
BIDS_LABEL = re.compile(r"[A-Za-z0-9]+")


def without_image_extension(name):
    for extension in IMAGE_EXTENSIONS:
        if name.endswith(extension):
            return name[:-len(extension)]
    return name


def subject_id(image_path):
    """The ID skelvane_cohort_exe gives a subject: the file name without folder and extension."""
    return without_image_extension(image_path.rsplit("/", 1)[-1])


def subject_id_by(rule, image_path):
    """The ID skelvane_cohort_exe --id-from RULE gives the subject of `image_path`; ValueError
    when the path gives none. bids: the sub-<label> and ses-<label> entities of the folders and
    of the file name without extension, split at '_' ("sub-01_ses-2"); every entity of a kind
    must give the same label. folder: the name of the image's folder as written."""
    if rule == "name":
        identifier = subject_id(image_path)
        if not identifier:
            raise ValueError(f"subject image '{image_path}' has no file name to take its ID from")
        return identifier
    components = image_path.split("/")
    if rule == "folder":
        folders = components[:-1]
        while folders and not folders[-1]:
            folders.pop()
        if not folders or folders[-1] in (".", ".."):
            raise ValueError(f"subject image '{image_path}' has no folder in its path to take "
                             "its ID from")
        return folders[-1]
    if rule != "bids":
        raise ValueError(f"the ID rule is one of {', '.join(ID_RULES)}, not {rule!r}")
    components[-1] = without_image_extension(components[-1])
    labels = {"sub-": None, "ses-": None}
    for component in components:
        for entity in component.split("_"):
            for key in labels:
                found = entity[len(key):]
                if not entity.startswith(key) or not BIDS_LABEL.fullmatch(found):
                    continue
                if labels[key] is not None and labels[key] != found:
                    raise ValueError(f"subject image '{image_path}' names two: {key}"
                                     f"{labels[key]} and {key}{found}")
                labels[key] = found
    if labels["sub-"] is None:
        raise ValueError(f"subject image '{image_path}' has no sub-<label> in its path to take "
                         "its ID from")
    session = labels["ses-"]
    return "sub-" + labels["sub-"] + ("" if session is None else "_ses-" + session)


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


MAX_TABLE_LINE = 65536
BYTE_ORDER_MARK = "\xef\xbb\xbf"  # UTF-8's, as Latin-1 characters


class SubjectTable:
    """A subject table: its metrics in header order and its rows as (ID, [image per metric]),
    each image path as the working folder reaches it (the table's folder put in front of a
    relative one)."""

    def __init__(self, metrics, rows):
        self.metrics = metrics
        self.rows = rows


def _table_lines(text, path):
    """The lines of a text table, refused as skelvane_cohort_exe refuses them."""
    if text.startswith(BYTE_ORDER_MARK):
        text = text[len(BYTE_ORDER_MARK):]
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        where = f"cannot read subject table '{path}': line {number}"
        if "\0" in line:
            raise ValueError(f"{where} holds a NUL byte, so this is no text table")
        if "\r" in line[:-1]:
            raise ValueError(f"{where} holds a carriage return inside the line (CR line ends?)")
        if len(line) > MAX_TABLE_LINE:
            raise ValueError(f"{where} is {len(line)} bytes long, more than the "
                             f"{MAX_TABLE_LINE} a table line may have")
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def _split_cells(line, separator, fault):
    """The cells of a line: split at the separator, blanks around each dropped; with commas a
    cell may be in double quotes, doubled inside."""
    blanks = " " if separator == "\t" else " \t"
    cells, start, column = [], 0, 1
    while True:
        end = line.find(separator, start)
        text = (line[start:] if end < 0 else line[start:end]).strip(blanks)
        if separator == "," and text.startswith('"'):
            k = line.index('"', start) + 1
            unquoted = []
            while True:
                if k >= len(line):
                    fault(column, "a quoted cell has no closing quote")
                if line[k] != '"':
                    unquoted.append(line[k])
                elif k + 1 < len(line) and line[k + 1] == '"':
                    unquoted.append('"')
                    k += 1
                else:
                    break
                k += 1
            end = line.find(separator, k + 1)
            if (line[k + 1:] if end < 0 else line[k + 1:end]).strip(blanks):
                fault(column, "text follows the closing quote of a quoted cell")
            text = "".join(unquoted)
        cells.append(text)
        if end < 0:
            return cells
        start, column = end + 1, column + 1


def read_subject_table(path):
    """The subject table at `path`, read by skelvane_cohort_exe's rules: a header "id" and
    one column per metric (letters, digits, '-', '_'), then one line per subject with a
    unique, non-empty ID that names no folder and an image for every metric; empty lines and
    lines starting with '#' skipped. ValueError "cannot read subject table 'path': line L,
    column C: reason", as the program words it, for the first fault. Whether the images are
    there is left to Snakemake, which checks every input before a job starts."""
    with open(path, encoding=ENCODING, newline="") as handle:
        lines = _table_lines(handle.read(), path)

    def fault_at(number):
        def fault(column, reason):
            where = f"line {number}" + ("" if column is None else f", column {column}")
            raise ValueError(f"cannot read subject table '{path}': {where}: {reason}")
        return fault

    if not lines or lines[0][:3] not in ("id,", "id\t"):
        fault_at(1)(None, 'the header must start with "id" and a comma or a tab')
    separator = lines[0][2]
    metrics = []
    for column, name in enumerate(_split_cells(lines[0], separator, fault_at(1))[1:], start=2):
        if not re.fullmatch(r"[A-Za-z0-9_-]+", name):
            fault_at(1)(column, "the metric has no name" if not name else
                        f"metric '{name}' may hold only letters, digits, '-' and '_', as it "
                        "names a folder")
        if name in metrics:
            fault_at(1)(column, f"metric '{name}' is named twice")
        metrics.append(name)
    if not metrics:
        fault_at(1)(None, 'the header names no metric after "id"')

    folder = path[:path.rfind("/") + 1]
    rows, line_of_id = [], {}
    for number, line in enumerate(lines[1:], start=2):
        entry = line.strip(" \t")
        if not entry or entry.startswith("#"):
            continue
        fault = fault_at(number)
        cells = _split_cells(line, separator, fault)
        if len(cells) != len(metrics) + 1:
            fault(None, f"{len(cells)} cells where the header has {len(metrics) + 1}")
        identifier = cells[0]
        if not identifier:
            fault(1, "the ID is empty")
        if identifier in (".", "..") or "/" in identifier:
            fault(1, f"ID '{identifier}' would name a folder, not a file")
        if identifier in line_of_id:
            fault(1, f"ID '{identifier}' is already on line {line_of_id[identifier]}")
        line_of_id[identifier] = number
        images = []
        for column, (metric, cell) in enumerate(zip(metrics, cells[1:]), start=2):
            if not cell:
                fault(column, f"no image for metric {metric}")
            images.append(cell if cell.startswith("/") else folder + cell)
        rows.append((identifier, images))
    if not rows:
        raise ValueError(f"subject table '{path}' names no subject")
    return SubjectTable(metrics, rows)


def subject_table_text(metrics, rows):
    """A subject table of `rows` that skelvane_cohort_exe reads back as they are: every cell in
    double quotes, so that no ID or path is trimmed, split or taken for a comment."""
    def quoted(text):
        return '"' + text.replace('"', '""') + '"'
    lines = ["id" + "".join("," + metric for metric in metrics)]
    lines += [",".join(quoted(cell) for cell in [identifier, *images])
              for identifier, images in rows]
    return "".join(line + "\n" for line in lines)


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
