// The writes of the Files panel, as d88fs writes: "New disk…" (d88fs
// format: a kind and a disk name), "Add files…" (d88fs put: from a picker or
// a drop onto the panel), "Remove" per file (d88fs rm), and "Save image",
// the image as the writes left it. The module makes each change to the
// image it holds (page_format, page_put, page_remove); the page then opens
// the changed image as it opens a file, so that every panel shows it, and
// the image saved is the file open on the page, byte for byte.
'use strict';

D88.write = (() => {
  const { plural } = D88;
  // fs_write.h's FsFormatKind, in its order: the kinds d88fs format makes.
  const KINDS = ['fat12-2hd', 'fat12-2hd-1440', 'fat12-2dd-720', 'fat12-2dd-640', 'fat12-2d', 'fat12-human68k',
    'n88-2d', 'n88-2dd', 'n88-2hd', 'nec-1d', 'hu-basic-2d', 'f-basic-2d', 'blank-2d', 'blank-2hd'];
  // The file systems (as d88fs ls names them) that d88fs put and rm write.
  const WRITABLE = new Set(['fat12', 'fat12-human68k', 'fat12-nobpb', 'n88-2d', 'n88-2dd', 'n88-2hd', 'nec-1d',
    'hu-basic-2d', 'f-basic-2d']);

  const newDisk = D88.$('new-disk');
  const form = D88.$('new-disk-form');
  const kindSelect = D88.$('new-disk-kind');
  const nameInput = D88.$('new-disk-name');
  const newStatus = D88.$('new-disk-status');
  const newFromPanel = D88.$('files-new');
  const saveLink = D88.$('save-image');
  const status = D88.$('files-write-status');

  let hooks = null; // {format(kind, name), open(file)}: page.js's
  let current = null; // {file, writes: {put, remove}}: the image open, and its writes
  let busy = false;
  let url = null;

  function say(state, text) {
    status.dataset.state = state;
    status.textContent = text;
  }

  // A file's time as d88fs put dates it: its modification time, to the
  // second, in local time; [year, month, day, hour, minute, second].
  function localDate(lastModified) {
    const when = new Date(Math.floor(lastModified / 1000) * 1000);
    return [when.getFullYear(), when.getMonth() + 1, when.getDate(), when.getHours(), when.getMinutes(),
      when.getSeconds()];
  }

  // Opens the image the module wrote as the page's file: named `name`,
  // modified now, as d88fs leaves IMAGE.
  function openWritten(bytes, name) {
    hooks.open(new File([bytes], name, { type: 'application/octet-stream', lastModified: Date.now() }));
  }

  // One write: `run()` resolves to the module's answer; `done` is said on
  // success, `what` names the refused one as d88fs does ("IMAGE: WHAT: why").
  async function write(run, done, what) {
    if (busy || !current || !current.writes) return;
    busy = true;
    const { file } = current;
    say('busy', 'Writing…');
    try {
      const out = await run();
      if (current === null || current.file !== file) return;
      if (out.result === D88.engine.RESULT.OK && out.bytes) {
        say('written', done);
        openWritten(out.bytes, file.name);
      } else {
        say('refused', `d88fs: ${D88.escapeText(file.name)}: ${what(out)}: ${out.message || `code ${out.result}`}`);
      }
    } catch (error) {
      say('refused', `Cannot write: ${error.message || error}`);
    } finally {
      busy = false;
    }
  }

  // Puts `files` (a FileList or array of File) onto disk `disk`, as one
  // d88fs put of them, under their own names.
  async function add(disk, files) {
    const list = [...files];
    if (list.length === 0 || !current || !current.writes) return;
    const { writes } = current;
    await write(async () => {
      const items = [];
      for (const f of list) {
        items.push({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()), date: localDate(f.lastModified) });
      }
      return writes.put(disk, items);
    }, `Put ${list.map((f) => D88.escapeText(f.name)).join(', ')} onto disk ${disk}.`,
    (out) => D88.escapeText(out.failed ?? list[0].name));
  }

  // Removes the file or empty folder at `path` from disk `disk`, as d88fs rm.
  async function remove(disk, path) {
    if (!current || !current.writes) return;
    const { writes } = current;
    await write(() => writes.remove(disk, path), `Removed ${D88.escapeText(path)} from disk ${disk}.`,
      () => D88.escapeText(path));
  }

  async function makeDisk(event) {
    event.preventDefault();
    if (busy || !hooks) return;
    const kind = kindSelect.value;
    const diskName = nameInput.value;
    busy = true;
    newStatus.dataset.state = 'busy';
    newStatus.textContent = `Making a ${kind} disk…`;
    try {
      const out = await hooks.format(KINDS.indexOf(kind), diskName);
      if (out.result === D88.engine.RESULT.OK && out.bytes) {
        newStatus.dataset.state = 'written';
        newStatus.textContent = `Made a ${kind} disk${diskName ? ` named ${D88.escapeText(diskName)}` : ''}.`;
        newDisk.open = false;
        openWritten(out.bytes, `${kind}.d88`);
        say('written', `A new ${kind} disk: add files to it, then save the image.`);
      } else {
        newStatus.dataset.state = 'refused';
        newStatus.textContent = `d88fs: ${kind}: ${out.message || `code ${out.result}`}`;
      }
    } catch (error) {
      newStatus.dataset.state = 'refused';
      newStatus.textContent = `Cannot make the disk: ${error.message || error}`;
    } finally {
      busy = false;
    }
  }

  function start(given) {
    hooks = given;
    kindSelect.replaceChildren(...KINDS.map((kind) => D88.element('option', { value: kind, text: kind })));
    form.addEventListener('submit', makeDisk);
    // The panel's "New disk…": the form at the top of the page.
    newFromPanel.addEventListener('click', () => {
      newDisk.open = true;
      newDisk.scrollIntoView({ block: 'center' });
      kindSelect.focus({ preventScroll: true });
    });
  }

  // The image `file` is open, written to by `writes` ({put(disk, files),
  // remove(disk, path)}; null: it cannot be); `made`: the page wrote it
  // (a new disk, or a write), so "Save image" saves it.
  function offer(file, writes, made) {
    if (url) URL.revokeObjectURL(url);
    url = null;
    current = { file, writes };
    if (!made) say('idle', '');
    saveLink.hidden = !made;
    if (made) {
      url = URL.createObjectURL(file);
      saveLink.href = url;
      saveLink.download = file.name;
      saveLink.textContent = `Save image (${D88.escapeText(file.name)}, ${plural(file.size, 'byte')})`;
    } else {
      saveLink.removeAttribute('href');
    }
  }

  function hide() {
    current = null;
    saveLink.hidden = true;
  }

  return { start, offer, hide, add, remove, writable: (fs) => WRITABLE.has(fs) };
})();
