// The report's index: which faults and which chain sectors lie at a disk's
// track and record, worked out once per disk when it is first shown, and
// the questions the map and the panels ask of it.
'use strict';

D88.report = (() => {
  const { view } = D88;

  // Field tests of the faults a track reports once, with a count, for all
  // its records that show them: of record i of `records` (Records).
  const RECORD_TESTS = {
    'fdc-status': (records, i) => records.field('status', i) !== 0,
    'deleted-data': (records, i) => records.field('deleted', i) !== 0,
    'single-density': (records, i) => records.field('density', i) === 0x40,
    'length-not-nominal': (records, i) => {
      const n = records.field('n', i);
      return n >= 9 || records.field('length', i) !== 128 << n;
    },
  };
  // The records of a track whose faults the index holds: more than any
  // row of the map shows (at most one a 2 px cell). The faults of a record
  // past them are found when it is asked for (recordFaults).
  const INDEXED = 1024;

  // A track's records, in the report's columns (page_worker.js,
  // parseReport): `length` of them, record i's fields by at(i) or, one at a
  // time, by field(name, i).
  class Records {
    constructor(columns, start, length) {
      this.columns = columns;
      this.start = start;
      this.length = length;
    }

    field(name, i) {
      return this.columns[name][this.start + i];
    }

    at(i) {
      const k = this.start + i;
      const c = this.columns;
      return {
        c: c.c[k], h: c.h[k], r: c.r[k], n: c.n[k], count: c.count[k], density: c.density[k],
        deleted: c.deleted[k], status: c.status[k], length: c.length[k], offset: c.offset[k],
      };
    }
  }

  // `report` as parseReport made it, each track's records a Records list.
  function attach(report) {
    if (!report.columns) return report;
    for (const disk of report.disks) {
      for (const track of disk.tracks) {
        track.records = new Records(report.columns, track.records.start, track.records.length);
      }
    }
    return report;
  }

  // Makes the index of `report`: each disk's places (view.places, made
  // when the disk is first asked for: placesOf), the chain's cells
  // (view.chainCells) and each disk's count of errors and notes. A disk not
  // shown costs nothing: an image of 64 disks is drawn after indexing one.
  function index(report) {
    const byDisk = report.disks.map(() => []);
    const counts = report.disks.map(() => ({ errors: 0, notes: 0 }));
    report.faults.forEach((fault, i) => {
      if (fault.disk === null || !counts[fault.disk]) return;
      if (fault.severity === 'error') counts[fault.disk].errors += 1;
      else counts[fault.disk].notes += 1;
      if (fault.track !== null) byDisk[fault.disk].push(i);
    });
    view.places = { report, byDisk, counts, disks: report.disks.map(() => null) };
    const chain = report.chain;
    view.chainCells = chain && report.disks[chain.disk] ? indexChain(report, placesOf(chain.disk)) : [];
  }

  // Disk `diskIndex`'s places: per track, its faults by record, the faults
  // of the track as a whole, and its chain sectors by record.
  function placesOf(diskIndex) {
    const made = view.places;
    if (made.disks[diskIndex] === null) {
      made.disks[diskIndex] = indexPlaces(made.report, diskIndex, made.byDisk[diskIndex]);
    }
    return made.disks[diskIndex];
  }

  // `faults`: the indices of the disk's faults that name a track.
  function indexPlaces(report, diskIndex, faults) {
    const disk = report.disks[diskIndex];
    // `spread`: the faults of many records (RECORD_TESTS), for recordFaults.
    const places = disk.tracks.map(() => ({ records: new Map(), track: [], spread: [], chain: new Map() }));
    const add = (map, key, value) => {
      if (!map.has(key)) map.set(key, []);
      map.get(key).push(value);
    };
    for (const index of faults) {
      const fault = report.faults[index];
      const place = places[fault.track];
      const track = disk.tracks[fault.track];
      if (!place) continue;
      if (fault.record === undefined || fault.record === null) {
        place.track.push(index);
        continue;
      }
      const test = RECORD_TESTS[fault.code];
      if (test && (fault.count || 1) > 1) {
        place.spread.push(index);
        const end = Math.min(track.examined, track.records.length, INDEXED);
        for (let i = fault.record; i < end; ++i) {
          if (test(track.records, i)) add(place.records, i, index);
        }
      } else {
        add(place.records, fault.record, index);
      }
    }
    return places;
  }

  // The cells of the chain's sectors: per cluster, each sector's cell and
  // the first cell that has one (-1 where none). One pass over each chain
  // track's records, however many the track lists. `places`: the chain
  // disk's, which get the sectors.
  function indexChain(report, places) {
    const chain = report.chain;
    const disk = report.disks[chain.disk];
    const byTrack = new Map();
    const cellsOf = (track) => {
      if (!byTrack.has(track)) byTrack.set(track, sectorCells(disk, track));
      return byTrack.get(track);
    };
    return chain.clusters.map((cluster, c) => {
      const found = cellsOf(cluster.track);
      const cells = cluster.sectors.map((sector) => found.get(sector.r) ?? -1);
      cells.forEach((cell, s) => {
        if (cell >= 0) places[cluster.track].chain.set(cell, { cluster: c, sector: s });
      });
      return { cells, first: cells.find((cell) => cell >= 0) ?? -1 };
    });
  }

  // The faults of record `i` of track `trackIndex` of disk `diskIndex`, by
  // their index in the report, in order.
  function recordFaults(diskIndex, trackIndex, i) {
    const place = placesOf(diskIndex)[trackIndex];
    const own = place.records.get(i) ?? [];
    if (i < INDEXED) return own;
    const track = trackOf(diskIndex, trackIndex);
    const end = Math.min(track.examined, track.records.length);
    const faults = view.report.faults;
    const spread = place.spread.filter((index) => i >= faults[index].record && i < end &&
      RECORD_TESTS[faults[index].code](track.records, i));
    return [...own, ...spread].sort((a, b) => a - b);
  }

  // The cell of each chain sector R on `track`, by R: the first listed
  // record with the ID the walk looks up (C and H of the track, size code
  // 1). The report's own `record` names the record that explains a loss,
  // which may be another one (a count of 0 before it).
  function sectorCells(disk, track) {
    const cells = new Map();
    if (track < 0 || track >= disk.tracks.length) return cells;
    const records = disk.tracks[track].records;
    for (let i = 0; i < records.length; ++i) {
      const r = records.field('r', i);
      if (records.field('c', i) === track >> 1 && records.field('h', i) === (track & 1) &&
          records.field('n', i) === D88.SECTOR_SIZE_CODE && !cells.has(r)) {
        cells.set(r, i);
      }
    }
    return cells;
  }

  // Sectors of a cluster that PROG takes bytes of: the first holds the
  // 2-byte header.
  function progSectors(cluster) {
    return cluster.bytes > 0 ? Math.ceil((cluster.bytes + 2) / 256) : 0;
  }

  // A sector that PROG gets zeros for.
  function isZero(cluster, index) {
    return index < progSectors(cluster) && cluster.sectors[index].fate !== 'read';
  }

  function trackOf(diskIndex, track) {
    return view.report.disks[diskIndex].tracks[track];
  }

  function chainSector(diskIndex, track, index) {
    if (diskIndex !== D88.CHAIN_DISK || !view.report.chain) return null;
    const hit = placesOf(diskIndex)[track].chain.get(index);
    if (!hit) return null;
    const cluster = view.report.chain.clusters[hit.cluster];
    return { cluster, sector: cluster.sectors[hit.sector], zero: isZero(cluster, hit.sector) };
  }

  // A reason to say that the file is no D88 image at all, or null: the
  // first disk header does not hold together.
  function notD88Reason(report) {
    const has = (code, disk) => report.faults.some((f) => f.code === code && f.disk === disk);
    if (report.disk_count === 0 || has('no-disk-header', null)) {
      return 'it is shorter than one disk header (688 bytes).';
    }
    if (has('disk-size-negative', 0) || has('disk-size-short', 0)) {
      return 'the first disk\'s size field cannot be a disk\'s size.';
    }
    if (has('disk-past-end', 0) && has('unknown-media', 0)) {
      return 'the first disk claims more bytes than the file holds, and an unknown media type.';
    }
    return null;
  }

  function faultCount(diskIndex) {
    const { errors, notes } = view.places.counts[diskIndex];
    return errors + notes === 0 ? 'none' : `${D88.plural(errors, 'error')}, ${D88.plural(notes, 'note')}`;
  }

  return {
    INDEXED, attach, index, placesOf, recordFaults, progSectors, isZero, trackOf, chainSector,
    notD88Reason, faultCount,
  };
})();
