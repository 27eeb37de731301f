"""Output folders entered by descriptor, as skelvane_cohort_exe enters its own.

A results folder may sit in a shared one (/tmp, a lab's scratch) where another user can make
folders and plant links at any name. A folder that is a symbolic link or is another user's is
refused before anything in it is deleted or written; every deletion, write and rename then
goes through the folder's descriptor, so a link planted after the check is never followed.
"""

import errno
import os
import stat

from cohort_tables import ENCODING

FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class FolderRefused(Exception):
    """One line: the folder and why it is not used."""


class FolderMissing(FolderRefused):
    pass


def folder_fault(status, user):
    """Why a folder with lstat result `status` may not take the outputs of user ID `user`, or
    None."""
    if stat.S_ISLNK(status.st_mode):
        return "it is a symbolic link"
    if not stat.S_ISDIR(status.st_mode):
        return "it is not a folder"
    if status.st_uid != user:
        shared = status.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
        return (f"it is owned by another user (uid {status.st_uid})" +
                (" and writable by group or others" if shared else ""))
    return None


def open_folder(name, shown, dir_fd=None, make=False):
    """A descriptor of folder `name` (in `dir_fd`'s folder, else the working one), made when
    missing if `make`; `shown` names it in a refusal."""
    for attempt in range(2):
        try:
            descriptor = os.open(name, FOLDER_FLAGS, dir_fd=dir_fd)
            break
        except FileNotFoundError:
            if not make or attempt:
                raise FolderMissing(f"cannot use output folder '{shown}': it does not exist")
            try:
                os.mkdir(name, dir_fd=dir_fd)
            except FileExistsError:
                pass
        except OSError as error:
            if error.errno not in (errno.ELOOP, errno.ENOTDIR):
                raise FolderRefused(f"cannot use output folder '{shown}': {error.strerror}")
            fault = folder_fault(os.stat(name, dir_fd=dir_fd, follow_symlinks=False),
                                 os.geteuid())
            raise FolderRefused(f"cannot use output folder '{shown}': {fault}")
    fault = folder_fault(os.fstat(descriptor), os.geteuid())
    if fault:
        os.close(descriptor)
        raise FolderRefused(f"cannot use output folder '{shown}': {fault}")
    return descriptor


def open_folder_path(top, below, make=True):
    """A descriptor of folder `top`/`below[0]`/`below[1]`/..., each checked on the way down
    from `top` (made when missing if `make`, all but `top`, which must be there)."""
    descriptor = open_folder(top, top)
    shown = top
    for name in below:
        shown = os.path.join(shown, name)
        try:
            inner = open_folder(name, shown, descriptor, make)
        finally:
            os.close(descriptor)
        descriptor = inner
    return descriptor


def check_folders(top, paths):
    """Refuses `top` and each folder of `paths` (each a list of names, a path below `top`) that
    is there and is a symbolic link, no folder or another user's; a missing one ends its path."""
    for below in [[]] + paths:
        try:
            os.close(open_folder_path(top, below, make=False))
        except FolderMissing:
            pass


def new_file_at(folder, name):
    """A descriptor, open for writing, of a new empty file `name` in the folder of descriptor
    `folder`, in place of whatever was at the name."""
    try:
        os.unlink(name, dir_fd=folder)
    except FileNotFoundError:
        pass
    return os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                   0o666, dir_fd=folder)


def write_text_at(folder, name, text):
    """Writes `name` in the folder of descriptor `folder` through a temporary file beside it, so
    that a reader never sees half a table and whatever was at the name is replaced, never
    written through."""
    temporary = f"{name}.tmp{os.getpid()}"
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        descriptor = os.open(temporary, flags, 0o666, dir_fd=folder)
    except FileExistsError:
        os.unlink(temporary, dir_fd=folder)
        descriptor = os.open(temporary, flags, 0o666, dir_fd=folder)
    try:
        with open(descriptor, "w", encoding=ENCODING, newline="") as handle:
            handle.write(text)
        os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        os.unlink(temporary, dir_fd=folder)
        raise
