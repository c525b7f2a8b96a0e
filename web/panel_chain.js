// The Chain panel: the clusters from cluster 55 on disk 0, each a button
// that selects its first sector on the map, with the sectors PROG gets
// zeros for and why.
'use strict';

D88.chain = (() => {
  const { view, element, hex, plural, html, CHAIN_DISK } = D88;
  const { isZero } = D88.report;
  const box = D88.$('chain');

  const FATES = {
    read: 'read',
    missing: 'missing',
    short: 'short',
    'skipped-present': 'skipped, present',
    'skipped-missing': 'skipped, missing',
    'skipped-short': 'skipped, short',
  };
  const WHYS = {
    'track-not-read': 'the track is absent, or no read finds it',
    'not-on-track': 'no examined record of the track has this R',
    'other-id': 'records with this R carry another C, H or N',
    'after-count-zero': 'it stands after a record whose count of 0 ends every lookup',
    'short-data': 'its data is shorter than a sector',
    cut: 'the file ends inside its data or before it',
  };
  const KINDS = {
    next: 'next cluster',
    end: 'last cluster',
    'out-of-range': 'out of range, the file ends',
    'back-into-chain': 'back into the chain, the file ends',
  };

  // The sectors of a cluster read as zeros, in runs of the same fate, reason
  // and fault.
  // The sectors of a cluster read as zeros, in runs of the same fate, reason
  // and fault; each run's first sector's index in the cluster with it.
  function lostRuns(cluster) {
    const runs = [];
    cluster.sectors.forEach((sector, i) => {
      if (!isZero(cluster, i)) return;
      const last = runs.length > 0 ? runs[runs.length - 1] : null;
      const prev = last ? last[last.length - 1] : null;
      if (prev && prev.r + 1 === sector.r && prev.fate === sector.fate && prev.why === sector.why &&
          prev.fault === sector.fault && !prev.ends_run && !sector.ends_run) {
        last.push(sector);
      } else {
        const run = [sector];
        run.index = i;
        runs.push(run);
      }
    });
    return runs;
  }

  function runText(run, report) {
    const first = run[0];
    const rs = run.length === 1 ? `R${first.r}` : `R${first.r}-${run[run.length - 1].r}`;
    let text = `${rs} ${FATES[first.fate] ?? first.fate}`;
    if (first.ends_run) text += ', ends the run';
    if (first.why) text += `: ${WHYS[first.why] ?? first.why}`;
    if (first.record !== null) text += `, record ${first.record}`;
    if (first.fault !== null && report.faults[first.fault]) text += ` (${report.faults[first.fault].code})`;
    return text;
  }

  function sectorText(sector, report) {
    let text = `R${sector.r} ${FATES[sector.fate] ?? sector.fate}`;
    if (sector.fate !== 'read') text += `, ${plural(sector.bytes, 'byte')} found`;
    if (sector.ends_run) text += ', ends the run';
    if (sector.why) text += `: ${WHYS[sector.why] ?? sector.why}`;
    if (sector.record !== null) text += ` (record ${sector.record} of the track)`;
    if (sector.fault !== null && report.faults[sector.fault]) {
      const fault = report.faults[sector.fault];
      text += ` (${fault.code}${fault.detail ? `: ${fault.detail}` : ''})`;
    }
    return text;
  }

  // A button that selects `cell` of `track` on the map, as HTML.
  const selectButton = (track, cell, inner, r = null) =>
    `<button type="button" class="link-button" data-track="${track}" data-cell="${cell}"` +
    `${r === null ? '' : ` data-r="${r}"`}>${inner}</button>`;

  function show() {
    const report = view.report;
    const chain = report.chain;
    box.replaceChildren();
    if (view.disk !== CHAIN_DISK || !chain) {
      box.append(element('p', { text: 'The chain is read from disk 0 only.' }));
      return;
    }
    if (!chain.selected || chain.clusters.length === 0) {
      box.append(element('p', { text: 'Disk 0 cannot be read: PROG is empty.' }));
      return;
    }
    box.append(element('p', {},
      `PROG: ${plural(chain.bytes, 'byte')}, `,
      element('span', { className: chain.zeros > 0 ? 'zeros' : '', text: `${plural(chain.zeros, 'zero')}` }),
      ' for data not read.'));
    // Up to 117 clusters: the list is written as HTML in one go, which the
    // browser builds far faster than element by element.
    const items = chain.clusters.map((cluster, c) => {
      const last = cluster.first_sector + cluster.sectors.length - 1;
      const head = `cluster ${hex(cluster.cluster)}: track ${cluster.track}, sectors ` +
        `${cluster.first_sector}-${last}, link ${hex(cluster.link)}: ${KINDS[cluster.kind] ?? cluster.kind}; ` +
        `${plural(cluster.bytes, 'byte')}, `;
      const zeros = cluster.zeros > 0
        ? `<span class="zeros">${plural(cluster.zeros, 'zero')}</span>` : '<span>no zeros</span>';
      const cells = view.chainCells[c];
      const runs = lostRuns(cluster).map((run) => '<li>' +
        selectButton(cluster.track, cells.cells[run.index], html(runText(run, report)), run[0].r) + '</li>');
      return `<li>${selectButton(cluster.track, cells.first, html(head) + zeros)}` +
        `${runs.length > 0 ? `<ul>${runs.join('')}</ul>` : ''}</li>`;
    });
    const list = element('ol', { className: 'chain-list' });
    list.innerHTML = items.join('');
    box.append(list);
  }

  function start() {
    // One listener for every button of the list.
    box.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-track]');
      if (button) D88.map.select(Number(button.dataset.track), Number(button.dataset.cell));
    });
  }

  return { start, show, sectorText, clear: () => box.replaceChildren() };
})();
