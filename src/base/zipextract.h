#pragma once

// Unpacks the archive file `archive` (tar, gzip- or xz-compressed tar, or zip) into the
// existing directory `dir`; both are NUL-terminated local 8-bit paths. Entries land at their
// stored relative paths, missing directories are created, existing files are overwritten and
// the stored permission bits are applied (set-id and sticky bits dropped).
//
// Entries that would land outside `dir` are refused: absolute names, ".." components, links
// whose target leaves `dir`, hard links to anything but an earlier file of the same archive,
// writes through a symbolic link, and device or pipe entries.
//
// `onExtract`, when not null, is called with each entry's relative path once it is written;
// a non-zero return stops the extraction.
//
// Returns 0 only when every entry has been written; otherwise non-zero, and whatever was
// written before the failure stays in place.
int zip_extract(const char *archive,
    const char *dir,
    int (*onExtract)(const char *filename, void *arg),
    void *arg);
