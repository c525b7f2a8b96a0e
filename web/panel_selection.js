// The Selected panel: the track and record under the pointer or selected on
// the map, their header fields, faults and chain sector.
'use strict';

D88.selection = (() => {
  const { view, element, hex, plural } = D88;
  const { trackOf, chainSector } = D88.report;
  const box = D88.$('selection');
  const panel = D88.$('selection-panel');

  function describe(at) {
    const diskIndex = view.disk;
    const track = trackOf(diskIndex, at.track);
    const place = D88.report.placesOf(diskIndex)[at.track];
    const parts = [];
    const stateText = track.state === 'listed'
      ? `${plural(track.listed, 'record')} listed, ${track.examined} examined; the walk ended: ${track.end}`
      : `${track.state} (offset ${D88.offset(track.offset)})`;
    parts.push(element('p', {}, element('strong', { text: `Disk ${diskIndex}, track ${at.track}` }),
      ` (C${at.track >> 1} H${at.track & 1}): ${stateText}.`));
    const faultItems = (indices) => {
      const list = element('ul', { className: 'faults' });
      for (const f of indices) list.append(element('li', {}, ...D88.faults.line(view.report.faults[f])));
      return list;
    };
    if (place.track.length > 0) {
      parts.push(element('p', { text: 'Faults of the track:' }), faultItems(place.track));
    }
    if (at.record >= 0 && at.record < track.records.length) {
      const r = track.records.at(at.record);
      const field = (name, value) => [element('dt', { text: name }), element('dd', { text: value })];
      const nominal = r.n <= 23 ? ` (${128 * 2 ** r.n} bytes)` : '';
      parts.push(element('p', {}, element('strong', { text: `Record ${at.record}` }),
        ` of ${track.records.length + track.records_omitted}`));
      parts.push(element('dl', {},
        ...field('C', String(r.c)), ...field('H', String(r.h)), ...field('R', String(r.r)),
        ...field('N', `${r.n}${nominal}`), ...field('count', String(r.count)),
        ...field('density', `${hex(r.density)}${r.density === 0x40 ? ' FM' : r.density === 0 ? ' MFM' : ''}`),
        ...field('deleted', hex(r.deleted)), ...field('FDC status', hex(r.status)),
        ...field('data length', String(r.length)), ...field('file offset', D88.offset(r.offset))));
      const faults = D88.report.recordFaults(diskIndex, at.track, at.record);
      parts.push(faults.length > 0 ? faultItems(faults)
        : element('p', { text: at.record >= track.examined ? 'Not examined: it stands after a count of 0.'
          : 'No faults.' }));
      const chain = chainSector(diskIndex, at.track, at.record);
      if (chain) {
        parts.push(element('p', {}, element('strong', { text: `Chain: cluster ${hex(chain.cluster.cluster)}` }),
          `, ${D88.chain.sectorText(chain.sector, view.report)}.`));
      }
    }
    return parts;
  }

  function show() {
    const at = view.hover ?? view.selected;
    if (!at || !view.report || view.disk < 0) {
      box.replaceChildren(element('p', { text: 'Point at a cell, tap it, or select one.' }));
      return;
    }
    box.replaceChildren(...describe(at));
  }

  // The panel's top on the screen while it stays on the screen over the
  // map (a phone's layout: the page's style makes it sticky), else null.
  function stickyTop() {
    return getComputedStyle(panel).position === 'sticky' ? panel.getBoundingClientRect().top : null;
  }

  return { show, stickyTop };
})();
