// The Disks panel: a row per disk of the image, with a button that shows
// the disk on the map.
'use strict';

D88.disks = (() => {
  const { view, element, hex } = D88;
  const rows = D88.$('disks').tBodies[0];
  const more = D88.$('disks-more');
  // Rows shown at first; a button shows the rest. No box of a fixed height
  // then cuts a row in two, on a phone or anywhere.
  const FEW = 8;
  const ROWS_A_PIECE = 40; // the most made in one piece (page_common.js)
  let all = false;

  function row(disk, index) {
    const protect = disk.write_protect > 0 ? `yes (${hex(disk.write_protect)})`
      : disk.write_protect === 0 ? 'no' : 'unreadable';
    const media = `${disk.media_name} (${hex(disk.media)})`;
    const name = disk.name === '' ? element('i', { text: '(no name)' })
      : element('span', { className: 'name-text', text: D88.nameText(disk.name, disk.name_hex),
        title: `bytes ${disk.name_hex}`, lang: 'ja' });
    const choose = element('button', {
      type: 'button', className: 'button', text: `Disk ${index}`,
      'aria-label': `Show disk ${index} on the map`, onclick: () => D88.chooseDisk(index),
    });
    const repeat = disk.repeat_of === null ? null : ` (header of disk ${disk.repeat_of} again)`;
    // The labels name the cells where a phone's layout shows no header.
    const tr = element('tr', { dataset: { disk: String(index) } },
      element('td', {}, choose), element('td', { className: 'name' }, name, repeat),
      element('td', { text: media, 'data-label': 'media' }),
      element('td', { text: protect, 'data-label': 'write-protect' }),
      element('td', { text: String(disk.tracks_with_records), 'data-label': 'tracks with records' }),
      element('td', { text: D88.report.faultCount(index), 'data-label': 'faults', className: 'faults-cell' }));
    tr.hidden = index >= FEW && !all;
    tr.classList.toggle('current', index === view.disk);
    return tr;
  }

  // A row a disk, in pieces (page_common.js); resolves to false when
  // `alive()` turned false before the last.
  async function show(alive) {
    rows.replaceChildren();
    const disks = view.report.disks;
    all = disks.length <= FEW;
    showMore();
    return D88.appendInPieces(rows, 0, disks.length, (index) => row(disks[index], index), alive, ROWS_A_PIECE);
  }

  function showMore() {
    const count = view.report.disks.length;
    more.hidden = count <= FEW;
    more.textContent = all ? `Show the first ${FEW} disks only` : `Show all ${count} disks`;
  }

  function showAll(yes) {
    all = yes;
    for (const row of rows.rows) row.hidden = Number(row.dataset.disk) >= FEW && !all;
    showMore();
  }

  // Marks the row of the disk on the map.
  function mark(index) {
    if (index >= FEW && !all) showAll(true);
    for (const row of rows.rows) {
      row.classList.toggle('current', Number(row.dataset.disk) === index);
    }
  }

  function start() {
    more.addEventListener('click', () => showAll(!all));
  }

  function clear() {
    rows.replaceChildren();
    rows.removeAttribute('aria-busy');
  }

  return { start, show, mark, clear };
})();
