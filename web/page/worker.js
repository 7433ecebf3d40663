// Runs the qxfx module off the page's thread, so the page never freezes.
// Messages in: {type: 'cancel-flag', buffer}, {type: 'load', id, slot, name, bytes},
// {type: 'run', id, command, from, to, request}, {type: 'save', id, slot, name, quality},
// {type: 'release', slot}, {type: 'outstanding', id}.
// Messages out: {type: 'ready', table}, {type: 'progress', percent}, {type: 'failed', message}
// and, for each request with an id, {type: 'answer', id, ...} with the module's
// answer (code, line on failure) and the pixels of a picture (rgba).
'use strict';
importScripts('qxfx.js');

let qx = null;
// Shared with the page: a 1 in it asks the running effect to stop.
let stopFlag = null;
let stopped = false;
let lastPercent = -1;

function progress(percent) {
  if (percent !== lastPercent) {
    lastPercent = percent;
    postMessage({ type: 'progress', percent });
  }
  if (stopFlag && Atomics.load(stopFlag, 0) !== 0) {
    stopped = true;
    return 0;
  }
  return 1;
}

function answer(id, body, transfer = []) {
  postMessage(Object.assign({ type: 'answer', id }, body), transfer);
}

function withPixels(body, slot) {
  const pixels = qx.rgba(slot);
  if (pixels) body.rgba = pixels;
  return body;
}

const handlers = {
  'cancel-flag'(msg) {
    stopFlag = new Int32Array(msg.buffer);
  },
  load(msg) {
    const path = `/in-${msg.slot}`;
    qx.FS.writeFile(path, new Uint8Array(msg.bytes));
    let body;
    try {
      body = JSON.parse(qx.load(msg.slot, path, msg.name));
    } finally {
      qx.FS.unlink(path);
    }
    if (body.code === 1) withPixels(body, msg.slot);
    answer(msg.id, body, body.rgba ? [body.rgba.buffer] : []);
  },
  run(msg) {
    if (stopFlag) Atomics.store(stopFlag, 0, 0);
    stopped = false;
    lastPercent = -1;
    const body = JSON.parse(qx.run(msg.command, msg.from, msg.to, JSON.stringify(msg.request)));
    // The effect returns what the progress callback answered: 0 after a stop.
    if (stopped) body.cancelled = true;
    else if (body.code === 1 && body.width) {
      // A canvas, and the page's memory, hold pictures up to the page's limit.
      if (body.width * body.height <= msg.maxPixels) withPixels(body, msg.to);
      if (!body.rgba) body.tooLargeToShow = true;
    }
    answer(msg.id, body, body.rgba ? [body.rgba.buffer] : []);
  },
  save(msg) {
    // The codecs pick the format from the name's extension.
    const path = `/out-${msg.name}`;
    const body = JSON.parse(qx.save(msg.slot, path, msg.quality || 90));
    if (body.code === 1) {
      body.bytes = qx.FS.readFile(path);
      qx.FS.unlink(path);
    }
    answer(msg.id, body, body.bytes ? [body.bytes.buffer] : []);
  },
  release(msg) {
    qx.release(msg.slot);
  },
  outstanding(msg) {
    answer(msg.id, JSON.parse(qx.outstanding()));
  },
};

const queue = [];
onmessage = (event) => {
  if (!qx) {
    queue.push(event.data);
    return;
  }
  handle(event.data);
};

function handle(msg) {
  try {
    handlers[msg.type](msg);
  } catch (err) {
    // A failure of the module itself (it ran out of memory past its limit,
    // or hit a fault): the page shows it instead of waiting for ever.
    const message = String(err && err.message ? err.message : err);
    if (msg.id !== undefined) answer(msg.id, { code: -1, line: `the module failed: ${message}`, fault: true });
    else postMessage({ type: 'failed', message });
  }
}

createQxfx({ print() {}, printErr() {} }).then(
  (module) => {
    qx = module;
    qx.qxProgress = progress;
    postMessage({ type: 'ready', table: JSON.parse(qx.table()) });
    for (const msg of queue.splice(0)) handle(msg);
  },
  (err) => postMessage({ type: 'failed', message: `the module did not start: ${err}` }));
