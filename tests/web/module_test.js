// The WebAssembly module against the native command-line tool: a table of
// commands run by both on the same small pictures must give the same pixels,
// the same measurements and, when refused, the same one-line message and
// the same kind of failure.
//   QX_CLI=build/bin/qxfx QX_MODULE=build-wasm/web/site/qxfx.js \
//     node --no-experimental-fetch --test tests/web/module_test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { encodePng } = require('./png.js');

const root = path.resolve(__dirname, '../..');
const cli = path.resolve(process.env.QX_CLI || path.join(root, 'build/bin/qxfx'));
const modulePath = path.resolve(process.env.QX_MODULE || path.join(root, 'build-wasm/web/site/qxfx.js'));

// A pattern with smooth parts, edges and noise, so that every effect has
// something to change. LCG noise: the same on every run.
function pattern(width, height, channels, bits) {
  const top = bits === 16 ? 65535 : 255;
  let seed = 12345;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) / 65536;
  const out = [];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const inside = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 3) ** 2;
      for (let c = 0; c < channels; ++c) {
        const ramp = ((x + c * 7) / width) * 0.6 + (y / height) * 0.3 + noise() * 0.1;
        out.push(Math.round(Math.min(1, inside ? 1 - ramp : ramp) * top));
      }
    }
  }
  return out;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qxfx-module-'));
const fixtures = {
  'colour.png': encodePng(48, 40, 3, 8, pattern(48, 40, 3, 8)),
  'gray.png': encodePng(48, 40, 1, 8, pattern(48, 40, 1, 8)),
  'gray16.png': encodePng(40, 32, 1, 16, pattern(40, 32, 1, 16)),
  'other.png': encodePng(48, 40, 3, 8, pattern(48, 40, 3, 8).reverse()),
  'mask.png': encodePng(48, 40, 1, 8, pattern(48, 40, 1, 8).map((v, i) => ((i % 48) * 255) / 47 | 0)),
  'broken.png': Buffer.from('\x89PNG\r\n\x1a\nthis is not a picture'),
};
for (const [name, bytes] of Object.entries(fixtures)) fs.writeFileSync(path.join(work, name), bytes);

// [input, command, arguments...]: run as `qxfx command arguments input out.png`.
const cases = [
  ['colour.png', 'emboss', '--depth', '600', '--direction', '3'],
  ['gray.png', 'emboss'],
  ['gray16.png', 'emboss', '--depth', '900'],
  ['colour.png', 'emboss', '--region', 'ellipse:5,4,30,24'],
  ['colour.png', 'sharpen', '--sharpness', '700', '--region', 'rect:2,2,20,30', '--region-op', 'subtract',
   '--region', 'ellipse:8,8,10,10'],
  ['colour.png', 'spatial-filter', '--kernel', '1,2,1;2,4,2;1,2,1'],
  ['gray16.png', 'spatial-filter', '--filter', '22'],
  ['colour.png', 'user-filter', '--kernel', '0,-1,0;-1,5,-1;0,-1,0', '--bias', '3'],
  ['colour.png', 'unsharp-mask', '--amount', '150', '--radius', '3'],
  ['colour.png', 'high-pass', '--radius', '4', '--opacity', '80'],
  ['gray.png', 'mask-convolution', '--angle', '45', '--depth', '120'],
  ['colour.png', 'gaussian', '--radius', '3'],
  ['gray16.png', 'average', '--size', '5'],
  ['colour.png', 'add-noise', '--range', '30', '--seed', '7'],
  ['colour.png', 'edge-detector', '--threshold', '40'],
  ['colour.png', 'edge-direction', '--dimension', '3'],
  ['gray.png', 'edge-statistical'],
  ['colour.png', 'smooth-edges', '--amount', '80'],
  ['colour.png', 'anti-alias', '--threshold', '20'],
  ['colour.png', 'deinterlace'],
  ['colour.png', 'oilify', '--dimension', '4'],
  ['colour.png', 'mosaic', '--tile-size', '6', '--region', 'rect:10,10,20,20'],
  ['colour.png', 'motion-blur', '--length', '9', '--angle', '30'],
  ['colour.png', 'offset', '--horizontal-shift', '7', '--vertical-shift', '-5'],
  ['colour.png', 'cubism', '--seed', '3', '--space', '6', '--length', '8'],
  ['colour.png', 'color-halftone', '--max-dot-radius', '5'],
  ['colour.png', 'contour'],
  ['colour.png', 'add-border', '--left', '6', '--top', '4', '--right', '3', '--bottom', '5'],
  ['colour.png', 'add-border', '--style', '2', '--gradient-style', '1'],
  ['colour.png', 'faded-mask', '--fade-length', '8', '--margin', '4'],
  ['gray.png', 'skeleton'],
  ['gray.png', 'holes-removal'],
  ['colour.png', 'edge-effect', '--level', '70'],
  ['colour.png', 'combine', '--source', 'other.png', '--x', '5', '--y', '3'],
  ['colour.png', 'alpha-blend', '--src', 'other.png', '--opacity', '40'],
  ['colour.png', 'feather-blend', '--src', 'other.png', '--mask', 'mask.png'],
  ['colour.png', 'region-mask', '--region', 'ellipse:4,4,30,20'],
  // Measurements.
  ['colour.png', 'stats'],
  ['gray16.png', 'stats', '--start', '100'],
  ['gray.png', 'object-info', '--threshold', '100'],
  ['colour.png', 'region-perimeter', '--region', 'rect:3,3,10,12', '--region', 'ellipse:10,10,15,9'],
  [null, 'lookup-table', '--points', '0,0;128,200;255,255'],
  [null, 'curve-points', '--points', '0,10;100,90;255,255'],
  // Refusals.
  ['colour.png', 'emboss', '--depth', '1001'],
  ['colour.png', 'emboss', '--depth', 'deep'],
  ['colour.png', 'spatial-filter'],
  ['colour.png', 'spatial-filter', '--kernel', '1,2;3'],
  ['colour.png', 'spatial-filter', '--filter', '3', '--bias', '2'],
  ['colour.png', 'unsharp-mask', '--color-type', 'no-such-kind'],
  ['colour.png', 'emboss', '--region', 'rect:1,1,0,5'],
  ['colour.png', 'combine', '--source', 'broken.png'],
  ['colour.png', 'combine', '--source', 'missing.png'],
  ['broken.png', 'emboss'],
];

let qx;
test.before(async () => {
  assert.ok(fs.existsSync(cli), `no native tool at ${cli} (QX_CLI)`);
  const create = require(modulePath);
  qx = await create({ print() {}, printErr() {} });
  qx.FS.mkdir('/work');
  for (const [name, bytes] of Object.entries(fixtures)) qx.FS.writeFile(`/work/${name}`, bytes);
  qx.FS.chdir('/work');
});

function table() {
  return JSON.parse(qx.table());
}

// The arguments as the page sends them.
function request(command, args) {
  const declared = new Map(command.params.map((p) => [p.name, p]));
  const options = [], regions = [];
  let op = '';
  for (let i = 0; i < args.length; ++i) {
    const name = args[i].replace(/^--/, '');
    if (name === 'region') {
      regions.push([op, args[++i]]);
      op = '';
    } else if (name === 'region-op') {
      op = args[++i];
    } else {
      const p = declared.get(name);
      options.push([name, p && p.type === 'flag' ? '' : args[++i]]);
    }
  }
  return { options, regions };
}

let slot = 0;
function loadFile(name) {
  const s = ++slot;
  const answer = JSON.parse(qx.load(s, name, name));
  assert.strictEqual(answer.code, 1, `the module cannot read ${name}: ${answer.line}`);
  return { slot: s, answer };
}

const commands = new Map();
for (const c of cases) {
  const [input, name, ...args] = c;
  test(`${name} ${args.join(' ')} on ${input}`, () => {
    if (commands.size === 0) for (const command of table()) commands.set(command.name, command);
    const command = commands.get(name);
    assert.ok(command, `${name} is not in the module's table`);
    const out = `out-${slot + 1}.png`;
    const argv = [name, ...args, '--quiet'];
    if (input) argv.push(input);
    if (command.output === 'picture') argv.push(out);
    const native = spawnSync(cli, argv, { cwd: work, encoding: 'utf8' });
    assert.strictEqual(native.error, undefined);

    let from = 0;
    if (input) {
      from = ++slot;
      const loaded = JSON.parse(qx.load(from, input, input));
      if (loaded.code !== 1) {
        assert.strictEqual(native.status, 1, native.stderr);
        assert.strictEqual(loaded.line, native.stderr.trim());
        return;
      }
    }
    const to = ++slot;
    const answer = JSON.parse(qx.run(name, from, to, JSON.stringify(request(command, args))));
    const status = answer.code === 1 || answer.code === 0 ? 0 : answer.usage ? 2 : 1;
    assert.strictEqual(status, native.status, `native: ${native.stderr}\nmodule: ${answer.line}`);
    const lines = native.stderr.split('\n').filter((l) => l !== '');
    const shown = [...answer.warnings, ...(answer.line ? [answer.line] : [])];
    assert.deepStrictEqual(shown, lines);
    if (status !== 0) return;

    if (command.output === 'json') {
      assert.deepStrictEqual(answer.json, JSON.parse(native.stdout));
      return;
    }
    // Both results as files, read back by the same reader: the native
    // tool's file and the module's own, written by its encoder.
    qx.FS.writeFile(`/work/native-${out}`, fs.readFileSync(path.join(work, out)));
    const saved = JSON.parse(qx.save(to, `/work/module-${out}`, 90));
    assert.strictEqual(saved.code, 1, saved.line);
    const a = loadFile(`native-${out}`), b = loadFile(`module-${out}`);
    assert.deepStrictEqual(b.answer, a.answer);
    const pa = qx.samples(a.slot), pb = qx.samples(b.slot);
    assert.ok(pa.length > 0 && pa.length === pb.length);
    const differing = pa.findIndex((v, i) => v !== pb[i]);
    assert.strictEqual(differing, -1, `the pictures differ first at byte ${differing}`);
    for (const s of [from, to, a.slot, b.slot]) qx.release(s);
  });
}

// The page hands a second picture over as one already read into the module,
// not as a path: the same result either way.
test('a second picture in memory gives what its path gives', () => {
  const base = loadFile('colour.png'), other = loadFile('other.png');
  const byPath = ++slot, inMemory = ++slot;
  const options = [['source', 'other.png'], ['operation', 'add']];
  const a = JSON.parse(qx.run('combine', base.slot, byPath, JSON.stringify({ options })));
  const b = JSON.parse(qx.run('combine', base.slot, inMemory,
                              JSON.stringify({ options, pictures: { source: other.slot } })));
  assert.strictEqual(a.code, 1, a.line);
  assert.strictEqual(b.code, 1, b.line);
  assert.deepStrictEqual(qx.samples(inMemory), qx.samples(byPath));
  assert.notDeepStrictEqual(qx.samples(byPath), qx.samples(base.slot));
  for (const s of [base.slot, other.slot, byPath, inMemory]) qx.release(s);
});

// JPEG through the module's own encoder and decoder: the size and kind come
// back and the samples stay close (quality 95 on a smooth pattern).
test('a JPEG written by the module reads back close to the picture', () => {
  const picture = loadFile('colour.png');
  const saved = JSON.parse(qx.save(picture.slot, 'round-trip.jpg', 95));
  assert.strictEqual(saved.code, 1, saved.line);
  const back = loadFile('round-trip.jpg');
  assert.deepStrictEqual(back.answer, picture.answer);
  const a = qx.samples(picture.slot), b = qx.samples(back.slot);
  let total = 0;
  for (let i = 0; i < a.length; ++i) total += Math.abs(a[i] - b[i]);
  assert.ok(total / a.length < 6, `mean difference ${total / a.length}`);
  qx.release(picture.slot);
  qx.release(back.slot);
});

// Nothing stays allocated once the pictures are released.
test('the module holds nothing after the runs', () => {
  for (let s = 0; s <= slot; ++s) qx.release(s);
  assert.deepStrictEqual(JSON.parse(qx.outstanding()), { blocks: 0, bitmaps: 0, engines: 0, handles: 0, globals: 0 });
});

test.after(() => fs.rmSync(work, { recursive: true, force: true }));
