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

# The header of failed_subjects.csv, which each chunk writes and the gather joins.
FAILED_HEADER = "subjectID,image,reason\n"


def failed_header(carried):
    """The header of failed_subjects.csv, with the session where the cohort has sessions."""
    return FAILED_HEADER if "session" not in carried else "subjectID,session,image,reason\n"


def subject_table_text(metrics, rows, carried=()):
    """A subject table of `rows`, (ID, [image per metric, "" for one not acquired], [cell per
    carried column]), that skelvane_cohort_exe reads back as they are: every cell in double
    quotes, so that no ID, cell or path is trimmed, split or taken for a comment; the carried
    columns come after the ID."""
    def quoted(text):
        return '"' + text.replace('"', '""') + '"'
    lines = ["id" + "".join("," + csv_cell(name) for name in carried) +
             "".join("," + metric for metric in metrics)]
    lines += [",".join(quoted(cell) for cell in [identifier, *cells, *images])
              for identifier, images, cells in
              ((row[0], row[1], row[2] if len(row) > 2 else []) for row in rows)]
    return "".join(line + "\n" for line in lines)


def csv_cell(text):
    if not any(c in text for c in ',"\r\n'):
        return text
    return '"' + text.replace('"', '""') + '"'


class GroupTable:
    """A group table: its labels in file order and its rows as (subject ID, {label: cell}); the
    names of the columns carried between the ID and the labels (session, site, covariates), and
    each row's cells of them, in `carried` and `carried_rows`."""

    def __init__(self, labels, rows, carried=(), carried_rows=None):
        self.labels = labels
        self.rows = rows
        self.carried = list(carried)
        self.carried_rows = carried_rows if carried_rows is not None else [[] for _ in rows]


def parse_group_table(text, source, carried=0):
    """The group table in `text`, whose `carried` columns after the ID are carried ones."""
    records = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    if not records or not records[0] or records[0][0] != "subjectID":
        raise ValueError(f"{source}: not a group table (its first cell is not 'subjectID')")
    names = records[0][1:1 + carried]
    labels = records[0][1 + carried:]
    if len(set(labels)) != len(labels):
        raise ValueError(f"{source}: a label appears twice in the header")
    rows, carried_rows = [], []
    for number, record in enumerate(records[1:], start=2):
        if len(record) != len(records[0]):
            raise ValueError(f"{source}: line {number} has {len(record)} cells, "
                             f"the header {len(records[0])}")
        # An empty cell is a label the subject does not have; it stays absent.
        rows.append((record[0], {label: cell for label, cell in
                                 zip(labels, record[1 + carried:]) if cell}))
        carried_rows.append(record[1:1 + carried])
    return GroupTable(labels, rows, names, carried_rows)


def read_group_table(path, carried=0):
    with open(path, encoding=ENCODING, newline="") as handle:
        return parse_group_table(handle.read(), path, carried)


def merge_group_tables(tables):
    """One table of all rows in the order given, over the union of the labels in byte order;
    cells are carried over as the text they were, never re-read as numbers. The tables carry
    the same columns."""
    labels = sorted({label for table in tables for label in table.labels})
    carried = tables[0].carried if tables else []
    for table in tables:
        if table.carried != carried:
            raise ValueError(f"group tables carry different columns: {carried} and "
                             f"{table.carried}")
    return GroupTable(labels, [row for table in tables for row in table.rows], carried,
                      [cells for table in tables for cells in table.carried_rows])


def group_table_text(table):
    lines = ["subjectID" + "".join("," + csv_cell(name) for name in table.carried) +
             "".join("," + csv_cell(label) for label in table.labels)]
    for (subject, cells), carried in zip(table.rows, table.carried_rows):
        lines.append(csv_cell(subject) + "".join("," + csv_cell(cell) for cell in carried) +
                     "".join("," + csv_cell(cells.get(label, "")) for label in table.labels))
    return "".join(line + "\n" for line in lines)


def write_text(path, text):
    """Writes through a temporary file beside `path` so that a reader never sees half a table."""
    temporary = f"{path}.tmp{os.getpid()}"
    with open(temporary, "w", encoding=ENCODING, newline="") as handle:
        handle.write(text)
    os.replace(temporary, path)
