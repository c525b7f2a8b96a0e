// D88 (.d88 .d77 .88d .d68 .1dd), the hub: one disk of a D88 file into a
// DiskModel through the reader (d88_file.h, which maps the container), and a
// DiskModel out as a one-disk D88 file through D88Writer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "disk_format.h"
#include "disk_model.h"

// Disk `disk` of the D88 file `file` has open into `model`: the name, the
// write-protect and media bytes, and on every track each record a read
// finds, in file order, with its ID, flags, status and the data the file
// holds of it. A record behind an earlier one with the same ID stays in its
// place (formats that keep a track's layout carry it), though a read by ID
// finds the first. Records no read reaches (from one whose record count is
// 0 on) are left out, each such run listed in `losses`; so are the other
// disks of the file, and notes for bytes no format keeps (the header's and
// the records' reserved bytes) and data the file cuts short. False, with
// `error` set, when the file holds no disk `disk` or the model is full.
bool ReadD88(D88File& file, int32_t disk, DiskModel& model, FormatLosses& losses,
             FormatError& error);

// `model` as a one-disk D88 file: the header (name, write protect, media),
// then each track that holds records, in index order, each record's header
// with the track's record count and its data's length. A track without
// records is absent (a table entry of 0): an entry pointing at the next
// track would show that track's records in its place. `out` must be able to
// seek (D88Writer fills the header in at the end).
bool WriteD88(const DiskModel& model, FILE* out, FormatError& error);
