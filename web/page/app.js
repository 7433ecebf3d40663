// The playground page: opens a picture, builds the form of the chosen
// command from the command table, has the worker run it and shows the result.
import { buildForm, commandLine } from './form.js';

// The module's memory may grow to 2 GB; a picture is held several times
// over while an effect runs (the original, its working copy, the result and
// the page's own pixels), so the page takes pictures up to this size.
const kMaxPixels = 40_000_000;
const kMaxFileBytes = 256 * 1024 * 1024;
const ORIGINAL = 1, RESULT = 2;

const $ = (id) => document.getElementById(id);
const state = {
  worker: null, table: [], command: null, form: null, stop: null, pending: new Map(), nextId: 1,
  original: null, /* {name, bytes, width, height} */ running: false, again: false, result: null,
  secondPictures: new Map(), nextSlot: 10, timer: 0, lastLine: '',
};
// For the page's tests and the curious: what the page did last.
window.qxPlayground = state;

function setBusy(busy) {
  state.running = busy;
  document.body.dataset.state = busy ? 'running' : 'idle';
  $('cancel').disabled = !busy;
  $('progress').hidden = !busy;
  if (busy) $('progress').value = 0;
}

function showMessage(text, kind = 'error') {
  const box = $('message');
  box.hidden = !text;
  box.textContent = text || '';
  box.className = kind === 'note' ? 'note' : '';
}

// ---- The worker ----------------------------------------------------------

function startWorker() {
  return new Promise((resolve, reject) => {
    const worker = new Worker('worker.js');
    state.worker = worker;
    // Stopping through shared memory needs a page isolated from other
    // origins (the playground's server asks for it); elsewhere a cancel
    // ends the worker and starts a fresh one.
    if (self.crossOriginIsolated && typeof SharedArrayBuffer === 'function') {
      state.stop = new Int32Array(new SharedArrayBuffer(4));
      worker.postMessage({ type: 'cancel-flag', buffer: state.stop.buffer });
    } else {
      state.stop = null;
    }
    worker.onmessage = (event) => {
      const msg = event.data;
      if (msg.type === 'ready') resolve(msg.table);
      else if (msg.type === 'progress') $('progress').value = msg.percent;
      else if (msg.type === 'failed') {
        showMessage(`The module stopped working: ${msg.message}. Reload the page.`);
        reject(new Error(msg.message));
      } else if (msg.type === 'answer') {
        const done = state.pending.get(msg.id);
        state.pending.delete(msg.id);
        if (done) done(msg);
      }
    };
    worker.onerror = (event) => {
      const text = `The module could not run in this browser: ${event.message || 'the worker failed to start'}`;
      showMessage(text);
      $('status').textContent = 'not running';
      for (const done of state.pending.values()) done({ code: -1, line: text, fault: true });
      state.pending.clear();
      reject(new Error(text));
    };
  });
}

function ask(message, transfer = []) {
  const id = state.nextId++;
  return new Promise((resolve) => {
    state.pending.set(id, resolve);
    state.worker.postMessage(Object.assign({ id }, message), transfer);
  });
}

// ---- Pictures --------------------------------------------------------------

// The size a PNG or JPEG file declares, read before it is decoded; null when
// the bytes are neither (the module then says why it cannot read them).
export function declaredSize(bytes) {
  const b = new Uint8Array(bytes);
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (b.length >= 24 && png.every((v, i) => b[i] === v)) {
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (b.length > 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) { ++i; continue; }
      const marker = b[i + 1];
      if (marker === 0xff) { ++i; continue; }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { i += 2; continue; }
      const length = (b[i + 2] << 8) | b[i + 3];
      const sof = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
      if (sof) return { height: (b[i + 5] << 8) | b[i + 6], width: (b[i + 7] << 8) | b[i + 8] };
      if (marker === 0xda || length < 2) break;
      i += 2 + length;
    }
  }
  return null;
}

function tooLarge(name, bytes) {
  if (bytes.byteLength > kMaxFileBytes)
    return `${name} is ${(bytes.byteLength / 1048576).toFixed(0)} MB: the playground reads files up to ` +
           `${kMaxFileBytes / 1048576} MB.`;
  const size = declaredSize(bytes);
  if (size && size.width * size.height > kMaxPixels)
    return `${name} is ${size.width} × ${size.height} pixels (${(size.width * size.height / 1e6).toFixed(1)} ` +
           `megapixels): the playground takes pictures up to ${kMaxPixels / 1e6} megapixels, because the ` +
           `browser gives its module at most 2 GB of memory.`;
  return null;
}

function memoryLine(answer) {
  // -1 is a shortage: past the limit the browser gives the module.
  return answer.code === -1 ? `${answer.line}: the browser gives the playground at most 2 GB of memory` : answer.line;
}

function paint(canvas, answer) {
  canvas.width = answer.width;
  canvas.height = answer.height;
  const image = new ImageData(answer.rgba, answer.width, answer.height);
  canvas.getContext('2d').putImageData(image, 0, 0);
}

async function openPicture(name, bytes) {
  const refusal = tooLarge(name, bytes);
  if (refusal) {
    showMessage(refusal);
    return;
  }
  setBusy(true);
  $('status').textContent = `reading ${name}…`;
  const answer = await ask({ type: 'load', slot: ORIGINAL, name, bytes: bytes.slice(0) });
  setBusy(false);
  if (answer.code !== 1) {
    showMessage(memoryLine(answer));
    $('status').textContent = state.original ? `kept ${state.original.name}` : 'no picture';
    return;
  }
  state.original = { name, bytes, width: answer.width, height: answer.height };
  paint($('original'), answer);
  $('overlay').width = answer.width;
  $('overlay').height = answer.height;
  $('original-caption').textContent = `${name} — ${answer.width} × ${answer.height}, ${answer.bitsPerPixel}-bit`;
  $('result').width = 0;
  $('result').height = 0;
  state.result = null;
  $('download').disabled = true;
  $('time').textContent = '';
  showMessage(answer.warning || '', 'note');
  $('status').textContent = 'ready';
  $('apply').disabled = !state.command;
  drawRegion();
  changed(true);
}

async function openFile(file) {
  if (!file) return;
  try {
    openPicture(file.name, await file.arrayBuffer());
  } catch (err) {
    showMessage(`Cannot read ${file.name}: ${err.message}`);
  }
}

async function loadSample() {
  try {
    const response = await fetch('coffee.png');
    if (!response.ok) throw new Error(`the server answered ${response.status}`);
    await openPicture('coffee.png', await response.arrayBuffer());
  } catch (err) {
    showMessage(`Cannot fetch the sample picture: ${err.message}`);
  }
}

async function loadSecondPicture(param, file) {
  const slot = state.secondPictures.get(param) || state.nextSlot++;
  state.secondPictures.set(param, slot);
  const bytes = await file.arrayBuffer();
  const refusal = tooLarge(file.name, bytes);
  if (refusal) {
    showMessage(refusal);
    return null;
  }
  const answer = await ask({ type: 'load', slot, name: file.name, bytes });
  if (answer.code !== 1) {
    showMessage(memoryLine(answer));
    return null;
  }
  return file.name;
}

// ---- The region ----------------------------------------------------------

function regionShape() {
  const text = $('region').value.trim();
  const m = /^(rect|ellipse):(-?\d+),(-?\d+),(\d+),(\d+)$/.exec(text);
  return m ? { kind: m[1], x: +m[2], y: +m[3], w: +m[4], h: +m[5] } : null;
}

function drawRegion() {
  const overlay = $('overlay');
  const g = overlay.getContext('2d');
  g.clearRect(0, 0, overlay.width, overlay.height);
  const s = regionShape();
  if (!s) return;
  g.lineWidth = Math.max(1, overlay.width / 400);
  g.setLineDash([6 * g.lineWidth, 4 * g.lineWidth]);
  g.strokeStyle = '#ffeb3b';
  g.beginPath();
  if (s.kind === 'rect') g.rect(s.x + 0.5, s.y + 0.5, s.w, s.h);
  else g.ellipse(s.x + s.w / 2, s.y + s.h / 2, s.w / 2, s.h / 2, 0, 0, 2 * Math.PI);
  g.stroke();
}

function pictureAt(event) {
  const overlay = $('overlay');
  const r = overlay.getBoundingClientRect();
  const x = Math.round(((event.clientX - r.left) / r.width) * overlay.width);
  const y = Math.round(((event.clientY - r.top) / r.height) * overlay.height);
  return { x: Math.max(0, Math.min(overlay.width, x)), y: Math.max(0, Math.min(overlay.height, y)) };
}

function setupRegionDrawing() {
  const overlay = $('overlay');
  let start = null;
  const update = (event) => {
    const p = pictureAt(event);
    const kind = $('region-shape').value || 'rect';
    $('region-shape').value = kind;
    const x = Math.min(start.x, p.x), y = Math.min(start.y, p.y);
    $('region').value = `${kind}:${x},${y},${Math.abs(p.x - start.x)},${Math.abs(p.y - start.y)}`;
    drawRegion();
  };
  overlay.addEventListener('pointerdown', (event) => {
    if (!state.original) return;
    start = pictureAt(event);
    overlay.setPointerCapture(event.pointerId);
  });
  overlay.addEventListener('pointermove', (event) => { if (start) update(event); });
  overlay.addEventListener('pointerup', (event) => {
    if (!start) return;
    update(event);
    start = null;
    const s = regionShape();
    if (s && (s.w === 0 || s.h === 0)) $('region').value = '';
    drawRegion();
    changed();
  });
  $('region-shape').addEventListener('change', () => {
    const kind = $('region-shape').value;
    const s = regionShape();
    $('region').value = kind && s ? `${kind}:${s.x},${s.y},${s.w},${s.h}` : '';
    drawRegion();
    changed();
  });
  $('region').addEventListener('input', () => {
    const s = regionShape();
    if (s) $('region-shape').value = s.kind;
    drawRegion();
    changed();
  });
}

function regions() {
  const text = $('region').value.trim();
  return text ? [['', text]] : [];
}

// ---- Commands --------------------------------------------------------------

function outputName() {
  const base = state.original ? state.original.name.replace(/\.[^.]*$/, '') : 'picture';
  return `${base}-${state.command.name}.${$('download-format').value}`;
}

function showCommandLine() {
  if (!state.command) return;
  const options = state.form.read().map(([name, text, flag]) => [name, text, flag]);
  state.lastLine = commandLine(state.command, options, regions(), state.original ? state.original.name : 'INPUT.png',
                               outputName());
  $('command-line').textContent = state.lastLine;
}

function chooseCommand(name) {
  state.command = state.table.find((c) => c.name === name);
  $('summary').textContent = state.command.summary;
  state.form = buildForm($('form'), state.command, () => changed(), { loadSecondPicture });
  $('region-box').hidden = state.command.input !== 'picture';
  $('apply').disabled = !state.original && state.command.input === 'picture';
  changed(true);
}

function changed(now = false) {
  showCommandLine();
  if (!$('live').checked || !state.command) return;
  if (state.command.input === 'picture' && !state.original) return;
  clearTimeout(state.timer);
  state.timer = setTimeout(apply, now ? 0 : 250);
}

async function apply() {
  if (!state.command) return;
  if (state.running) {
    state.again = true;
    return;
  }
  const command = state.command;
  if (command.input === 'picture' && !state.original) {
    showMessage('Open a picture first (or use the sample).');
    return;
  }
  const pictures = {};
  const options = [];
  for (const [name, text, , picture] of state.form.read()) {
    options.push([name, text]);
    if (picture) pictures[name] = state.secondPictures.get(name);
  }
  const request = { options, regions: regions(), pictures };
  const line = state.lastLine;
  setBusy(true);
  $('status').textContent = `running ${command.name}…`;
  const answer = await ask({ type: 'run', command: command.name, from: ORIGINAL, to: RESULT, request,
                            maxPixels: kMaxPixels });
  setBusy(false);
  state.lastAnswer = answer;
  if (answer.cancelled) {
    showMessage(`${command.name} was cancelled; the picture is unchanged.`, 'note');
    $('status').textContent = 'cancelled';
  } else if (answer.code !== 1 && answer.code !== 0) {
    showMessage(memoryLine(answer));
    $('status').textContent = 'refused';
  } else {
    const notes = [...(answer.warnings || [])];
    if (answer.code === 0) notes.push(answer.line || `qxfx: ${command.name}: nothing to do (0)`);
    showMessage(notes.join('\n'), 'note');
    if (answer.tooLargeToShow) {
      notes.push(`The result is ${answer.width} × ${answer.height} pixels ` +
                 `(${(answer.width * answer.height / 1e6).toFixed(1)} megapixels): too large to show here, ` +
                 `where pictures up to ${kMaxPixels / 1e6} megapixels are shown; download it instead.`);
      showMessage(notes.join('\n'), 'note');
      $('result').width = 0;
      $('result').height = 0;
    }
    if (answer.rgba) paint($('result'), answer);
    if (answer.rgba || answer.tooLargeToShow) {
      state.result = { line, command: command.name };
      $('download').disabled = false;
    }
    $('json').hidden = answer.json === undefined;
    if (answer.json !== undefined) $('json').textContent = JSON.stringify(answer.json, null, 2);
    $('time').textContent = `${command.name}: ${answer.milliseconds.toFixed(answer.milliseconds < 10 ? 1 : 0)} ms`;
    $('status').textContent = 'done';
  }
  document.body.dataset.done = String(state.nextId);
  if (state.again) {
    state.again = false;
    apply();
  }
}

async function cancel() {
  if (!state.running) return;
  if (state.stop) {
    Atomics.store(state.stop, 0, 1);
    return;
  }
  // No shared memory: end the worker and start again with the same picture.
  state.worker.terminate();
  for (const done of state.pending.values()) done({ code: 0, cancelled: true });
  state.pending.clear();
  await startWorker();
  if (state.original) await ask({ type: 'load', slot: ORIGINAL, name: state.original.name, bytes: state.original.bytes.slice(0) });
}

async function download() {
  if (!state.result) return;
  const name = outputName();
  const answer = await ask({ type: 'save', slot: RESULT, name });
  if (answer.code !== 1) {
    showMessage(memoryLine(answer));
    return;
  }
  const type = name.endsWith('.png') ? 'image/png' : 'image/jpeg';
  const url = URL.createObjectURL(new Blob([answer.bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function fillCommands(table) {
  const select = $('command');
  select.replaceChildren();
  const families = new Map();
  for (const c of table) {
    if (!families.has(c.family)) families.set(c.family, []);
    families.get(c.family).push(c);
  }
  for (const [family, list] of families) {
    const group = document.createElement('optgroup');
    group.label = family;
    for (const c of list) {
      const option = document.createElement('option');
      option.value = c.name;
      option.textContent = c.name;
      group.append(option);
    }
    select.append(group);
  }
  select.disabled = false;
  const first = table.find((c) => c.name === 'emboss') || table[0];
  select.value = first.name;
  chooseCommand(first.name);
}

function setupPage() {
  $('file').addEventListener('change', () => openFile($('file').files[0]));
  $('sample').addEventListener('click', loadSample);
  $('command').addEventListener('change', () => chooseCommand($('command').value));
  $('apply').addEventListener('click', apply);
  $('cancel').addEventListener('click', cancel);
  $('download').addEventListener('click', download);
  $('download-format').addEventListener('change', showCommandLine);
  $('live').addEventListener('change', () => changed(true));
  $('copy').addEventListener('click', () => navigator.clipboard && navigator.clipboard.writeText(state.lastLine));
  for (const radio of document.querySelectorAll('input[name=layout]'))
    radio.addEventListener('change', () => { $('stage').className = radio.value; });
  $('split').addEventListener('input', () => {
    $('result-box').style.clipPath = $('stage').className === 'slider' ? `inset(0 0 0 ${$('split').value}%)` : '';
  });
  for (const radio of document.querySelectorAll('input[name=layout]'))
    radio.addEventListener('change', () => $('split').dispatchEvent(new Event('input')));
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    openFile(event.dataTransfer.files[0]);
  });
  setupRegionDrawing();
}

async function main() {
  setupPage();
  setBusy(false);
  try {
    state.table = (await startWorker()).filter((c) => c.output === 'picture' || c.output === 'json');
  } catch {
    return;
  }
  $('status').textContent = 'ready';
  fillCommands(state.table);
  document.body.dataset.ready = 'true';
  await loadSample();
}

main();
