// The Files panel: each disk's file system and its files, as d88fs ls --json
// lists them, each file with a link that saves the bytes d88fs get writes of
// it. The bytes are made when the link is first followed, by the module
// (page_file), and kept for the next time.
'use strict';

D88.files = (() => {
  const { element, plural } = D88;
  const panel = D88.$('files-panel');
  const box = D88.$('files');
  const summary = D88.$('files-summary');
  // Rows made at first for a disk; a button makes the rest, so that a
  // listing of thousands of files does not hold the page up.
  const FEW = 100;
  let urls = [];
  let fetchFile = null; // (disk, index) => Promise of {result, bytes}

  // One listing line a disk; a line that does not parse is left out, and
  // said so.
  function parseLines(bytes) {
    const disks = [];
    let unreadable = 0;
    for (const line of new TextDecoder().decode(bytes).split('\n')) {
      if (line === '') continue;
      try {
        disks.push(JSON.parse(line));
      } catch {
        unreadable += 1;
      }
    }
    return { disks, unreadable };
  }

  // A fault as the Faults panel shows the check's: severity, code, place and
  // what it is. A file's fault is an error when the file did not read whole,
  // a note otherwise; so is a file system's own fault a note.
  function faultLine(fault, severity, place) {
    const prefix = `${fault.code}: `;
    const detail = fault.text.startsWith(prefix) ? fault.text.slice(prefix.length) : fault.text;
    return element('li', { dataset: { code: fault.code, severity } },
      element('span', { className: `sev ${severity}`, text: severity }), ' ',
      element('span', { className: 'code', text: fault.code }), ` at ${place}: ${detail}`);
  }

  function faultList(faults, dropped, severity, place) {
    if (faults.length === 0 && dropped === 0) return null;
    const list = element('ol', { className: 'faults' });
    for (const fault of faults) list.append(faultLine(fault, severity, place));
    if (dropped > 0) list.append(element('li', { text: `${plural(dropped, 'more fault')} at ${place}` }));
    return list;
  }

  const baseName = (filePath) => filePath.slice(filePath.lastIndexOf('/') + 1) || 'file';

  // The link that saves file `index` of disk `disk` (-1: the boot program).
  function saveLink(disk, index, file) {
    const label = file.whole ? `Save (${plural(file.size, 'byte')})`
      : `Save what reads (${plural(file.read ?? 0, 'byte')} of ${file.size})`;
    const link = element('a', {
      className: 'button save-file', download: baseName(file.path), text: label,
      dataset: { disk: String(disk), index: String(index) },
      'aria-label': `${label}: ${file.path}`,
    });
    link.addEventListener('click', (event) => {
      if (link.href) return; // made before: the browser saves it
      event.preventDefault();
      if (link.dataset.state === 'busy' || !fetchFile) return;
      link.dataset.state = 'busy';
      fetchFile(disk, index).then((out) => {
        if (!out || !out.bytes) throw new Error(`no bytes (code ${out ? out.result : '?'})`);
        const url = URL.createObjectURL(new Blob([out.bytes], { type: 'application/octet-stream' }));
        urls.push(url);
        link.href = url;
        delete link.dataset.state;
        link.click();
      }).catch((error) => {
        link.dataset.state = 'failed';
        link.textContent = `Cannot save: ${error.message || error}`;
      });
    });
    return link;
  }

  function fileRow(disk, index, file) {
    const isDirectory = file.type === 'directory';
    const size = isDirectory ? '' : file.logical_size !== null && file.logical_size !== file.size
      ? `${file.size} (logical ${file.logical_size})` : String(file.size);
    const flags = [file.type, ...file.attributes].join(', ');
    const where = [];
    if (file.load_addr !== null) where.push(`load ${D88.hex(file.load_addr, 4)}`);
    if (file.exec_addr !== null) where.push(`exec ${D88.hex(file.exec_addr, 4)}`);
    const place = index < 0 ? `disk ${disk}, the boot program` : `disk ${disk}, ${file.path}`;
    const severity = file.whole ? 'note' : 'error';
    const faults = faultList(file.faults, file.faults_dropped, severity, place);
    const pathText = index < 0 ? 'the boot program' : isDirectory ? `${file.path}/` : file.path;
    const dataset = {
      disk: String(disk), index: String(index), path: file.path, type: file.type, size: String(file.size),
      sha256: file.sha256 ?? '', whole: String(file.whole),
    };
    const pathProps = { className: 'path', lang: 'ja' };
    if (file.escaped) pathProps.title = 'bytes no file name may hold are written as %XX';
    return element('tr', { dataset },
      element('td', pathProps, pathText, file.escaped ? ' (name escaped)' : null),
      element('td', { text: flags, 'data-label': 'type' }),
      element('td', isDirectory ? {} : { text: size, 'data-label': 'bytes' }),
      element('td', { text: [file.date, ...where].filter((x) => x).join(', '), className: 'when' }),
      element('td', { className: 'file-faults' }, faults),
      element('td', {}, isDirectory ? null : saveLink(disk, index, file)));
  }

  function diskSection(listing) {
    const disk = listing.disk;
    const counts = [plural(listing.files.filter((f) => f.type !== 'directory').length, 'file')];
    const folders = listing.files.filter((f) => f.type === 'directory').length;
    if (folders > 0) counts.push(plural(folders, 'folder'));
    if (listing.deleted > 0) counts.push(`${listing.deleted} deleted`);
    if (listing.files_dropped > 0) counts.push(`${listing.files_dropped} more not listed`);
    const section = element('section', { className: 'fs-disk', dataset: { disk: String(disk), fs: listing.fs } },
      element('h3', {}, `Disk ${disk}: `, element('span', { className: 'code', text: listing.fs }),
        `, ${counts.join(', ')}`));
    section.append(faultList(listing.faults, listing.faults_dropped, 'note', `disk ${disk}`) ?? '');
    const rows = [];
    if (listing.boot) rows.push(fileRow(disk, -1, { ...listing.boot, path: listing.boot.path || 'boot' }));
    const first = Math.min(listing.files.length, FEW);
    for (let index = 0; index < first; ++index) rows.push(fileRow(disk, index, listing.files[index]));
    if (rows.length === 0) return section;
    const body = element('tbody', {}, ...rows);
    const table = element('table', { className: 'files-table' },
      element('thead', {}, element('tr', {}, ...['Path', 'Type', 'Bytes', 'Date, addresses', 'Faults', 'Save']
        .map((title) => element('th', { scope: 'col', text: title })))),
      body);
    section.append(element('div', { className: 'table-scroll' }, table));
    if (listing.files.length > first) {
      const more = element('button', {
        type: 'button', className: 'button more', dataset: { disk: String(disk) },
        text: `Show all ${listing.files.length} entries of disk ${disk}`,
      });
      more.addEventListener('click', () => {
        const rest = [];
        for (let index = first; index < listing.files.length; ++index) {
          rest.push(fileRow(disk, index, listing.files[index]));
        }
        body.append(...rest);
        more.remove();
      });
      section.append(more);
    }
    return section;
  }

  // Shows the listing `bytes` (what page_files wrote; null: none), whose
  // files `fetch(disk, index)` makes.
  function show(bytes, fetch) {
    hide();
    fetchFile = fetch;
    if (!bytes) {
      summary.textContent = 'The files could not be listed.';
      panel.hidden = false;
      return;
    }
    const { disks, unreadable } = parseLines(bytes);
    const withFiles = disks.filter((d) => d.files.length > 0 || d.boot).length;
    summary.textContent = `${plural(disks.length, 'disk')}, ${withFiles} with files` +
      (unreadable > 0 ? `; ${plural(unreadable, 'line')} of the listing unreadable.` : '.');
    box.append(...disks.map(diskSection));
    panel.hidden = false;
  }

  function hide() {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    fetchFile = null;
    box.replaceChildren();
    summary.textContent = '';
    panel.hidden = true;
  }

  return { show, hide };
})();
