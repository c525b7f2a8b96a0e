// The Disks panel: a row per disk of the image, with a button that shows
// the disk on the map.
'use strict';

D88.disks = (() => {
  const { view, element, hex } = D88;
  const rows = D88.$('disks').tBodies[0];

  function show() {
    rows.replaceChildren();
    view.report.disks.forEach((disk, index) => {
      const protect = disk.write_protect > 0 ? `yes (${hex(disk.write_protect)})`
        : disk.write_protect === 0 ? 'no' : 'unreadable';
      const media = `${disk.media_name} (${hex(disk.media)})`;
      const name = disk.name === '' ? element('i', { text: '(no name)' })
        : element('span', { text: disk.name, title: `bytes ${disk.name_hex}`, lang: 'ja' });
      const choose = element('button', {
        type: 'button', className: 'button', text: `Disk ${index}`,
        'aria-label': `Show disk ${index} on the map`, onclick: () => D88.chooseDisk(index),
      });
      const repeat = disk.repeat_of === null ? null : ` (header of disk ${disk.repeat_of} again)`;
      rows.append(element('tr', { dataset: { disk: String(index) } },
        element('td', {}, choose), element('td', {}, name, repeat), element('td', { text: media }),
        element('td', { text: protect }), element('td', { text: String(disk.tracks_with_records) }),
        element('td', { text: D88.report.faultCount(index) })));
    });
  }

  // Marks the row of the disk on the map.
  function mark(index) {
    for (const row of rows.rows) {
      row.classList.toggle('current', Number(row.dataset.disk) === index);
    }
  }

  return { show, mark };
})();
