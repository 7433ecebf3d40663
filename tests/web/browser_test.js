// The playground in a real browser (the distribution's Chromium, headless):
// three effects of different families set through the generated form, the
// shown pixels compared with the native tool's output; a long effect
// cancelled; an out-of-range value, a broken file and a picture too large
// refused with the tool's own line. A screenshot of each state goes into
// the output folder.
//   QX_CLI=build/bin/qxfx QX_SITE=build-wasm/web/site QX_WEB_OUTPUT=out/web \
//     node --no-experimental-fetch --test tests/web/browser_test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const puppeteer = require('puppeteer-core');
const { serve } = require('../../web/serve.js');
const { encodePng } = require('./png.js');

const root = path.resolve(__dirname, '../..');
const cli = path.resolve(process.env.QX_CLI || path.join(root, 'build/bin/qxfx'));
const site = path.resolve(process.env.QX_SITE || path.join(root, 'build-wasm/web/site'));
const output = path.resolve(process.env.QX_WEB_OUTPUT || path.join(root, 'build-wasm/web-test-output'));
const chromium = process.env.QX_CHROMIUM || '/usr/bin/chromium';
const sample = path.join(site, 'coffee.png');

fs.mkdirSync(output, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qxfx-browser-'));

let server, browser, page, qx;

// The native tool's result, as R,G,B,A bytes read by the module under Node.
function nativeResult(args) {
  const out = path.join(work, `native-${Date.now()}-${Math.random().toString(36).slice(2)}.png`);
  const r = spawnSync(cli, [...args, '--quiet', sample, out], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  qx.FS.writeFile('/native.png', fs.readFileSync(out));
  const answer = JSON.parse(qx.load(1, '/native.png', 'native.png'));
  assert.strictEqual(answer.code, 1, answer.line);
  return { width: answer.width, height: answer.height, rgba: Buffer.from(qx.rgba(1)) };
}

function nativeRefusal(args) {
  const r = spawnSync(cli, [...args, '--quiet', path.basename(sample), 'out.png'], {
    encoding: 'utf8', cwd: path.dirname(sample) });
  assert.notStrictEqual(r.status, 0);
  return r.stderr.trim();
}

async function shot(name) {
  await page.screenshot({ path: path.join(output, `${name}.png`), fullPage: true });
}

// Waits until a run asked for after `since` has ended.
async function settled(since) {
  await page.waitForFunction((n) => Number(document.body.dataset.done || 0) > n && document.body.dataset.state === 'idle',
                             { timeout: 60000 }, since);
}

async function doneCount() {
  return page.evaluate(() => Number(document.body.dataset.done || 0));
}

async function shownResult() {
  return page.evaluate(() => {
    const c = document.getElementById('result');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { width: c.width, height: c.height, rgba: Array.from(d.data) };
  });
}

function assertSamePixels(shown, expected) {
  assert.strictEqual(shown.width, expected.width);
  assert.strictEqual(shown.height, expected.height);
  const differing = shown.rgba.findIndex((v, i) => v !== expected.rgba[i]);
  assert.strictEqual(differing, -1, `the shown result differs first at byte ${differing}`);
}

// Live runs are off after the first one: the form is filled, then applied.
async function choose(command) {
  await page.select('#command', command);
  await page.waitForFunction((c) => window.qxPlayground.command.name === c, {}, command);
}

// Sets a text box as a user does: select what is there, type the new value.
async function typeInto(selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

async function apply() {
  const before = await doneCount();
  await page.click('#apply');
  await settled(before);
}

async function message() {
  return page.$eval('#message', (e) => (e.hidden ? '' : e.textContent));
}

async function commandLine() {
  return page.$eval('#command-line', (e) => e.textContent);
}

test.before(async () => {
  assert.ok(fs.existsSync(cli), `no native tool at ${cli} (QX_CLI)`);
  assert.ok(fs.existsSync(path.join(site, 'qxfx.wasm')), `no playground at ${site} (QX_SITE)`);
  qx = await require(path.join(site, 'qxfx.js'))({ print() {}, printErr() {} });
  server = await serve(site, 0);
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-gpu', '--window-size=1400,1000'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.problems = problems;
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true' && window.qxPlayground.original,
                             { timeout: 60000 });
  // The sample is shown and the first command ran on it; later runs only on Apply.
  await settled(0);
  await page.click('#live');
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the page stops through shared memory, so no run needs the worker ended', async () => {
  assert.strictEqual(await page.evaluate(() => self.crossOriginIsolated), true);
});

test('convolution: a kernel typed into the grid', async () => {
  await choose('spatial-filter');
  await page.click('#opt-kernel-use');
  const cells = [[1, 2, 1], [0, 0, 0], [-1, -2, -1]];
  for (let i = 0; i < 3; ++i)
    for (let j = 0; j < 3; ++j) await typeInto(`#opt-kernel input[data-row="${i}"][data-column="${j}"]`, String(cells[i][j]));
  await typeInto('#opt-bias', '128');
  await apply();
  assert.strictEqual(await message(), '');
  assert.strictEqual(await commandLine(),
                     "qxfx spatial-filter --kernel '1,2,1;0,0,0;-1,-2,-1' --bias 128 coffee.png coffee-spatial-filter.png");
  assertSamePixels(await shownResult(), nativeResult(['spatial-filter', '--kernel', '1,2,1;0,0,0;-1,-2,-1', '--bias', '128']));
  await shot('convolution-kernel');
});

test('artistic: oilify inside an ellipse drawn on the original', async () => {
  await choose('oilify');
  await page.select('#region-shape', 'ellipse');
  const box = await (await page.$('#overlay')).boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.25);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 5 });
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.8, { steps: 5 });
  await page.mouse.up();
  const region = await page.$eval('#region', (e) => e.value);
  assert.match(region, /^ellipse:\d+,\d+,\d+,\d+$/);
  await page.$eval('#opt-dimension-slider', (e) => {
    e.value = 7;
    e.dispatchEvent(new Event('input'));
  });
  await apply();
  assert.strictEqual(await message(), '');
  assert.strictEqual(await commandLine(), `qxfx oilify --dimension 7 --region ${region} coffee.png coffee-oilify.png`);
  assertSamePixels(await shownResult(), nativeResult(['oilify', '--dimension', '7', '--region', region]));
  await shot('artistic-region');
  await page.select('#region-shape', '');
});

test('borders: colours picked and a gradient style chosen', async () => {
  await choose('add-border');
  await page.$eval('#opt-color', (e) => {
    e.value = '#3366cc';
    e.dispatchEvent(new Event('input'));
  });
  await page.select('#opt-style', 'gradient');
  await page.select('#opt-gradient-style', 'tubes');
  await typeInto('#opt-left', '25');
  await apply();
  assert.strictEqual(await message(), '');
  const args = ['--left', '25', '--style', 'gradient', '--color', "'#3366cc'", '--gradient-style', 'tubes'];
  assert.strictEqual(await commandLine(), `qxfx add-border ${args.join(' ')} coffee.png coffee-add-border.png`);
  assertSamePixels(await shownResult(), nativeResult(['add-border', ...args.map((a) => a.replace(/'/g, ''))]));
  // The same result under the before / after slider.
  await page.click('input[name=layout][value=slider]');
  await shot('borders-slider');
  await page.click('input[name=layout][value=side]');
});

test('the download is the shown result, written as PNG', async () => {
  const folder = fs.mkdtempSync(path.join(work, 'download-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  await page.click('#download');
  const file = path.join(folder, 'coffee-add-border.png');
  for (let i = 0; i < 200 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), `no ${file}`);
  qx.FS.writeFile('/downloaded.png', fs.readFileSync(file));
  const answer = JSON.parse(qx.load(2, '/downloaded.png', 'downloaded.png'));
  assert.strictEqual(answer.code, 1, answer.line);
  assertSamePixels({ width: answer.width, height: answer.height, rgba: Buffer.from(qx.rgba(2)) }, await shownResult());
  await session.detach();
});

test('a long effect shows its progress and is cancelled', async () => {
  await choose('oilify');
  const before = await shownResult();
  await typeInto('#opt-dimension', '90');
  const runs = await doneCount();
  await page.click('#apply');
  await page.waitForFunction(() => document.getElementById('progress').value >= 3, { timeout: 60000 });
  await shot('cancel-progress');
  await page.click('#cancel');
  await settled(runs);
  assert.match(await message(), /oilify was cancelled/);
  assert.ok(await page.evaluate(() => window.qxPlayground.lastAnswer.cancelled));
  assertSamePixels(await shownResult(), before);
  await shot('cancelled');
});

test('an out-of-range value gets the tool\'s line', async () => {
  await choose('emboss');
  await typeInto('#opt-depth', '1001');
  await apply();
  assert.strictEqual(await message(), nativeRefusal(['emboss', '--depth', '1001']));
  await shot('out-of-range');
});

test('a broken file gets the tool\'s line, and the picture stays', async () => {
  const broken = path.join(work, 'broken.png');
  fs.writeFileSync(broken, Buffer.concat([encodePng(8, 8, 3, 8, new Array(192).fill(90)).subarray(0, 40)]));
  const input = await page.$('#file');
  await input.uploadFile(broken);
  await page.waitForFunction(() => !document.getElementById('message').hidden &&
                                   document.getElementById('message').textContent.includes('broken.png'));
  const r = spawnSync(cli, ['emboss', 'broken.png', 'out.png'], { cwd: work, encoding: 'utf8' });
  assert.strictEqual(await message(), r.stderr.trim());
  assert.strictEqual(await page.evaluate(() => window.qxPlayground.original.name), 'coffee.png');
  await shot('broken-file');
});

// Only the header is read before the refusal.
function pngHeader(width, height) {
  const bytes = encodePng(1, 1, 3, 8, [0, 0, 0]);
  bytes.writeUInt32BE(width, 16);
  bytes.writeUInt32BE(height, 20);
  return bytes;
}

function jpegHeader(width, height) {
  const app0 = [0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00];
  const sof = [0xff, 0xc0, 0x00, 0x11, 0x08, height >> 8, height & 0xff, width >> 8, width & 0xff, 0x03,
               0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01];
  return Buffer.from([0xff, 0xd8, ...app0, ...sof, 0xff, 0xd9]);
}

for (const [name, bytes, size] of [['huge.png', pngHeader(10000, 10000), '10000 × 10000 pixels'],
                                   ['huge.jpg', jpegHeader(9000, 8000), '9000 × 8000 pixels']]) {
  test(`a picture too large for the page is refused with the limit: ${name}`, async () => {
    const file = path.join(work, name);
    fs.writeFileSync(file, bytes);
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction((n) => document.getElementById('message').textContent.includes(n), {}, name);
    const text = await message();
    assert.ok(text.includes(size), text);
    assert.match(text, /up to 40 megapixels/);
    assert.strictEqual(await page.evaluate(() => window.qxPlayground.original.name), 'coffee.png');
    await shot(`too-large-${name.replace('.', '-')}`);
  });
}

test('a result too large to show is offered for download with the limit', async () => {
  await choose('add-border');
  await typeInto('#opt-left', '6000');
  await typeInto('#opt-top', '6000');
  await apply();
  assert.match(await message(), /6610 × 6410 pixels \(42\.4 megapixels\): too large to show here/);
  assert.strictEqual(await page.$eval('#download', (e) => e.disabled), false);
  await shot('result-too-large');
});

test('no script error on the page', () => {
  assert.deepStrictEqual(page.problems, []);
});
