"""What the cohort program recorded about each subject, as the QC reads it.

Each chunk's run of skelvane_cohort_exe leaves DIR/provenance.json (man skelvane_cohort_exe,
FILES): per subject its ID, its image (or images by metric), whether it succeeded and, when it
failed, the reason it gave. failed_subjects.csv, which the workflow gathers from the chunks,
says which subjects failed; the reason is taken from the program's record where there is one,
else from that table. A record that cannot be read is noted for the QC report and leaves its
subjects without images there; it is never a reason to stop.
"""

import csv
import json

from cohort_tables import ENCODING


def as_text(text):
    """A Latin-1 string that stands for a file's bytes, as the program's UTF-8 JSON has it."""
    return text.encode(ENCODING).decode("utf-8", "replace")


def as_bytes(text):
    """The program's JSON string as the Latin-1 string of its UTF-8 bytes, as tables hold it."""
    return text.encode("utf-8").decode(ENCODING)


class Provenance:
    """The program's subject records of every chunk in order, and a note per record that could
    not be read."""

    def __init__(self, entries, notes):
        self.entries = entries
        self.notes = notes

    def images(self, identifier, session=""):
        """{metric or "": image path} of a subject, {} when no record names it."""
        for entry in self.entries:
            # A record without sessions names each ID once.
            if entry.get("id") == as_text(identifier) and \
                    str(entry.get("session") or as_text(session)) == as_text(session):
                if isinstance(entry.get("images"), dict):
                    return {metric: str(path) for metric, path in entry["images"].items()
                            if isinstance(path, str)}
                if isinstance(entry.get("image"), str):
                    return {"": entry["image"]}
        return {}


def read_provenance(paths):
    entries, notes = [], []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as handle:
                record = json.load(handle)
            subjects = record["subjects"]
            if not isinstance(subjects, list):
                raise ValueError("its subjects are not a list")
        except (OSError, ValueError, KeyError, TypeError) as error:
            notes.append(f"cannot read the program's record '{path}': "
                         f"{getattr(error, 'strerror', None) or error}")
            continue
        entries += [entry for entry in subjects if isinstance(entry, dict)]
    return Provenance(entries, notes)


def failed_subjects(failed_path, entries):
    """[(ID, session, reason)] of failed_subjects.csv in its order, each reason the program's
    own from its record when it has one for the subject."""
    reasons = {}
    for entry in entries:
        if entry.get("status") == "failed" and isinstance(entry.get("reason"), str):
            key = (entry.get("id"), str(entry.get("session") or ""))
            reasons.setdefault(key, as_bytes(entry["reason"]))
    with open(failed_path, encoding=ENCODING, newline="") as handle:
        rows = list(csv.DictReader(handle))
    failed = []
    for row in rows:
        identifier, session = row.get("subjectID") or "", row.get("session") or ""
        reason = reasons.get((as_text(identifier), as_text(session)))
        failed.append((identifier, session,
                       row.get("reason") or "" if reason is None else reason))
    return failed
