# What the steps share: the settings, checked, and the cohort planned in chunks from the
# program's own listing of the subjects, before any job (a dry run too).

import glob
import json
import subprocess

from snakemake.exceptions import WorkflowError
from snakemake.utils import validate

from output_folders import FolderRefused, check_folders, open_folder_path
from qc_flags import Thresholds


def schema_refusal(error):
    """One line for a config that the schema refuses: the setting and what it must be, in the
    words of the setting's description in the schema; None for another error."""
    refused = error.__context__
    if not hasattr(refused, "validator") or not hasattr(refused, "absolute_path"):
        return None
    path = list(refused.absolute_path)
    if refused.validator == "additionalProperties" and not path:
        known = refused.schema.get("properties", {})
        unknown = [repr(key) for key in sorted(map(str, refused.instance)) if key not in known]
        named = unknown[0] if len(unknown) == 1 else f"{', '.join(unknown[:-1])} and {unknown[-1]}"
        return (f"{named} {'is no setting' if len(unknown) == 1 else 'are no settings'} of this "
                "workflow (see workflow/config.yaml)")
    if not path:
        return refused.message
    name = path[0]
    value = config.get(name)
    shown = "empty" if value is None else repr(value)
    words = refused.schema.get("description") if len(path) == 1 else None
    return f"'{name}' {words}, not {shown}" if words else f"'{name}': {refused.message}"


def validated_config():
    """Refuses a config of settings that the schema does not know or of the wrong kind."""
    try:
        validate(config, "../schemas/config.schema.yaml")
    except WorkflowError as error:
        refusal = schema_refusal(error)
        if refusal is None:
            raise
        raise ValueError(f"skelvane workflow: {refusal}") from None


def setting(name):
    value = config.get(name)
    if value in (None, ""):
        raise ValueError(f"skelvane workflow: set '{name}' in the config file "
                         "(see workflow/config.yaml)")
    return value


def id_rule():
    chosen = config.get("id_from") or "name"
    if chosen != "name" and config.get("subject_table"):
        raise ValueError("skelvane workflow: 'id_from' is for 'subjects' and 'subjects_glob'; "
                         "a subject table gives each subject's ID itself")
    return chosen


def glob_patterns():
    """The subjects_glob setting as a list: one pattern or a list of them."""
    patterns = config.get("subjects_glob")
    return [patterns] if isinstance(patterns, str) else list(patterns)


def globbed_images():
    """The matches of every pattern ('**' spans folders), each once, in byte order, so that the
    chunks do not depend on the file system."""
    matches = set()
    for pattern in glob_patterns():
        found = glob.glob(pattern, recursive=True)
        if not found:
            raise ValueError(f"skelvane workflow: no subject image matches '{pattern}'")
        matches.update(found)
    images = sorted(matches, key=os.fsencode)
    for image in images:
        # The list handed to the program would not hold these paths as they are.
        if "\n" in image or "\r" in image or image != image.strip(" \t"):
            raise ValueError(f"skelvane workflow: subject image path {image!r} has a line "
                             "break or leading or trailing blanks")
    # In a list a path starting with '#' would be a comment.
    return [os.path.join(".", image) if image.startswith("#") else image for image in images]


def metrics_setting():
    """The 'metrics' setting as a list, empty when not set."""
    value = config.get("metrics") or []
    return [m.strip() for m in value.split(",")] if isinstance(value, str) else list(value)


def listing_command():
    """The program's command that lists the subjects, and the list it reads on its standard
    input (the glob's matches, which could overflow a command line), or None."""
    given = [name for name in ("subjects", "subjects_glob", "subject_table") if config.get(name)]
    if len(given) != 1:
        raise ValueError("skelvane workflow: set one of 'subjects' (a list file), "
                         "'subjects_glob' and 'subject_table' in the config file")
    command = [PROGRAM, "--list-subjects", "json"]
    piped = None
    if config.get("subjects_glob"):
        piped = "".join(f"{image}\n" for image in globbed_images())
        # The program's standard input, as its manual page gives a piped list.
        command += ["--subjects", os.path.join(os.sep, "dev", "stdin")]
    else:
        command += ["--subjects", str(config.get("subjects") or config["subject_table"])]
    if id_rule() != "name":
        command += ["--id-from", id_rule()]
    if metrics_setting():
        command += ["--metrics", ",".join(metrics_setting())]
    return command, piped


def cohort():
    """The subjects as skelvane_cohort_exe resolves them (--list-subjects json): its IDs,
    sessions, carried columns and images by metric, so that the workflow holds no rule of its
    own about subject lists, tables or IDs."""
    command, piped = listing_command()
    try:
        listed = subprocess.run(command, input=piped, capture_output=True, text=True,
                                encoding="utf-8", errors="surrogateescape")
    except OSError as error:
        raise ValueError(f"skelvane workflow: cannot run '{PROGRAM}' ({error.strerror}); set "
                         "`program` in the config file to the path of skelvane_cohort_exe") \
            from None
    if listed.returncode != 0:
        words = listed.stderr.strip().splitlines()
        raise ValueError("skelvane workflow: " + (words[-1] if words else
                         f"{PROGRAM} --list-subjects ended with status {listed.returncode}"))
    found = json.loads(listed.stdout)
    if config.get("subject_table") and not found["from_table"]:
        raise ValueError(f"skelvane workflow: subject table '{config['subject_table']}' holds "
                         "no comma or tab on its first line, so it is a list of image paths: "
                         "set it as 'subjects'")
    carried = found["carried"]
    subjects = []
    for subject in found["subjects"]:
        images = [subject["images"][metric] for metric in found["metrics"]]
        cells = [subject["carried"][name] for name in carried]
        # A subject without carried columns keeps the form the chunks' parameters always had.
        subjects.append((subject["id"], images, cells) if carried else (subject["id"], images))
    return (found["metrics"] if found["from_table"] else None), carried, subjects


def yes_or_no(name):
    """A setting of true or false, as YAML's true, yes or on, or as the text that Snakemake
    passes on from the command line (--config stop_on_failed_subject=true)."""
    value = config.get(name)
    if isinstance(value, str):
        return value.lower() in ("true", "yes", "on")
    return bool(value)


def whole_number(name):
    value = setting(name)
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"skelvane workflow: '{name}' must be a whole number from 1 up, "
                         f"not {value!r}")
    return value


def qc_settings():
    """The QC settings by name, checked; as parameters of the QC rules, a changed one reruns
    them."""
    try:
        return {key: value for key, value, _ in Thresholds.from_config(config).listed()}
    except ValueError as error:
        raise ValueError(f"skelvane workflow: {error}") from None


def output_folders():
    """The folders below OUT that Snakemake itself deletes and writes in by their paths, before
    and after a chunk's job, which checks its own again."""
    chunks = [["chunks", f"chunk{chunk}"] + ([metric] if metric else [])
              for chunk in CHUNKS for metric in (METRICS or [None])]
    return [["logs"], ["chunks"]] + chunks + [[metric] for metric in METRICS or []]


def refuse_planted_folders(make=False):
    """Refuses OUT and the folders below it that are links, no folders or another user's, as
    Snakemake would remove a chunk's old tables through a chunk folder that is a link, and after
    a failed job its outputs; with `make`, OUT/chunks and OUT/logs are made first."""
    try:
        if make:
            for below in (["chunks"], ["logs"]):
                os.close(open_folder_path(OUT, below))
        check_folders(OUT, output_folders())
    except FolderRefused as refused:
        raise ValueError(f"skelvane workflow: {refused}") from None


def metric_files(folder, name):
    """[`name` in `folder`], or in folder/METRIC/ for each metric of a subject table."""
    if METRICS is None:
        return [os.path.join(folder, name)]
    return [os.path.join(folder, metric, name) for metric in METRICS]


def chunk_files(name, by_metric=True):
    """`name` of every chunk in chunk order, metric by metric within a chunk."""
    folders = [os.path.join(OUT, "chunks", f"chunk{chunk}") for chunk in CHUNKS]
    if not by_metric:
        return [os.path.join(folder, name) for folder in folders]
    return [path for folder in folders for path in metric_files(folder, name)]


def chunk_images(wildcards):
    """The chunk's images; a metric not acquired has none."""
    return [image for subject in CHUNKS[wildcards.chunk] for image in subject[1] if image]


validated_config()
# The chunk's script reads it from the config; text such as "false" must not count as true.
config["stop_on_failed_subject"] = yes_or_no("stop_on_failed_subject")
OUT = str(setting("out")).rstrip(os.sep) or os.sep
PROGRAM = str(config.get("program") or "skelvane_cohort_exe")
# METRICS is None for a subject list or glob: one metric, FA, and the tables in OUT itself.
# CARRIED: the table's columns carried into the group tables beside the ID (session, site,
# covariates), in the program's order.
METRICS, CARRIED, SUBJECTS = cohort()
ID_FROM = id_rule()
SIZE = whole_number("chunk_size")
CHUNKS = {f"{k:03d}": SUBJECTS[k * SIZE:(k + 1) * SIZE]
          for k in range((len(SUBJECTS) + SIZE - 1) // SIZE)}
QC_SETTINGS = qc_settings()
STUDY = str(config.get("study") or os.path.basename(os.path.abspath(OUT)))
# The program's record of each chunk's subjects (their images, a failed one's reason); the
# chunk rule does not name it as an output, and the gathered tables come after every chunk.
PROVENANCE = chunk_files("provenance.json", by_metric=False)

CHUNK_DIR = os.path.join(OUT, "chunks", "chunk{chunk}")
QC_DIR = OUT if METRICS is None else os.path.join(OUT, "{metric}")
LONG = [] if METRICS is None else [os.path.join(OUT, "group_long.csv")]
LOGS = os.path.join(OUT, "logs")

refuse_planted_folders()
