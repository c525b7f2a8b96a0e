// "Save as…": the disk shown on the map in another image format (raw, FDI,
// DIM, IMD, HFE), the bytes d88conv writes of it, made by the module
// (page_convert) when a format is chosen. What the format cannot hold is
// listed first, in d88conv's words; where a loss blocks, nothing is saved
// unless the user saves anyway, as d88conv --lossy writes.
'use strict';

D88.convert = (() => {
  const { element, plural } = D88;
  const box = D88.$('save-as');
  const diskText = D88.$('convert-disk');
  const buttons = [...document.querySelectorAll('#convert-formats button')];
  const status = D88.$('convert-status');
  const list = D88.$('convert-losses');
  const link = D88.$('save-converted');
  const anyway = D88.$('save-lossy');

  // page_api.cpp's DiskFormat, and the extension of each saved file.
  const FORMATS = {
    raw: { code: 1, extension: 'img' },
    fdi: { code: 2, extension: 'fdi' },
    dim: { code: 3, extension: 'dim' },
    imd: { code: 4, extension: 'imd' },
    hfe: { code: 5, extension: 'hfe' },
  };

  let imageName = '';
  let convert = null; // (disk, format, lossy) => Promise of {result, bytes, losses, message}; null: none
  let generation = 0; // of the choice shown: a late answer for another is dropped
  let chosen = null; // {disk, format}
  let url = null;

  // NAME with the format's extension in place of its own: game.d88 -> game.hfe.
  function savedName(format) {
    const dot = imageName.lastIndexOf('.');
    return `${dot > 0 ? imageName.slice(0, dot) : imageName}.${FORMATS[format].extension}`;
  }

  function clear(state = 'idle') {
    generation += 1;
    if (url) URL.revokeObjectURL(url);
    url = null;
    chosen = null;
    box.dataset.state = state;
    status.textContent = '';
    list.replaceChildren();
    link.hidden = true;
    link.removeAttribute('href');
    anyway.hidden = true;
    for (const button of buttons) button.setAttribute('aria-pressed', 'false');
  }

  function showLosses(lines) {
    list.replaceChildren(...lines.map((line) => {
      const kind = line.startsWith('note: ') ? 'note' : line.startsWith('...') ? 'more' : 'loss';
      return element('li', { dataset: { kind }, text: line });
    }));
  }

  // Offers the bytes `bytes` under the format's name; clicks the link when
  // `now` (the user asked to save already).
  function offerBytes(format, bytes, now) {
    url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const filename = savedName(format);
    link.href = url;
    link.download = filename;
    link.textContent = `Save ${D88.escapeText(filename)} (${plural(bytes.length, 'byte')})`;
    link.hidden = false;
    if (now) link.click();
  }

  async function run(format, lossy) {
    const asked = ++generation;
    const disk = D88.view.disk;
    chosen = { disk, format };
    box.dataset.state = 'busy';
    status.textContent = `Making disk ${disk} as ${format.toUpperCase()}…`;
    let out;
    try {
      out = await convert(disk, FORMATS[format].code, lossy);
    } catch (error) {
      if (asked !== generation) return;
      box.dataset.state = 'failed';
      status.textContent = `Cannot convert: ${error.message || error}`;
      return;
    }
    if (asked !== generation) return;
    const { RESULT } = D88.engine;
    showLosses(out.losses);
    const blocking = out.losses.filter((line) => !line.startsWith('note: ')).length;
    if (out.result === RESULT.OK && out.bytes) {
      box.dataset.state = 'written';
      status.textContent = lossy
        ? `Written as d88conv --lossy writes it, losing what is listed.`
        : blocking === 0 && out.losses.length > 0
          ? `Nothing a read finds is lost; ${plural(out.losses.length, 'note')}:`
          : 'Nothing a read finds is lost.';
      offerBytes(format, out.bytes, lossy);
    } else if (out.result === RESULT.REFUSED) {
      box.dataset.state = blocking > 0 ? 'refused' : 'failed';
      // d88conv's own words, as it says them of its OUTPUT.
      status.textContent = `d88conv: ${out.message}`;
      anyway.hidden = blocking === 0;
    } else {
      box.dataset.state = 'failed';
      status.textContent = `Cannot convert (code ${out.result}).`;
    }
  }

  function start() {
    for (const button of buttons) {
      button.addEventListener('click', () => {
        if (!convert) return;
        clear('busy');
        button.setAttribute('aria-pressed', 'true');
        run(button.dataset.format, false);
      });
    }
    anyway.addEventListener('click', () => {
      if (!convert || !chosen || box.dataset.state !== 'refused') return;
      anyway.hidden = true;
      run(chosen.format, true);
    });
  }

  // The menu for image `name`, whose disks `make` converts; none when
  // `make` is null (d88conv reads no D88 image of it).
  function offer(name, make) {
    imageName = name;
    convert = make;
    clear();
    box.hidden = make === null;
    diskText.textContent = String(Math.max(D88.view.disk, 0));
  }

  // Another disk shown on the map: what was made was of the last.
  function diskChanged(disk) {
    if (!convert) return;
    clear();
    diskText.textContent = String(Math.max(disk, 0));
  }

  function hide() {
    offer('', null);
    box.open = false;
  }

  return { start, offer, diskChanged, hide };
})();
