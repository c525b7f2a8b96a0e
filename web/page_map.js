// The map of one disk: a row per track index, a cell per record in the
// order the image stores them, the chain's path over disk 0, and the
// selection; drawn on a canvas, with the pointer and the keys to move over it.
'use strict';

D88.map = (() => {
  const { view, COLOURS, TRACKS, CHAIN_DISK, plural, element } = D88;
  const { trackOf, placesOf, recordFaults, progSectors, isZero, INDEXED } = D88.report;

  // Geometry, in CSS pixels.
  const ROW = 8; // row pitch; a cell is one pixel less high
  const TALL_ROW = 13; // the row pitch for a finger: a phone, a narrow box
  const TALL_BELOW = 600; // a map box narrower than this gets tall rows
  const LABEL = 30; // track numbers
  const GUTTER = 12; // a mark for a fault of the whole track
  const TOP = 14; // record numbers
  const MIN_CELL = 2;
  // Whether the pointer is a finger, kept from the media query's events:
  // asking it while drawing would make the browser lay out the page first.
  const coarse = window.matchMedia('(pointer: coarse)');
  let finger = coarse.matches;
  const LEGEND = [
    ['sound', 'sound record'],
    ['note', 'note: unusual but readable (dot)'],
    ['error', 'error: data cannot be read as meant (cross)'],
    ['unexamined', 'listed after a count of 0: not examined (outline)'],
    ['absent', 'absent track (hatched)'],
    ['chain', 'chain from cluster 55: blue frames, a blue path from cluster to cluster; zeros: error colour and cross'],
  ];

  const canvas = D88.$('map');
  const bar = D88.$('panel-bar');
  const drawn = {
    layout: null,
    boxWidth: 0, // the map box's width, kept by a ResizeObserver
    hatch: null, // the canvas pattern of an absent track
    base: null, // the map without hover and selection, for redrawing those alone
    key: null, // what the base was drawn for
    kept: false, // whether `base` holds it yet
    labels: null, // {key, canvas}: the numbers, for one layout
  };

  function computeLayout(width) {
    const disk = view.report.disks[view.disk];
    let most = 16;
    for (const track of disk.tracks) most = Math.max(most, track.records.length);
    const area = Math.max(40, width - LABEL - GUTTER);
    const cell = Math.max(MIN_CELL, area / most);
    const row = finger || width < TALL_BELOW ? TALL_ROW : ROW;
    return {
      width, height: TOP + TRACKS * row, cell, row, x0: LABEL + GUTTER,
      shown: Math.floor(area / cell), // records a row has room for
    };
  }

  function cellBox(track, record) {
    const l = drawn.layout;
    const y = TOP + track * l.row;
    if (record < 0) return { x: LABEL, y, w: l.width - LABEL, h: l.row - 1 };
    return { x: l.x0 + record * l.cell, y, w: Math.max(1, l.cell - 1), h: l.row - 1 };
  }

  function pattern(ctx, size) {
    const tile = document.createElement('canvas');
    tile.width = size;
    tile.height = size;
    const t = tile.getContext('2d');
    t.fillStyle = COLOURS.absent;
    t.fillRect(0, 0, size, size);
    t.strokeStyle = '#9a9a9a';
    t.lineWidth = 1;
    t.beginPath();
    t.moveTo(0, size);
    t.lineTo(size, 0);
    t.stroke();
    return ctx.createPattern(tile, 'repeat');
  }

  // The marks of the cells of one state: a dot for a note, a cross for an
  // error, an outline for a record not examined; one path for them all.
  function drawMarks(ctx, state, boxes) {
    if (state === 'unexamined') {
      ctx.strokeStyle = '#8a8a8a';
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (const b of boxes) ctx.rect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
      ctx.stroke();
      return;
    }
    if (state !== 'note' && state !== 'error') return;
    ctx.strokeStyle = COLOURS.mark;
    ctx.fillStyle = COLOURS.mark;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const b of boxes) {
      if (b.w < 5 || b.h < 5) continue;
      const cx = b.x + b.w / 2;
      const cy = b.y + b.h / 2;
      const r = Math.min(b.w, b.h) / 2 - 1;
      if (state === 'note') {
        const dot = Math.max(1, r / 2);
        ctx.moveTo(cx + dot, cy);
        ctx.arc(cx, cy, dot, 0, 2 * Math.PI);
      } else {
        // A small cross in the middle, so that the cell keeps its colour.
        const a = Math.max(1.5, r * 0.7);
        ctx.moveTo(cx - a, cy - a);
        ctx.lineTo(cx + a, cy + a);
        ctx.moveTo(cx - a, cy + a);
        ctx.lineTo(cx + a, cy - a);
      }
    }
    if (state === 'note') ctx.fill();
    else ctx.stroke();
  }

  // Cells of each state, filled one state at a time.
  function fillStates(ctx, cells, hatch) {
    for (const [state, boxes] of cells) {
      ctx.fillStyle = state === 'absent' ? hatch : COLOURS[state];
      for (const b of boxes) ctx.fillRect(b.x, b.y, b.w, b.h);
      drawMarks(ctx, state, boxes);
    }
  }

  function fillState(ctx, state, b, hatch) {
    fillStates(ctx, new Map([[state, [b]]]), hatch);
  }

  // The whole map anew: for a new report, disk or width.
  function drawMap() {
    drawn.key = null;
    refresh();
  }

  // The map's hover and selection over its base, which is drawn again only
  // when what it shows has changed.
  function refresh() {
    if (view.disk < 0 || !view.report) {
      canvas.width = 0;
      return;
    }
    // The box's width as last laid out: the report's new content does not
    // change it, and asking the box now would lay out the whole page first.
    if (!drawn.boxWidth) drawn.boxWidth = canvas.parentElement.clientWidth;
    const width = Math.max(120, Math.floor(drawn.boxWidth));
    const ratio = window.devicePixelRatio || 1;
    const key = `${view.disk} ${width} ${ratio} ${finger}`;
    if (drawn.key !== key || !drawn.base) {
      drawn.layout = computeLayout(width);
      const l = drawn.layout;
      // A new size only when it changes: setting it clears and reallocates
      // the canvas, which costs more than the drawing.
      const w = Math.round(l.width * ratio);
      const h = Math.round(l.height * ratio);
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
        canvas.style.height = `${l.height}px`;
        drawn.base = document.createElement('canvas');
        drawn.base.width = w;
        drawn.base.height = h;
        drawn.hatch = null;
      }
      // Drawn on the map itself, and kept in `base` only when the hover or
      // the selection is first drawn over it: copying it at once would make
      // the browser paint it twice before the page shows it.
      drawBase(canvas.getContext('2d'), ratio);
      drawn.key = key;
      drawn.kept = false;
      if (!view.hover && !view.selected) return;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const base = drawn.base.getContext('2d');
    if (!drawn.kept) {
      base.drawImage(canvas, 0, 0);
      drawn.kept = true;
    } else {
      ctx.drawImage(drawn.base, 0, 0);
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawSelection(ctx);
  }

  // The record and track numbers, drawn once for a layout and kept:
  // text costs a canvas more than all the cells.
  function labels(ratio) {
    const l = drawn.layout;
    const key = `${l.width} ${l.row} ${l.cell} ${l.shown} ${ratio}`;
    if (drawn.labels && drawn.labels.key === key) return drawn.labels.canvas;
    const layer = document.createElement('canvas');
    layer.width = drawn.base.width;
    layer.height = drawn.base.height;
    const ctx = layer.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = COLOURS.mark;
    ctx.font = '10px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    const step = l.cell >= 14 ? 1 : l.cell >= 4 ? 4 : 16;
    for (let i = 0; i < l.shown; i += step) {
      ctx.fillText(String(i), l.x0 + i * l.cell + 1, TOP / 2);
    }
    ctx.textAlign = 'right';
    for (let t = 0; t < TRACKS; t += 10) {
      ctx.fillText(String(t), LABEL - 4, TOP + t * l.row + l.row / 2);
    }
    drawn.labels = { key, canvas: layer };
    return layer;
  }

  function drawBase(ctx, ratio) {
    const l = drawn.layout;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, l.width, l.height);
    if (!drawn.hatch) drawn.hatch = pattern(ctx, 6);
    const diskIndex = view.disk;
    const disk = view.report.disks[diskIndex];

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(labels(ratio), 0, 0);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    // Every cell by its state; at most `shown` a row, however many records
    // the track lists. A row is drawn as one bar of the sound colour, runs
    // of another state over it, then the gaps between cells down the whole
    // map: calls to the canvas by the runs, not by the cells.
    const runs = new Map(['note', 'error', 'unexamined'].map((state) => [state, []]));
    const marks = new Map(['note', 'error', 'unexamined'].map((state) => [state, []]));
    const outlined = l.cell >= 4; // room for a cell's own outline, dot or cross
    const severity = view.report.faults.map((f) => f.severity);
    const places = placesOf(diskIndex);
    const arrows = [];
    const bars = [];
    const absent = [];
    let widest = 0;
    for (let t = 0; t < TRACKS; ++t) {
      const track = disk.tracks[t];
      const y = TOP + t * l.row;
      const h = l.row - 1;
      const place = places[t];
      if (place.track.length > 0) {
        const worst = place.track.some((f) => severity[f] === 'error') ? 'error' : 'note';
        const b = { x: LABEL + 2, y, w: GUTTER - 4, h };
        runs.get(worst).push(b);
        marks.get(worst).push(b);
      }
      if (track.records.length === 0) {
        absent.push({ x: l.x0, y, w: l.width - l.x0, h });
        continue;
      }
      const count = Math.min(track.records.length, l.shown);
      widest = Math.max(widest, count);
      bars.push({ y, count });
      const chainHere = diskIndex === CHAIN_DISK && place.chain.size > 0;
      let runState = 'sound';
      let runStart = 0;
      const endRun = (end) => {
        if (runState === 'sound') return;
        runs.get(runState).push({ x: l.x0 + runStart * l.cell, y, w: (end - runStart) * l.cell - 1, h });
      };
      for (let i = 0; i < count; ++i) {
        // An error or a note by its faults, a chain sector read as zeros
        // an error; else sound, or not examined after a count of 0.
        let state = i >= track.examined ? 'unexamined' : 'sound';
        const faults = i < INDEXED ? place.records.get(i) : recordFaults(diskIndex, t, i);
        if (faults !== undefined && faults.length > 0) {
          state = faults.some((f) => severity[f] === 'error') ? 'error' : 'note';
        }
        if (chainHere && state !== 'error') {
          const hit = place.chain.get(i);
          if (hit !== undefined && isZero(view.report.chain.clusters[hit.cluster], hit.sector)) state = 'error';
        }
        if (state !== runState) {
          endRun(i);
          runState = state;
          runStart = i;
        }
        if (state !== 'sound' && outlined) marks.get(state).push(cellBox(t, i));
      }
      endRun(count);
      // More records than the row has room for: an arrow at its end.
      if (count < track.records.length + track.records_omitted) arrows.push(y);
    }
    ctx.fillStyle = COLOURS.sound;
    for (const bar of bars) ctx.fillRect(l.x0, bar.y, bar.count * l.cell, l.row - 1);
    for (const [state, boxes] of runs) {
      ctx.fillStyle = COLOURS[state];
      for (const b of boxes) ctx.fillRect(b.x, b.y, b.w, b.h);
    }
    if (l.cell >= 2) {
      ctx.fillStyle = '#fff';
      for (let i = 1; i <= widest; ++i) ctx.fillRect(l.x0 + i * l.cell - 1, TOP, 1, TRACKS * l.row);
    }
    for (const [state, boxes] of marks) drawMarks(ctx, state, boxes);
    fillStates(ctx, new Map([['absent', absent]]), drawn.hatch);
    const absentRows = absent.length;
    ctx.fillStyle = COLOURS.mark;
    ctx.beginPath();
    for (const y of arrows) {
      const x = l.width - 1;
      ctx.moveTo(x - 5, y);
      ctx.lineTo(x, y + (l.row - 1) / 2);
      ctx.lineTo(x - 5, y + l.row - 1);
      ctx.closePath();
    }
    ctx.fill();
    drawChain(ctx);
    canvas.setAttribute('aria-label', `Map of disk ${diskIndex}: ${plural(TRACKS - absentRows, 'track')} ` +
      `with records, ${plural(absentRows, 'track')} without. Use the arrow keys to select a record.`);
  }

  function drawChain(ctx) {
    const chain = view.report.chain;
    if (view.disk !== CHAIN_DISK || !chain || !chain.selected) return;
    const shown = drawn.layout.shown;
    ctx.save();
    // The clusters in order: a path from the top left corner of each one's
    // first cell to the next, along the gaps between rows and between cells
    // so that it covers no cell; a dot at each cluster, a larger one at the
    // first.
    const corners = [];
    chain.clusters.forEach((cluster, c) => {
      const cell = view.chainCells[c].first;
      if (cell < 0 || cell >= shown) return;
      const b = cellBox(cluster.track, cell);
      corners.push({ x: b.x - 0.5, y: b.y - 0.5 });
    });
    ctx.strokeStyle = COLOURS.chain;
    ctx.fillStyle = COLOURS.chain;
    ctx.lineWidth = 1;
    ctx.beginPath();
    corners.forEach((c, i) => {
      if (i === 0) {
        ctx.moveTo(c.x, c.y);
      } else {
        ctx.lineTo(c.x, corners[i - 1].y);
        ctx.lineTo(c.x, c.y);
      }
    });
    ctx.stroke();
    ctx.beginPath();
    corners.forEach((c, i) => {
      const r = i === 0 ? 3 : 1.75;
      ctx.moveTo(c.x + r, c.y);
      ctx.arc(c.x, c.y, r, 0, 2 * Math.PI);
    });
    ctx.fill();
    // A read sector is framed in blue; one read as zeros has the error
    // colour and cross already, and a blue line under it.
    ctx.beginPath();
    chain.clusters.forEach((cluster, c) => {
      const cells = view.chainCells[c].cells;
      for (let i = 0; i < progSectors(cluster); ++i) {
        if (cells[i] < 0 || cells[i] >= shown) continue;
        const b = cellBox(cluster.track, cells[i]);
        if (isZero(cluster, i)) {
          ctx.moveTo(b.x, b.y + b.h - 0.5);
          ctx.lineTo(b.x + b.w, b.y + b.h - 0.5);
        } else {
          ctx.rect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
        }
      }
    });
    ctx.stroke();
    ctx.restore();
  }

  function drawSelection(ctx) {
    for (const [which, colour, width] of [['hover', '#555', 1], ['selected', COLOURS.selected, 2]]) {
      const at = view[which];
      if (!at) continue;
      const b = cellBox(at.track, at.record);
      ctx.save();
      ctx.lineWidth = width;
      ctx.strokeStyle = '#fff';
      ctx.strokeRect(b.x - 1.5, b.y - 1.5, b.w + 3, b.h + 3);
      ctx.strokeStyle = colour;
      ctx.strokeRect(b.x - 2.5, b.y - 2.5, b.w + 5, b.h + 5);
      ctx.restore();
    }
  }

  function cellAt(x, y) {
    const l = drawn.layout;
    if (!l || y < TOP) return null;
    const track = Math.floor((y - TOP) / l.row);
    if (track < 0 || track >= TRACKS) return null;
    const records = trackOf(view.disk, track).records.length;
    if (x < l.x0) return { track, record: -1 };
    const record = Math.floor((x - l.x0) / l.cell);
    if (record >= Math.min(records, l.shown)) return { track, record: -1 };
    return { track, record };
  }

  function select(track, record) {
    if (view.disk < 0) return;
    const records = trackOf(view.disk, track).records.length;
    view.selected = { track, record: records === 0 ? -1 : Math.min(record, records - 1) };
    refresh();
    D88.selection.show();
    reveal(cellBox(track, Math.max(0, view.selected.record)));
  }

  // Scrolls the page when box b of the map is off the screen, under the
  // panels' bar at the top of the screen, or under the Selected panel where
  // that stays on the screen (a phone's layout).
  function reveal(b) {
    const rect = canvas.getBoundingClientRect();
    const top = rect.top + b.y;
    const barBox = bar.getBoundingClientRect();
    const above = barBox.top <= 0.5 ? barBox.bottom : 0;
    const panel = D88.selection.stickyTop();
    const bottom = panel !== null && panel > top ? panel : window.innerHeight;
    if (top < above || top + b.h > bottom) {
      window.scrollBy({ top: top - (above + bottom) / 2 });
    }
  }

  function onKey(event) {
    if (view.disk < 0) return;
    const at = view.selected ?? { track: 0, record: 0 };
    let { track, record } = at;
    const records = () => trackOf(view.disk, track).records.length;
    switch (event.key) {
      case 'ArrowUp': track = Math.max(0, track - 1); break;
      case 'ArrowDown': track = Math.min(TRACKS - 1, track + 1); break;
      case 'PageUp': track = Math.max(0, track - 10); break;
      case 'PageDown': track = Math.min(TRACKS - 1, track + 10); break;
      case 'ArrowLeft': record = Math.max(0, record - 1); break;
      case 'ArrowRight': record = Math.min(Math.max(0, records() - 1), record + 1); break;
      case 'Home': record = 0; break;
      case 'End': record = Math.max(0, records() - 1); break;
      default: return;
    }
    event.preventDefault();
    view.hover = null;
    select(track, Math.max(0, record));
  }

  function legend() {
    for (const [state, text] of LEGEND) {
      const swatch = document.createElement('canvas');
      swatch.width = 18;
      swatch.height = 14;
      const ctx = swatch.getContext('2d');
      const b = { x: 0, y: 0, w: 18, h: 14 };
      if (state === 'chain') {
        fillState(ctx, 'sound', b, null);
        ctx.strokeStyle = COLOURS.chain;
        ctx.lineWidth = 2;
        ctx.strokeRect(1, 1, 16, 12);
      } else {
        fillState(ctx, state, b, pattern(ctx, 6));
      }
      swatch.setAttribute('aria-hidden', 'true');
      D88.$('legend').append(element('li', { dataset: { state } }, swatch, element('span', { text: text })));
    }
  }

  function pointerCell(event) {
    const rect = canvas.getBoundingClientRect();
    return cellAt(event.clientX - rect.left, event.clientY - rect.top);
  }

  function start() {
    legend();
    canvas.addEventListener('keydown', onKey);
    canvas.addEventListener('mousemove', (event) => {
      const at = pointerCell(event);
      const same = at && view.hover && at.track === view.hover.track && at.record === view.hover.record;
      if (same) return;
      view.hover = at;
      refresh();
      D88.selection.show();
    });
    canvas.addEventListener('mouseleave', () => {
      view.hover = null;
      refresh();
      D88.selection.show();
    });
    canvas.addEventListener('click', (event) => {
      const at = pointerCell(event);
      if (!at) return;
      view.hover = null;
      select(at.track, at.record);
      canvas.focus();
    });
    new ResizeObserver((entries) => {
      const now = entries[entries.length - 1].contentRect.width;
      if (now === drawn.boxWidth) return;
      drawn.boxWidth = now;
      if (view.report && now > 0) refresh();
    }).observe(canvas.parentElement);
    coarse.addEventListener('change', () => {
      finger = coarse.matches;
      if (view.report) refresh();
    });
  }

  // Where a record's cell lies on the page.
  function cellRect(track, record) {
    const b = cellBox(track, record);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + b.x, y: rect.top + b.y, width: b.w, height: b.h };
  }

  return { start, draw: drawMap, select, cellRect };
})();
