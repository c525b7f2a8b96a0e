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
  const barLink = D88.$('files-link'); // the panels' bar's link to the panel
  let shown = 0; // the listings shown and hidden: a late piece of an older one stops
  // Rows made at first for a disk; a button makes the rest, so that a
  // listing of thousands of files does not hold the page up.
  const FEW = 100;
  // The most disks' parts, and rows, made in one piece (page_common.js):
  // each costs the browser several times more to lay out than to make.
  const PARTS_A_PIECE = 12;
  const ROWS_A_PIECE = 40;
  let urls = [];
  let fetchFile = null; // (disk, index) => Promise of {result, bytes}
  let writable = false; // whether the image shown takes writes (D88.write)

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
  // A cross-linked fault names the other file (`other`, its path as the
  // listing gives it): that name links to the other's row, where
  // `rowId(path)` names one.
  function faultLine(fault, severity, place, rowId) {
    const prefix = `${fault.code}: `;
    const detail = fault.text.startsWith(prefix) ? fault.text.slice(prefix.length) : fault.text;
    const dataset = { code: fault.code, severity };
    let words = [` at ${place}: ${detail}`];
    if (typeof fault.other === 'string') {
      dataset.other = fault.other;
      const id = rowId ? rowId(fault.other) : null;
      if (id && detail.endsWith(fault.other)) {
        const link = element('a', { className: 'other', href: `#${id}`, text: fault.other });
        words = [` at ${place}: ${detail.slice(0, detail.length - fault.other.length)}`, link];
      }
    }
    return element('li', { dataset },
      element('span', { className: `sev ${severity}`, text: severity }), ' ',
      element('span', { className: 'code', text: fault.code }), ...words);
  }

  function faultList(faults, dropped, severity, place, rowId = null) {
    if (faults.length === 0 && dropped === 0) return null;
    const list = element('ol', { className: 'faults' });
    for (const fault of faults) list.append(faultLine(fault, severity, place, rowId));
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

  // The id of the row of file `index` of disk `disk`.
  const rowIdOf = (disk, index) => `file-${disk}-${index}`;

  // `rowId(path)`: the id of the row of the file at `path` on this disk.
  function fileRow(disk, index, file, rowId) {
    const isDirectory = file.type === 'directory';
    const size = isDirectory ? '' : file.logical_size !== null && file.logical_size !== file.size
      ? `${file.size} (logical ${file.logical_size})` : String(file.size);
    const flags = [file.type, ...file.attributes].join(', ');
    const where = [];
    if (file.load_addr !== null) where.push(`load ${D88.hex(file.load_addr, 4)}`);
    if (file.exec_addr !== null) where.push(`exec ${D88.hex(file.exec_addr, 4)}`);
    const place = index < 0 ? `disk ${disk}, the boot program` : `disk ${disk}, ${file.path}`;
    const severity = file.whole ? 'note' : 'error';
    const faults = faultList(file.faults, file.faults_dropped, severity, place, rowId);
    const pathText = index < 0 ? 'the boot program' : isDirectory ? `${file.path}/` : file.path;
    const dataset = {
      disk: String(disk), index: String(index), path: file.path, type: file.type, size: String(file.size),
      sha256: file.sha256 ?? '', whole: String(file.whole),
    };
    const pathProps = { className: 'path', lang: 'ja' };
    if (file.escaped) pathProps.title = 'bytes no file name may hold are written as %XX';
    return element('tr', { dataset, id: rowIdOf(disk, index) },
      element('td', pathProps, pathText, file.escaped ? ' (name escaped)' : null),
      element('td', { text: flags, 'data-label': 'type' }),
      element('td', isDirectory ? {} : { text: size, 'data-label': 'bytes' }),
      element('td', { text: [file.date, ...where].filter((x) => x).join(', '), className: 'when' }),
      element('td', { className: 'file-faults' }, faults),
      element('td', { className: 'file-actions' }, isDirectory ? null : saveLink(disk, index, file),
        writable && index >= 0 ? removeButton(disk, index, file) : null));
  }

  // "Remove": d88fs rm of the file or empty folder.
  function removeButton(disk, index, file) {
    return element('button', {
      type: 'button', className: 'button remove-file', text: 'Remove',
      dataset: { disk: String(disk), index: String(index) }, 'aria-label': `Remove ${file.path}`,
      onclick: () => D88.write.remove(disk, file.path),
    });
  }

  // "Add files…" for a disk whose file system d88fs writes: a picker of
  // its own; files dropped on the disk's part go there too.
  function addTools(disk) {
    const input = element('input', {
      type: 'file', multiple: '', className: 'visually-hidden add-files', id: `add-files-${disk}`,
      dataset: { disk: String(disk) },
    });
    input.addEventListener('change', () => {
      const files = [...input.files];
      input.value = '';
      D88.write.add(disk, files);
    });
    return element('div', { className: 'disk-tools' }, input,
      element('label', { for: input.id, className: 'button add-button', text: 'Add files…' }),
      element('span', { className: 'hint', text: ' or drop files here.' }));
  }

  // The heading's counts in the words of d88fs ls's line for the disk:
  // every entry listed, folders with files ("13 files"), none said when
  // none is listed; then the deleted entries.
  function counts(listing) {
    const parts = [];
    if (listing.files.length > 0 || listing.files_dropped > 0) parts.push(plural(listing.files.length, 'file'));
    if (listing.deleted > 0) parts.push(`${listing.deleted} deleted`);
    return parts.map((part) => `, ${part}`).join('');
  }

  // A disk's part: its heading, faults, and a table of its first FEW
  // entries (made in pieces by show); a button makes the rest, in pieces.
  // `alive()`: whether the listing is still the one shown.
  // The line of d88fs ls under a disk's: the volume's label (FAT12) and
  // its free bytes, in mdir's words; null where ls prints none.
  function spaceLine(listing) {
    const fat12 = /^fat12/.test(listing.fs);
    const parts = [];
    if (fat12) {
      parts.push(typeof listing.label === 'string' ? `volume ${D88.escapeText(listing.label)}` : 'volume has no label');
    }
    if (typeof listing.free_bytes === 'number' && listing.free_bytes >= 0) {
      parts.push(`${listing.free_bytes} bytes free`);
    }
    return parts.length > 0 ? parts.join(', ') : null;
  }

  function diskSection(listing, alive) {
    const disk = listing.disk;
    const section = element('section', { className: 'fs-disk', dataset: { disk: String(disk), fs: listing.fs } },
      element('h3', {}, `Disk ${disk}: `, element('span', { className: 'code', text: listing.fs }), counts(listing)));
    const space = spaceLine(listing);
    if (space !== null) section.append(element('p', { className: 'fs-space', text: space }));
    if (writable && D88.write.writable(listing.fs)) section.append(addTools(disk));
    // The disk's own faults, entries past the listing's bounds among them
    // (too-many-entries), as ls lists them.
    section.append(faultList(listing.faults, listing.faults_dropped, 'note', `disk ${disk}`) ?? '');
    // Paths to rows, for the links of cross-linked faults.
    let paths = null;
    const rowId = (other) => {
      if (paths === null) paths = new Map(listing.files.map((f, index) => [f.path, index]));
      return paths.has(other) ? rowIdOf(disk, paths.get(other)) : null;
    };
    if (!listing.boot && listing.files.length === 0) return { section, rows: [] };
    const body = element('tbody');
    const table = element('table', { className: 'files-table' },
      element('thead', {}, element('tr', {}, ...['Path', 'Type', 'Bytes', 'Date, addresses', 'Faults', 'Save']
        .map((title) => element('th', { scope: 'col', text: title })))),
      body);
    section.append(element('div', { className: 'table-scroll' }, table));
    // What show makes in pieces: the boot program's row, the first
    // entries', then the button that makes the rest, in pieces too.
    const first = Math.min(listing.files.length, FEW);
    const rows = [];
    const add = (index, file) => () => body.append(fileRow(disk, index, file, rowId));
    if (listing.boot) rows.push(add(-1, { ...listing.boot, path: listing.boot.path || 'boot' }));
    for (let index = 0; index < first; ++index) rows.push(add(index, listing.files[index]));
    if (listing.files.length > first) {
      const more = element('button', {
        type: 'button', className: 'button more', dataset: { disk: String(disk) },
        text: `Show all ${listing.files.length} entries of disk ${disk}`,
      });
      more.addEventListener('click', () => {
        more.remove();
        D88.appendInPieces(body, first, listing.files.length,
          (index) => fileRow(disk, index, listing.files[index], rowId), alive, ROWS_A_PIECE);
      });
      rows.push(() => section.append(more));
    }
    return { section, rows };
  }

  // Shows the listing `bytes` (what page_files wrote; null: none), whose
  // files `fetch(disk, index)` makes: each disk's part, then their rows, in
  // pieces (page_common.js). Resolves to false when `alive()` turned false,
  // or the panel was shown or hidden anew, before the last.
  // `writes`: whether the image takes d88fs's writes (D88.write), which
  // add "Add files…" and "Remove".
  async function show(bytes, fetch, alive = () => true, writes = false) {
    clear();
    const generation = shown;
    const current = () => generation === shown && alive();
    fetchFile = fetch;
    writable = writes;
    panel.hidden = false;
    barLink.hidden = false;
    if (!bytes) {
      summary.textContent = 'The files could not be listed.';
      return true;
    }
    // Taking the last listing apart, reading this one, and each piece of
    // it: tasks of their own.
    await D88.pause();
    if (!current()) return false;
    const { disks, unreadable } = parseLines(bytes);
    const withFiles = disks.filter((d) => d.files.length > 0 || d.boot).length;
    summary.textContent = `${plural(disks.length, 'disk')}, ${withFiles} with files` +
      (unreadable > 0 ? `; ${plural(unreadable, 'line')} of the listing unreadable.` : '.');
    box.setAttribute('aria-busy', 'true');
    await D88.pause();
    if (!current()) return false;
    const rows = [];
    if (!(await D88.inPieces(0, disks.length, (index) => {
      const part = diskSection(disks[index], current);
      rows.push(...part.rows);
      box.append(part.section);
    }, current, { most: PARTS_A_PIECE }))) return false;
    if (!(await D88.inPieces(0, rows.length, (index) => rows[index](), current, { most: ROWS_A_PIECE }))) {
      return false;
    }
    box.removeAttribute('aria-busy');
    box.style.minHeight = '';
    return true;
  }

  function clear() {
    shown += 1;
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    fetchFile = null;
    writable = false;
    box.replaceChildren();
    box.removeAttribute('aria-busy');
    summary.textContent = '';
  }

  // `keepPlace`: the image written to is opened anew; the panel keeps its
  // place and height until its new listing is shown, so that the page does
  // not jump.
  function hide(keepPlace = false) {
    box.style.minHeight = keepPlace && !panel.hidden ? `${box.offsetHeight}px` : '';
    clear();
    if (keepPlace) return;
    panel.hidden = true;
    barLink.hidden = true;
  }

  // Files dropped on the panel go onto the disk whose part they land on,
  // or the first that takes them; not opened as an image.
  function start() {
    panel.addEventListener('dragover', (event) => {
      if (!writable || !box.querySelector('.disk-tools')) return;
      event.preventDefault();
      event.stopPropagation();
      panel.classList.add('dropping');
    });
    panel.addEventListener('dragleave', (event) => {
      if (!panel.contains(event.relatedTarget)) panel.classList.remove('dropping');
    });
    panel.addEventListener('drop', (event) => {
      panel.classList.remove('dropping');
      const target = event.target instanceof Element ? event.target.closest('.fs-disk') : null;
      const part = target && target.querySelector('.disk-tools') ? target : box.querySelector('.fs-disk .disk-tools')?.closest('.fs-disk');
      if (!writable || !part) return;
      event.preventDefault();
      event.stopPropagation();
      document.body.classList.remove('dragging');
      const files = event.dataTransfer ? [...event.dataTransfer.files] : [];
      D88.write.add(Number(part.dataset.disk), files);
    });
  }

  return { start, show, hide };
})();
