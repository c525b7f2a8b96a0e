// The map of one disk: a row per track index, a cell per record in the
// order the image stores them, the chain's path over disk 0, and the
// selection; drawn on a canvas, with the pointer and the keys to move over it.
'use strict';

D88.map = (() => {
  const { view, COLOURS, TRACKS, CHAIN_DISK, plural, element } = D88;
  const { trackOf, recordState, chainSector, firstRecord, sectorCell, progSectors, isZero } = D88.report;

  // Geometry, in CSS pixels.
  const ROW = 8; // row pitch; a cell is ROW - 1 high
  const LABEL = 30; // track numbers
  const GUTTER = 12; // a mark for a fault of the whole track
  const TOP = 14; // record numbers
  const MIN_CELL = 2;
  const LEGEND = [
    ['sound', 'sound record'],
    ['note', 'note: unusual but readable (dot)'],
    ['error', 'error: data cannot be read as meant (cross)'],
    ['unexamined', 'listed after a count of 0: not examined (outline)'],
    ['absent', 'absent track (hatched)'],
    ['chain', 'chain from cluster 55: blue frames, a blue path from cluster to cluster; zeros: error colour and cross'],
  ];

  const canvas = D88.$('map');
  const drawn = {
    layout: null,
    boxWidth: 0, // the map box's width, kept by a ResizeObserver
    hatch: null, // the canvas pattern of an absent track
  };

  function computeLayout(width) {
    const disk = view.report.disks[view.disk];
    let most = 16;
    for (const track of disk.tracks) most = Math.max(most, track.records.length);
    const area = Math.max(40, width - LABEL - GUTTER);
    const cell = Math.max(MIN_CELL, area / most);
    return {
      width, height: TOP + TRACKS * ROW, cell, x0: LABEL + GUTTER,
      shown: Math.floor(area / cell), // records a row has room for
    };
  }

  function cellBox(track, record) {
    const l = drawn.layout;
    if (record < 0) return { x: LABEL, y: TOP + track * ROW, w: l.width - LABEL, h: ROW - 1 };
    return { x: l.x0 + record * l.cell, y: TOP + track * ROW, w: Math.max(1, l.cell - 1), h: ROW - 1 };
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

  // The mark of a state inside box b: a dot for a note, a cross for an error.
  function drawMark(ctx, state, b) {
    if (b.w < 5 || b.h < 5) return;
    ctx.save();
    ctx.strokeStyle = COLOURS.mark;
    ctx.fillStyle = COLOURS.mark;
    ctx.lineWidth = 1;
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h / 2;
    const r = Math.min(b.w, b.h) / 2 - 1;
    if (state === 'note') {
      ctx.beginPath();
      ctx.arc(cx, cy, Math.max(1, r / 2), 0, 2 * Math.PI);
      ctx.fill();
    } else if (state === 'error') {
      // A small cross in the middle, so that the cell keeps its colour.
      const a = Math.max(1.5, r * 0.7);
      ctx.beginPath();
      ctx.moveTo(cx - a, cy - a);
      ctx.lineTo(cx + a, cy + a);
      ctx.moveTo(cx - a, cy + a);
      ctx.lineTo(cx + a, cy - a);
      ctx.stroke();
    }
    ctx.restore();
  }

  function fillState(ctx, state, b, hatch) {
    if (state === 'absent') ctx.fillStyle = hatch;
    else ctx.fillStyle = COLOURS[state];
    ctx.fillRect(b.x, b.y, b.w, b.h);
    if (state === 'unexamined') {
      ctx.strokeStyle = '#8a8a8a';
      ctx.lineWidth = 1;
      ctx.strokeRect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
    }
    drawMark(ctx, state, b);
  }

  function drawMap() {
    if (view.disk < 0) {
      canvas.width = 0;
      return;
    }
    // The box's width as last laid out: the report's new content does not
    // change it, and asking the box now would lay out the whole page first.
    if (!drawn.boxWidth) drawn.boxWidth = canvas.parentElement.clientWidth;
    const width = Math.max(120, Math.floor(drawn.boxWidth));
    drawn.layout = computeLayout(width);
    const l = drawn.layout;
    const ratio = window.devicePixelRatio || 1;
    // A new size only when it changes: setting it clears and reallocates
    // the canvas, which costs more than the drawing.
    const w = Math.round(l.width * ratio);
    const h = Math.round(l.height * ratio);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.height = `${l.height}px`;
      drawn.hatch = null;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, l.width, l.height);
    if (!drawn.hatch) drawn.hatch = pattern(ctx, 6);
    const hatch = drawn.hatch;
    const diskIndex = view.disk;
    const disk = view.report.disks[diskIndex];

    ctx.fillStyle = COLOURS.mark;
    ctx.font = '10px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    const step = l.cell >= 14 ? 1 : l.cell >= 4 ? 4 : 16;
    for (let i = 0; i < l.shown; i += step) {
      ctx.fillText(String(i), l.x0 + i * l.cell + 1, TOP / 2);
    }
    ctx.textAlign = 'right';
    let absentRows = 0;
    for (let t = 0; t < TRACKS; ++t) {
      const track = disk.tracks[t];
      const y = TOP + t * ROW;
      if (t % 10 === 0) {
        ctx.fillStyle = COLOURS.mark;
        ctx.fillText(String(t), LABEL - 4, y + ROW / 2);
      }
      const place = view.places[diskIndex][t];
      if (place.track.length > 0) {
        const worst = place.track.some((f) => view.report.faults[f].severity === 'error') ? 'error' : 'note';
        fillState(ctx, worst, { x: LABEL + 2, y, w: GUTTER - 4, h: ROW - 1 }, hatch);
      }
      if (track.records.length === 0) {
        absentRows += 1;
        fillState(ctx, 'absent', { x: l.x0, y, w: l.width - l.x0, h: ROW - 1 }, hatch);
        continue;
      }
      const count = Math.min(track.records.length, l.shown);
      for (let i = 0; i < count; ++i) {
        const b = cellBox(t, i);
        const chain = chainSector(diskIndex, t, i);
        const zero = chain && chain.zero;
        fillState(ctx, zero ? 'error' : recordState(diskIndex, t, i), b, hatch);
      }
      if (count < track.records.length + track.records_omitted) {
        // More records than the row has room for: an arrow at its end.
        ctx.fillStyle = COLOURS.mark;
        const x = l.width - 1;
        ctx.beginPath();
        ctx.moveTo(x - 5, y);
        ctx.lineTo(x, y + (ROW - 1) / 2);
        ctx.lineTo(x - 5, y + ROW - 1);
        ctx.fill();
      }
    }
    drawChain(ctx);
    drawSelection(ctx);
    canvas.setAttribute('aria-label', `Map of disk ${diskIndex}: ${plural(TRACKS - absentRows, 'track')} ` +
      `with records, ${plural(absentRows, 'track')} without. Use the arrow keys to select a record.`);
  }

  function drawChain(ctx) {
    const chain = view.report.chain;
    if (view.disk !== CHAIN_DISK || !chain || !chain.selected) return;
    ctx.save();
    const disk = view.report.disks[chain.disk];
    // The clusters in order: a path from the top left corner of each one's
    // first cell to the next, along the gaps between rows and between cells
    // so that it covers no cell; a dot at each cluster, a larger one at the
    // first.
    const corners = [];
    for (const cluster of chain.clusters) {
      const cell = firstRecord(cluster);
      if (cell < 0 || cell >= drawn.layout.shown) continue;
      const b = cellBox(cluster.track, cell);
      corners.push({ x: b.x - 0.5, y: b.y - 0.5 });
    }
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
    corners.forEach((c, i) => {
      ctx.beginPath();
      ctx.arc(c.x, c.y, i === 0 ? 3 : 1.75, 0, 2 * Math.PI);
      ctx.fill();
    });
    for (const cluster of chain.clusters) {
      for (let i = 0; i < progSectors(cluster); ++i) {
        const cell = sectorCell(disk, cluster.track, cluster.sectors[i].r);
        if (cell < 0 || cell >= drawn.layout.shown) continue;
        const b = cellBox(cluster.track, cell);
        // A read sector is framed in blue; one read as zeros has the error
        // colour and cross already, and a blue line under it.
        ctx.lineWidth = 1;
        ctx.strokeStyle = COLOURS.chain;
        if (isZero(cluster, i)) {
          ctx.beginPath();
          ctx.moveTo(b.x, b.y + b.h - 0.5);
          ctx.lineTo(b.x + b.w, b.y + b.h - 0.5);
          ctx.stroke();
        } else {
          ctx.strokeRect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
        }
      }
    }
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
    const track = Math.floor((y - TOP) / ROW);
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
    drawMap();
    D88.selection.show();
    const b = cellBox(track, Math.max(0, view.selected.record));
    const rect = canvas.getBoundingClientRect();
    const top = rect.top + b.y;
    if (top < 0 || top + ROW > window.innerHeight) {
      window.scrollBy({ top: top - window.innerHeight / 2 });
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
      drawMap();
      D88.selection.show();
    });
    canvas.addEventListener('mouseleave', () => {
      view.hover = null;
      drawMap();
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
      if (view.report && now > 0) drawMap();
    }).observe(canvas.parentElement);
  }

  // Where a record's cell lies on the page.
  function cellRect(track, record) {
    const b = cellBox(track, record);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + b.x, y: rect.top + b.y, width: b.w, height: b.h };
  }

  return { start, draw: drawMap, select, cellRect };
})();
