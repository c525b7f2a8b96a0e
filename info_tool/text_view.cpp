/*
 * Turns a finished Report into lines of text on a FILE*, changing nothing in the report. The
 * public functions each print one section, and the helpers in the unnamed namespace print pieces
 * of a line, so several of them leave out the newline for their caller to add. Absent facts arrive
 * as negative numbers or zero counts, and the helpers test for these before they print a value or
 * use it as an index. Loops over the report's faults and clusters stop at both the stated count
 * and the array's size. The chain part is the deepest: PrintChain prints a cluster's head and
 * link, then PrintZeros groups its sectors and gives the reasons.
 */
#include "text_view.h"

#include <cstring>

#include "escape.h"

namespace {

// An irregular listing shows this many IDs, then a count of the rest: a
// track whose walk runs on through zero-filled space would otherwise print
// 65536 of them.
constexpr int32_t MAX_SHOWN_IDS = 64;
// The detail's room: FormatFaultDetail's texts are short.
constexpr int32_t DETAIL_SIZE = 256;

// Each early return leaves out facts that were not gathered: an unselected disk has no readable
// header to take them from, and a disk inside another one's header was not examined.
void PrintDisk(FILE* out, int32_t index, const DiskFacts& disk, const TextStyle& style) {
  if (!disk.selected) {
    (void)std::fprintf(out, "disk %d: its header cannot be read\n", int(index));
    return;
  }
  // A negative inside_of means that no other disk's header covers this one, so 0 is a real answer
  // and must pass the test.
  if (disk.inside_of >= 0) {
    (void)std::fprintf(out, "disk %d: inside the header of disk %d, not examined\n", int(index),
                       int(disk.inside_of));
    return;
  }
  (void)std::fprintf(out, "disk %d: media 0x%02x %s, %d track%s with records, name ", int(index),
                     unsigned(disk.media_type), MediaName(disk.media_type),
                     int(disk.tracks_with_records), Plural(disk.tracks_with_records));
  PutTextName(out, disk.name, style.utf8);
  (void)std::fputc('\n', out);
}

// The disk that the last disks repeat, when they are a run of repeats of
// one size-0 disk up to the end of the table; else -1.
int32_t RepeatedDisk(const Report& report) {
  // With five disks where disks 2, 3 and 4 all have repeat_of 1, the result is 1. If disk 3
  // repeated something else, the run would be broken and the result -1, so that every disk gets
  // its own line.
  const int32_t count = report.disk_count;
  if (count < 2) {
    return -1;
  }
  // The run has to reach the table's end, so the last disk names the only possible original.
  const int32_t original = report.disk[count - 1].repeat_of;
  // The original must stand before the last disk. Otherwise the loop below would have nothing to
  // check, and PrintDisks, which shows original + 1 disks, could run past the table.
  if (original < 0 || original >= count - 1) {
    return -1;
  }
  for (int32_t i = original + 1; i < count; ++i) {
    if (report.disk[i].repeat_of != original) {
      return -1;
    }
  }
  return original;
}

// The tracks without records, as ranges after `label`: those not examined
// when `unexamined`, the absent ones (any other without records) otherwise.
void PrintTrackRanges(FILE* out, const DiskFacts& facts, const char* label, bool unexamined) {
  // A track without records satisfies this for exactly one value of `unexamined`, so the two lists
  // never share a track. A track with records is in neither.
  const auto shown = [&facts, unexamined](int32_t track) {
    const TrackFacts& each = facts.track[track];
    return each.listed == 0 && (each.state == TrackState::NOT_EXAMINED) == unexamined;
  };
  (void)std::fputs(label, out);
  // Chooses the separator before a range, and " none" when no range was printed.
  bool any = false;
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    // Only a range's first track gets past this. If tracks 3, 4 and 5 qualify, track 3 prints
    // "3-5", and 4 and 5 are skipped because the track before them qualifies too.
    if (!shown(track) || (track > 0 && shown(track - 1))) {
      continue;
    }
    int32_t last = track;
    // The bound is tested first, so that shown() never indexes past the last track.
    while (last + 1 < D88File::MAX_TRACKS && shown(last + 1)) {
      last += 1;
    }
    (void)std::fprintf(out, any ? ", %d" : " %d", int(track));
    if (last > track) {
      (void)std::fprintf(out, "-%d", int(last));
    }
    any = true;
  }
  (void)std::fputs(any ? "\n" : " none\n", out);
}

void PrintId(FILE* out, uint32_t c, uint32_t h, uint32_t r, uint32_t n) {
  (void)std::fprintf(out, "C%u H%u R%u N%u", unsigned(c), unsigned(h), unsigned(r), unsigned(n));
}

// A regular track is summed up from its first ID and its last R. Any other gets its IDs one by
// one, since no range would describe them.
void PrintTrack(FILE* out, const Report& report, int32_t index, const TrackFacts& track) {
  (void)std::fprintf(out, "track %d: %d record%s  ", int(index), int(track.listed),
                     Plural(track.listed));
  if (track.regular) {
    const uint8_t* id = track.first_id;
    (void)std::fprintf(out, "C%u H%u R%u", unsigned(id[D88File::ID_C]), unsigned(id[D88File::ID_H]),
                       unsigned(id[D88File::ID_R]));
    // A single record prints as "R1", without a range.
    if (track.listed > 1) {
      (void)std::fprintf(out, "-%u", unsigned(track.last_r));
    }
    const uint32_t n = id[D88File::ID_N];
    (void)std::fprintf(out, " N%u", unsigned(n));
    // 128 << N is a length the reader can read only up to MAX_SIZE_CODE.
    if (n <= uint32_t(D88File::MAX_SIZE_CODE)) {
      // Widened before the shift, so that the shift is done in 64 bits. N1 gives 128 << 1, or 256
      // bytes.
      const int64_t bytes = int64_t(D88File::SECTOR_LENGTH_BASE) << n;
      (void)std::fprintf(out, " (%lld bytes)", static_cast<long long>(bytes));
    }
    (void)std::fputc('\n', out);
    return;
  }
  // Only stored records can be printed, while the remainder is counted from `listed`. With 100
  // listed and 80 stored, 64 IDs are followed by "... 36 more"; with none stored, the line says
  // "... 100 more" without a leading comma.
  const int32_t shown = track.stored < MAX_SHOWN_IDS ? track.stored : MAX_SHOWN_IDS;
  for (int32_t i = 0; i < shown; ++i) {
    // A track's stored records lie side by side in the report's shared array, starting at
    // track.first.
    const D88Record& record = report.record[track.first + i];
    (void)std::fputs(i == 0 ? "" : ", ", out);
    PrintId(out, record.c, record.h, record.r, record.n);
  }
  // Records past the report's room were listed but not kept: counted here.
  if (shown < track.listed) {
    (void)std::fprintf(out, "%s... %d more", shown > 0 ? ", " : "", int(track.listed - shown));
  }
  (void)std::fputc('\n', out);
}

// Prints no newline: PrintChain goes on with the byte count on the same line.
void PrintLink(FILE* out, const ChainCluster& cluster) {
  (void)std::fprintf(out, "link 0x%02x: ", unsigned(cluster.link));
  // Worked out for every link, but only the END case prints it.
  const int32_t used = EndLinkSectors(cluster.link);
  switch (cluster.kind) {
    case ChainLink::NEXT:
      (void)std::fprintf(out, "next cluster 0x%02x", unsigned(cluster.link));
      return;
    case ChainLink::END:
      (void)std::fprintf(out, "last cluster, %d sector%s", int(used), Plural(used));
      // An end link can state more sectors than a cluster has. A count of 9 prints "9 sectors, 8
      // taken", which shows both the stated number and the one used.
      if (used > SECTORS_PER_CLUSTER) {
        (void)std::fprintf(out, ", %d taken", int(SECTORS_PER_CLUSTER));
      }
      return;
    case ChainLink::OUT_OF_RANGE:
      (void)std::fputs("out of range, the file ends", out);
      return;
    case ChainLink::BACK_INTO_CHAIN:
      (void)std::fprintf(out, "back to cluster 0x%02x, the file ends", unsigned(cluster.link));
      return;
  }
}

// " (code)" of the fault a sector or track points at, when it was kept.
void PrintFaultCode(FILE* out, const Report& report, int32_t fault) {
  // An index that is negative or past the kept faults prints nothing, and the caller's text still
  // reads as a whole without the code.
  if (fault >= 0 && fault < report.faults && fault < REPORT_MAX_FAULTS) {
    (void)std::fprintf(out, " (%s)", FaultName(report.fault[fault].code));
  }
}

// Two sectors whose line would say the same: equal neighbours are one group.
bool SameFacts(const ChainSector& a, const ChainSector& b) {
  // A group prints the facts of its first sector for all of its sectors. Whatever PrintGroup or
  // PrintWhy prints from a sector must therefore be compared here, or a group would state values
  // that are wrong for its later members.
  if (a.fate != b.fate || a.bytes != b.bytes || a.ends_run != b.ends_run || a.why != b.why ||
      a.fault != b.fault) {
    return false;
  }
  // These are the reasons for which PrintWhy prints further fields of the sector. For the others
  // those fields are not shown, so a difference in them must not split a group.
  switch (a.why) {
    case SectorWhy::OTHER_ID:
      return a.found_c == b.found_c && a.found_h == b.found_h && a.found_n == b.found_n;
    case SectorWhy::AFTER_COUNT_ZERO:
    case SectorWhy::SHORT_DATA:
    case SectorWhy::CUT:
      return a.record == b.record;
    default:
      return true;
  }
}

// What the listing says of sectors first..last that came out short or not
// at all: ": WHY (code)".
void PrintWhy(FILE* out, const Report& report, const ChainCluster& cluster,
              const ChainSector& sector, int32_t first, int32_t last) {
  // These two fates mean that the sector's data is there, so there is no loss to explain.
  if (sector.fate == SectorFate::READ || sector.fate == SectorFate::SKIPPED_PRESENT) {
    return;
  }
  const int32_t trk = cluster.track;
  switch (sector.why) {
    // Without a reason the fault code is left out too. The other cases break, so as to reach
    // PrintFaultCode at the end.
    case SectorWhy::NONE:
      return;
    case SectorWhy::TRACK_NOT_READ:
      (void)std::fprintf(out, ": track %d not read", int(trk));
      break;
    case SectorWhy::NOT_ON_TRACK:
      (void)std::fputs(": not on the track", out);
      break;
    case SectorWhy::OTHER_ID: {
      (void)std::fprintf(out, ": the track holds R%d", int(first));
      if (last > first) {
        (void)std::fprintf(out, "-%d", int(last));
      }
      (void)std::fputs(" with", out);
      // The ID that a track should carry follows from its index: track 29 expects C14 (29 >> 1)
      // and H1 (29 & 1). Only the parts that differ are printed.
      const bool other_c = sector.found_c != uint32_t(trk >> 1);
      const bool other_h = sector.found_h != uint32_t(trk & 1);
      const bool other_n = sector.found_n != uint32_t(SECTOR_SIZE_CODE);
      // If no part differs, all three are printed, so that the text does not stop at "with".
      const bool all = !other_c && !other_h && !other_n;
      if (other_c || all) {
        (void)std::fprintf(out, " C%u", unsigned(sector.found_c));
      }
      if (other_h || all) {
        (void)std::fprintf(out, " H%u", unsigned(sector.found_h));
      }
      if (other_n || all) {
        (void)std::fprintf(out, " N%u", unsigned(sector.found_n));
      }
      break;
    }
    case SectorWhy::AFTER_COUNT_ZERO:
      (void)std::fprintf(out, ": record %d states 0 records", int(sector.record));
      break;
    case SectorWhy::SHORT_DATA:
      (void)std::fprintf(out, ": record %d holds %d byte%s", int(sector.record), int(sector.bytes),
                         Plural(sector.bytes));
      break;
    case SectorWhy::CUT:
      // A negative record means that there is no record to name as the one in which the file ends.
      if (sector.record >= 0) {
        (void)std::fprintf(out, ": the file ends in record %d", int(sector.record));
      } else {
        (void)std::fputs(": the file ends before it", out);
      }
      break;
    case SectorWhy::PAST_BOUND:
      (void)std::fputs(": the walk's bound ends lookups before it", out);
      break;
    case SectorWhy::NOT_EXAMINED:
      (void)std::fprintf(out, ": track %d not examined", int(trk));
      break;
  }
  PrintFaultCode(out, report, sector.fault);
}

// One group of equal facts about sectors first..last.
void PrintGroup(FILE* out, const Report& report, const ChainCluster& cluster,
                const ChainSector& sector, int32_t first, int32_t last, bool link_unread) {
  (void)std::fprintf(out, "R%d", int(first));
  // A group of one sector prints as "R3", a longer one as "R3-5".
  if (last > first) {
    (void)std::fprintf(out, "-%d", int(last));
  }
  switch (sector.fate) {
    case SectorFate::READ:
      break;
    case SectorFate::MISSING:
      (void)std::fputs(" missing", out);
      break;
    case SectorFate::SHORT:
      (void)std::fprintf(out, " short, %d byte%s", int(sector.bytes), Plural(sector.bytes));
      break;
    case SectorFate::SKIPPED_PRESENT:
      (void)std::fputs(" skipped, present", out);
      break;
    case SectorFate::SKIPPED_MISSING:
      (void)std::fputs(" skipped, missing", out);
      break;
    case SectorFate::SKIPPED_SHORT:
      (void)std::fprintf(out, " skipped, short %d byte%s", int(sector.bytes), Plural(sector.bytes));
      break;
    case SectorFate::SKIPPED_UNKNOWN:
      (void)std::fputs(" skipped, unknown", out);
      break;
  }
  // The suffixes come in a fixed order: fate, link, end of run, reason. A lone first sector can
  // give "R1 short, 1 byte, so the link reads 0x00, ends the run: record 0 holds 1 byte".
  if (link_unread) {
    (void)std::fputs(", so the link reads 0x00", out);
  }
  if (sector.ends_run) {
    (void)std::fputs(", ends the run", out);
  }
  PrintWhy(out, report, cluster, sector, first, last);
}

// The cluster's track gives nothing at all: it is absent, no read finds it,
// or no disk 0 was selected.
bool TrackGivesNothing(const Report& report, const ChainCluster& cluster) {
  // The sector count is tested first, because sector[0] holds nothing to go by in a cluster
  // without sectors. One byte from the first sector already proves that the track gives something.
  if (cluster.sectors == 0 || cluster.sector[0].bytes != 0) {
    return false;
  }
  // This also keeps the access to disk[0] below from being reached when the report has no disk.
  if (cluster.sector[0].why == SectorWhy::TRACK_NOT_READ || !report.chain.disk_selected ||
      report.disk_count == 0) {
    return true;
  }
  // The track number is checked against the table before it is used as an index.
  return cluster.track >= 0 && cluster.track < D88File::MAX_TRACKS &&
         report.disk[0].track[cluster.track].listed == 0;
}

void PrintTrackGivesNothing(FILE* out, const Report& report, const ChainCluster& cluster) {
  // Disk 0's track facts may be consulted only when this holds; without them the line ends after
  // "absent".
  const bool known = report.chain.disk_selected && report.disk_count > 0;
  // Handled before "absent" is printed, because a track that was not examined cannot be called
  // absent.
  if (known && report.disk[0].track[cluster.track].state == TrackState::NOT_EXAMINED) {
    (void)std::fprintf(out, " track %d not examined", int(cluster.track));
    PrintFaultCode(out, report, cluster.sector[0].fault);
    return;
  }
  (void)std::fprintf(out, " track %d absent", int(cluster.track));
  if (!known) {
    return;
  }
  const TrackFacts& track = report.disk[0].track[cluster.track];
  switch (track.state) {
    // NOT_EXAMINED has already returned above. A plain ABSENT track has no further reason to give,
    // so it prints no fault code either.
    case TrackState::NOT_EXAMINED:
    case TrackState::ABSENT:
      return;
    case TrackState::NEGATIVE:
      (void)std::fputs(": its offset has the top bit set", out);
      break;
    case TrackState::PAST_DISK:
      (void)std::fputs(": its offset lies past the disk's end", out);
      break;
    // A track can be in this state and still have no records listed, which is how it gets here.
    case TrackState::LISTED:
      (void)std::fputs(": the file ends at its offset", out);
      break;
  }
  PrintFaultCode(out, report, cluster.sector[0].fault);
}

// The sectors that gave PROG zeros, equal neighbours grouped.
void PrintZeros(FILE* out, const Report& report, const ChainCluster& cluster) {
  // Ends the cluster's line on every path, since PrintChain adds no newline of its own.
  if (cluster.zeros == 0) {
    (void)std::fputs("no zeros\n", out);
    return;
  }
  (void)std::fprintf(out, "%lld zero%s:", static_cast<long long>(cluster.zeros),
                     Plural(cluster.zeros));
  // One statement about the track replaces what would otherwise be the same loss told sector by
  // sector.
  if (TrackGivesNothing(report, cluster)) {
    PrintTrackGivesNothing(out, report, cluster);
    (void)std::fputc('\n', out);
    return;
  }
  const char* separator = " ";
  // Never more than the cluster's sector array holds, whatever count the report states.
  const int32_t sectors =
      cluster.sectors < SECTORS_PER_CLUSTER ? cluster.sectors : SECTORS_PER_CLUSTER;
  for (int32_t i = 0; i < sectors; ++i) {
    const ChainSector& sector = cluster.sector[i];
    // Sectors that were read gave no zeros. Skipped ones are listed even when present, since their
    // data did not reach PROG.
    if (sector.fate == SectorFate::READ) {
      continue;
    }
    // The first sector stands alone: only its loss can hide the link.
    int32_t last = i;
    // Compares with the group's first sector, whose facts are the ones printed. With first_sector
    // 1 and equal facts at indexes 2 to 4, the group comes out as "R3-5".
    while (i > 0 && last + 1 < sectors && SameFacts(cluster.sector[last + 1], sector)) {
      last += 1;
    }
    (void)std::fputs(separator, out);
    PrintGroup(out, report, cluster, sector, cluster.first_sector + i, cluster.first_sector + last,
               i == 0 && sector.bytes < CLUSTER_HEADER_BYTES);
    separator = "; ";
    // The loop's own increment then moves to the first sector after the group.
    i = last;
  }
  (void)std::fputc('\n', out);
}

// "disk 0 track 29 record 4, offset 123", or "file".
void PrintPlace(FILE* out, const Fault& fault) {
  // Negative fields mean "does not apply" and are left out, so the place is only as exact as the
  // fault is. Track, record and count are looked at only when a disk is known.
  if (fault.disk < 0) {
    (void)std::fputs("file", out);
  } else {
    (void)std::fprintf(out, "disk %d", int(fault.disk));
    if (fault.track >= 0) {
      (void)std::fprintf(out, " track %d", int(fault.track));
    }
    if (fault.record >= 0) {
      (void)std::fprintf(out, " record %d", int(fault.record));
      // The count includes the named record: record 4 with a count of 3 prints "record 4 and 2
      // more".
      if (fault.count > 1) {
        (void)std::fprintf(out, " and %d more", int(fault.count - 1));
      }
    } else if (fault.count > 1) {
      // Records that no walk lists, counted together (orphan-record).
      (void)std::fprintf(out, ", %d records", int(fault.count));
    }
  }
  // Offset 0 is a real place, the start of the file, so only negative values are left out.
  if (fault.offset >= 0) {
    (void)std::fprintf(out, ", offset %lld", static_cast<long long>(fault.offset));
  }
}

void PrintFaultLines(FILE* out, const Report& report) {
  // One buffer serves all the lines, so each detail is printed before the next one is formatted.
  char detail[DETAIL_SIZE];
  for (int32_t i = 0; i < report.faults && i < REPORT_MAX_FAULTS; ++i) {
    const Fault& fault = report.fault[i];
    (void)std::fprintf(out, "  %s (%s), ", FaultName(fault.code),
                       FaultSeverity(fault.code) == Severity::ERROR ? "error" : "note");
    PrintPlace(out, fault);
    (void)std::fprintf(out, ": %s\n", FormatFaultDetail(fault, detail, DETAIL_SIZE));
  }
  // Tells the reader that the list above is incomplete, so that the totals and the number of lines
  // need not agree.
  if (report.faults_omitted > 0) {
    (void)std::fprintf(out, "  ... %lld more fault%s, not kept\n",
                       static_cast<long long>(report.faults_omitted),
                       Plural(report.faults_omitted));
  }
}

// Uses the report's own counters rather than counting the kept faults, and ends the line itself.
void PrintTotals(FILE* out, const Report& report) {
  (void)std::fprintf(out, "%lld error%s, %lld note%s\n", static_cast<long long>(report.errors),
                     Plural(report.errors), static_cast<long long>(report.notes),
                     Plural(report.notes));
}

}  // namespace

void PrintDisks(FILE* out, const Report& report, const TextStyle& style) {
  const int32_t count = report.disk_count;
  (void)std::fprintf(out, "disks: %d\n", int(count));
  const int32_t original = RepeatedDisk(report);
  // The original keeps its own line and only its repeats are folded. With five disks and original
  // 1, two disks are shown and the last line reads "disks 2-4: same as disk 1, 3 times".
  const int32_t shown = original >= 0 ? original + 1 : count;
  for (int32_t i = 0; i < shown; ++i) {
    PrintDisk(out, i, report.disk[i], style);
  }
  // True when there is no run to fold; the summary below would otherwise name disks that do not
  // exist.
  if (shown == count) {
    return;
  }
  const int32_t times = count - shown;
  if (times == 1) {
    (void)std::fprintf(out, "disk %d: same as disk %d, 1 time\n", int(shown), int(original));
    return;
  }
  (void)std::fprintf(out, "disks %d-%d: same as disk %d, %d times\n", int(shown), int(count - 1),
                     int(original), int(times));
}

// The index is used unchecked. For a disk that was not found, the caller uses PrintNoSuchDisk
// instead.
void PrintTracks(FILE* out, const Report& report, int32_t disk) {
  const DiskFacts& facts = report.disk[disk];
  if (!facts.selected) {
    (void)std::fprintf(out, "tracks of disk %d: its header cannot be read\n", int(disk));
    return;
  }
  (void)std::fprintf(out, "tracks of disk %d:\n", int(disk));
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    if (facts.track[track].listed > 0) {
      PrintTrack(out, report, track, facts.track[track]);
    }
  }
  // This line is always printed, if only as "absent: none", whereas the "not examined" line
  // appears only when some track is in that state.
  PrintTrackRanges(out, facts, "absent:", false);
  bool unexamined = false;
  for (const TrackFacts& track : facts.track) {
    unexamined = unexamined || track.state == TrackState::NOT_EXAMINED;
  }
  if (unexamined) {
    PrintTrackRanges(out, facts, "not examined:", true);
  }
}

void PrintNoSuchDisk(FILE* out, int32_t disk) {
  (void)std::fprintf(out, "tracks of disk %d: no such disk\n", int(disk));
}

void PrintChain(FILE* out, const Report& report, int32_t chosen) {
  const ChainFacts& chain = report.chain;
  (void)std::fprintf(out, "chain from cluster 0x%02x on disk 0", unsigned(PROG_FIRST_CLUSTER));
  // The chain is read from disk 0 whichever disk's tracks were asked for, so any other choice is
  // pointed out to avoid the two being taken for the same disk.
  if (chosen != 0) {
    (void)std::fprintf(out, ", which d88extract reads (not disk %d)", int(chosen));
  }
  (void)std::fputs(chain.disk_selected ? ":\n" : "; no disk 0, so nothing is read:\n", out);
  for (int32_t i = 0; i < chain.clusters && i < MAX_CLUSTER; ++i) {
    const ChainCluster& cluster = chain.cluster[i];
    (void)std::fprintf(out, "cluster 0x%02x: track %d, sectors %d-%d, ", unsigned(cluster.cluster),
                       int(cluster.track), int(cluster.first_sector),
                       int(cluster.first_sector + SECTORS_PER_CLUSTER - 1));
    // The three prints from here on complete the line begun above: the link, the bytes, then the
    // zeros with the newline.
    PrintLink(out, cluster);
    (void)std::fprintf(out, "; %d byte%s, ", int(cluster.data_bytes), Plural(cluster.data_bytes));
    PrintZeros(out, report, cluster);
  }
  (void)std::fprintf(out, "PROG: %lld byte%s, %lld of them zero%s for data not read\n",
                     static_cast<long long>(chain.bytes), Plural(chain.bytes),
                     static_cast<long long>(chain.zeros), Plural(chain.zeros));
}

void PrintFaults(FILE* out, const Report& report) {
  // Notes alone are enough to leave "none" unsaid, although they are not errors.
  if (report.errors == 0 && report.notes == 0) {
    (void)std::fputs("faults: none\n", out);
    return;
  }
  (void)std::fputs("faults: ", out);
  PrintTotals(out, report);
  PrintFaultLines(out, report);
}

void PrintNotD88(FILE* out, const char* image, const Report& report, const TextStyle& style) {
  PrintImageName(out, image, style);
  (void)std::fputs(": not a D88 image\n", out);
  PrintFaultLines(out, report);
}

void PrintCheck(FILE* out, const char* image, const Report& report, const TextStyle& style) {
  // Tested before the totals, so that such a file gets its own verdict instead of an error count.
  if (IsNotD88(report)) {
    PrintNotD88(out, image, report, style);
    return;
  }
  PrintImageName(out, image, style);
  if (report.errors == 0 && report.notes == 0) {
    (void)std::fputs(": ok\n", out);
    return;
  }
  (void)std::fputs(": ", out);
  PrintTotals(out, report);
  PrintFaultLines(out, report);
}

// Takes no Report, because an image that could not be opened has none; the caller supplies the
// reason as text.
void PrintCheckCannotOpen(FILE* out, const char* image, const char* reason,
                          const TextStyle& style) {
  PrintImageName(out, image, style);
  (void)std::fprintf(out, ": cannot open: %s\n", reason);
}

void PrintImageName(FILE* out, const char* image, const TextStyle& style) {
  PutTextFileName(out, image, style.utf8);
}
