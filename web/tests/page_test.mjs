// The page in headless Chromium, against the native programs: the same
// files encoded and decoded byte for byte with the same report lines, a bad
// text's line and its context, the progress on a large file, cancel, and
// no request to any other address, from file:// and from a server on the
// loopback address.
//
//   node page_test.mjs --group NAME --page DIR --native DIR --source DIR --work DIR
//
// Exits 0 when the group passes, 1 when it fails, and SKIP_EXIT with one
// line where no browser can be started.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync,
         truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';

const SKIP_EXIT = 77;
const MIB = 1024 * 1024;
const LARGE_FILE_SIZE = 48 * MIB;
const CANCELLED_FILE_SIZE = 192 * MIB;
// The page writes results from 256 MiB on as they come, where it can.
const SAVED_FILE_SIZE = 256 * MIB;
const RUN_TIMEOUT_MS = 120000;
const PROGRESS_POLL_MS = 5;
const LOOPBACK = '127.0.0.1';
// An address on this machine that serves nothing: the page must not even
// try to reach it.
const OTHER_ADDRESS = 'http://127.0.0.2:9/';
const BROWSERS = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'];

const { values: options } = parseArgs({
  options: {
    group: { type: 'string' },
    page: { type: 'string' },
    native: { type: 'string' },
    source: { type: 'string' },
    work: { type: 'string' },
  },
});

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(SKIP_EXIT);
}

async function launchBrowser() {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    skip('playwright-core is not installed (npm ci in web/tests)');
  }
  const executablePath = process.env.QUODREL_CHROMIUM ?? BROWSERS.find((file) => existsSync(file));
  if (!executablePath) {
    skip('no Chromium found (Debian: chromium-headless-shell)');
  }
  try {
    return await chromium.launch({ executablePath });
  } catch (failure) {
    skip(`Chromium does not start: ${failure.message.split('\n')[0]}`);
  }
}

// ---- The native programs ----

function runNative(program, input, output) {
  try {
    const stdout = execFileSync(path.join(options.native, program), [input, output],
                                { cwd: options.work, encoding: 'latin1' });
    return { report: stdout.trim(), bytes: readFileSync(path.join(options.work, output)) };
  } catch (failure) {
    return { report: failure.stdout.trim(), bytes: null };
  }
}

// What the programs make of the file `name` in the work folder, run there so
// that the header names the file alone, as the page's does.
const nativeEncode = (name) => runNative('quodrel', name, `${name}.native.qdl`);
const nativeDecode = (name) => runNative('unquodrel', name, `${name}.native.out`);

function workFile(name, bytes) {
  const file = path.join(options.work, name);
  writeFileSync(file, bytes);
  return file;
}

// ---- The page ----

// A page with every request recorded, and any to another address than
// the page's own refused before it leaves the browser.
async function openPage(browser, pageUrl, initScript = null) {
  const context = await browser.newContext({ acceptDownloads: true });
  if (initScript) {
    await context.addInitScript(initScript);
  }
  const page = await context.newPage();
  const origin = new URL(pageUrl).origin;
  const requests = [];
  const foreign = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    requests.push(url);
    const own = url.startsWith('file:') || url.startsWith('blob:') || url.startsWith('data:') ||
                (origin !== 'null' && url.startsWith(origin));
    if (own) {
      return route.continue();
    }
    foreign.push(url);
    return route.abort();
  });
  // Every Blob URL the page makes, kept with its Blob, so that the result can
  // be read back without a download per file.
  await context.addInitScript(() => {
    const made = new Map();
    const makeUrl = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      const url = makeUrl(blob);
      made.set(url, blob);
      return url;
    };
    // Let go with its URL, as the page lets go of it, so that the tests
    // keep no result alive that the page has dropped; kept where the
    // page's URL asks, as a leak would keep them.
    const revokeUrl = URL.revokeObjectURL;
    URL.revokeObjectURL = (url) => {
      if (window.location.hash !== '#keep-results') {
        made.delete(url);
      }
      revokeUrl(url);
    };
    window.blobAt = (url) => made.get(url);
    window.blobsHeld = () => made.size;
    // The SHA-256 of a Blob, in hex.
    window.digestOf = async (blob) => {
      const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
      return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0'))
        .join('');
    };
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.getElementById('about').dataset.kernel);
  return { page, requests, foreign, errors };
}

// Gives the page `file` through the input `inputId` and waits for the run
// to end: {report, name, bytes, context}, the bytes those of the download.
async function runPage(page, inputId, file) {
  await page.evaluate(() => { document.getElementById('report').value = ''; });
  await page.setInputFiles(`#${inputId}`, file);
  await page.waitForFunction(() => document.getElementById('running').hidden &&
                                   document.getElementById('report').value !== '' &&
                                   !/^(En|De)coding /.test(document.getElementById('report').value),
                             null, { timeout: RUN_TIMEOUT_MS });
  const result = await page.evaluate(() => ({
    report: document.getElementById('report').value,
    offered: !document.getElementById('download').hidden,
    name: document.getElementById('download').download,
    context: document.getElementById('context').hidden ? null
                                                       : document.getElementById('context').textContent,
  }));
  result.digest = result.offered ? await resultDigest(page) : null;
  return result;
}

// The SHA-256 of the result the page offers, in hex.
function resultDigest(page) {
  return page.evaluate(() => window.digestOf(window.blobAt(document.getElementById('download').href)));
}

const digestOf = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The download itself, as a person gets it by a click.
async function downloadBytes(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

function assertSame(pageResult, native, what) {
  assert.equal(pageResult.report, native.report, `${what}: the report`);
  if (native.bytes === null) {
    assert.equal(pageResult.digest, null, `${what}: no result offered`);
  } else {
    assert.equal(pageResult.digest, digestOf(native.bytes), `${what}: the bytes`);
  }
}

// ---- The files ----

function filesIn(folder) {
  return readdirSync(folder).map((name) => path.join(folder, name))
    .filter((file) => statSync(file).isFile());
}

// Inputs of every kind: the fuzzers' seeds, zeros, random bytes and real
// files (the native program itself, this project's texts and images).
function encodeInputs() {
  const inputs = filesIn(path.join(options.source, 'fuzz/corpus/encoder'))
    .map((file) => [path.basename(file), readFileSync(file)]);
  inputs.push(['empty', Buffer.alloc(0)]);
  // 21 bytes give 32 of text: exactly 65.625%, rounded up.
  inputs.push(['half.bin', Buffer.alloc(21, 'A')]);
  // A name of more bytes than characters: the header holds its UTF-8.
  inputs.push(['r\u00e9sum\u00e9 \u65e5\u672c.txt', Buffer.from('caf\u00e9\n')]);
  inputs.push(['zeros.bin', Buffer.alloc(3 * MIB + 7)]);
  inputs.push(['random.bin', randomBytes(5 * MIB + 1)]);
  inputs.push(['quodrel-program', readFileSync(path.join(options.native, 'quodrel'))]);
  inputs.push(['README.md', readFileSync(path.join(options.source, 'README.md'))]);
  inputs.push(['Page Screenshot.png', readFileSync(path.join(options.source, 'docs/web.png'))]);
  return inputs;
}

// ---- The groups ----

// The report and the messages are the library's texts: the worker asks for
// them and composes none of its own.
function assertWorkerAsksTheLibrary() {
  const worker = readFileSync(path.join(options.source, 'web/worker.js'), 'utf8');
  for (const text of ['Done, in', 'efficiency', 'Bad line', 'Error reading']) {
    assert.ok(!worker.includes(text), `the worker composes "${text}"`);
  }
}

async function encodeGroup(browser, pageUrl) {
  assertWorkerAsksTheLibrary();
  const { page } = await openPage(browser, pageUrl);
  // Chromium has WebAssembly SIMD: the page runs the SIMD module's kernel.
  assert.match(await page.getAttribute('#about', 'title'), /, kernel wasm_simd\b/);
  for (const [name, bytes] of encodeInputs()) {
    const file = workFile(name, bytes);
    const result = await runPage(page, 'encode-file', file);
    assertSame(result, nativeEncode(name), `encode ${name}`);
    assert.equal(result.name, `${name}.qdl`, `encode ${name}: the download's name`);
  }
}

// The decoder's seeds (good texts and bad ones) and the texts of real files.
async function decodeGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  const texts = filesIn(path.join(options.source, 'fuzz/corpus/decoder'))
    .map((file) => [path.basename(file), readFileSync(file)]);
  for (const [name, bytes] of encodeInputs().slice(-3)) {
    workFile(name, bytes);
    texts.push([`${name}.qdl`, nativeEncode(name).bytes]);
  }
  for (const [name, text] of texts) {
    const file = workFile(name, text);
    assertSame(await runPage(page, 'decode-file', file), nativeDecode(name), `decode ${name}`);
  }
}

// The decoded file's name comes from the header's last component, made
// safe; the body is "ABCD".
const DECODED_NAMES = [
  ['B:DATA.BIN', 'DATA.BIN'],
  ['C:\\DOS\\PROG.COM', 'PROG.COM'],
  ['../../etc/passwd', 'passwd'],
  ['DIR/', 'decoded.bin'],
  ['..', 'decoded.bin'],
  ['', 'decoded.bin'],
  ['A?B*C"D<E>F|G', 'A_B_C_D_E_F_G'],
  ['NUL.TXT', '_NUL.TXT'],
  [' .HIDDEN. ', 'HIDDEN'],
  ['R\u00c9SUM\u00c9.TXT', 'R\u00c9SUM\u00c9.TXT'],
];

async function namesGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  for (const [header, expected] of DECODED_NAMES) {
    const file = workFile('named.qdl', Buffer.from(`${header}\r\n@D93A000\r\n`, 'utf8'));
    const result = await runPage(page, 'decode-file', file);
    assert.equal(result.name, expected, `the name from the header ${JSON.stringify(header)}`);
    assert.equal(result.digest, digestOf(Buffer.from('ABCD\0')), 'the bytes');
  }
  const noLineEnd = workFile('bare.qdl', Buffer.from('PROG.COM', 'latin1'));
  assert.equal((await runPage(page, 'decode-file', noLineEnd)).report,
               nativeDecode('bare.qdl').report, 'a text with a header alone');
}

// A bad line deep in a large text: its number and the message as
// unquodrel prints them, the line shown with its neighbours, no result.
async function badLineGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  const name = 'damaged.qdl';
  workFile('damaged', randomBytes(3 * MIB));
  const lines = nativeEncode('damaged').bytes.toString('latin1').split('\r\n');
  const bad = 20000;
  lines[bad - 1] = `${lines[bad - 1].slice(0, 10)}\u00ff${lines[bad - 1].slice(11)}`;
  const file = workFile(name, Buffer.from(lines.join('\r\n'), 'latin1'));
  const native = nativeDecode(name);
  assert.equal(native.report, `?Bad line ${bad} in file "${name}"`);
  const result = await runPage(page, 'decode-file', file);
  assertSame(result, native, 'the bad text');
  const shown = result.context.split('\n');
  assert.deepEqual(shown.map((line) => line.slice(0, 8)),
                   [`  ${bad - 2} |`, `  ${bad - 1} |`, `> ${bad} |`, `  ${bad + 1} |`,
                    `  ${bad + 2} |`].map((start) => start.padEnd(8, ' ').slice(0, 8)));
  assert.ok(shown[2].includes('\\xFF'), 'the bad character shown escaped');
  assert.ok(shown[2].endsWith(lines[bad - 1].slice(-20)), 'the bad line whole');
}

// The bar moves during a large file, and the result is still exact.
async function progressGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  const name = 'large.bin';
  const file = workFile(name, randomBytes(LARGE_FILE_SIZE));
  await page.evaluate((pollMs) => {
    window.progressSeen = new Set();
    const bar = document.getElementById('progress');
    window.setInterval(() => window.progressSeen.add(bar.value / bar.max), pollMs);
  }, PROGRESS_POLL_MS);
  const result = await runPage(page, 'encode-file', file);
  const seen = await page.evaluate(() => [...window.progressSeen].filter((f) => f > 0 && f < 1));
  assert.ok(seen.length >= 3, `the bar stood between its ends ${seen.length} times`);
  assertSame(result, nativeEncode(name), 'the large file');
}

// Cancel stops a run at once, offers nothing, and the next run works.
async function cancelGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  const large = workFile('cancelled.bin', Buffer.alloc(CANCELLED_FILE_SIZE, 1));
  await page.setInputFiles('#encode-file', large);
  await page.waitForFunction(() => document.getElementById('progress').value > 0);
  await page.click('#cancel');
  const state = await page.evaluate(() => ({
    report: document.getElementById('report').value,
    running: !document.getElementById('running').hidden,
    offered: !document.getElementById('download').hidden,
  }));
  assert.deepEqual(state, { report: 'Cancelled.', running: false, offered: false });
  const name = 'after.bin';
  const small = workFile(name, randomBytes(1000));
  assertSame(await runPage(page, 'encode-file', small), nativeEncode(name), 'the run after');
}

// A file changed on disk while it is read is a failed read, with the
// programs' message, and no result.
async function readFailureGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  const name = 'changing.bin';
  const file = workFile(name, Buffer.alloc(CANCELLED_FILE_SIZE, 1));
  for (const inputId of ['encode-file', 'decode-file']) {
    writeFileSync(file, Buffer.alloc(CANCELLED_FILE_SIZE, 1));
    await page.evaluate(() => { document.getElementById('report').value = ''; });
    await page.setInputFiles(`#${inputId}`, file);
    await page.waitForFunction(() => document.getElementById('progress').value > 0);
    truncateSync(file, MIB);
    await page.waitForFunction(() => document.getElementById('running').hidden,
                               null, { timeout: RUN_TIMEOUT_MS });
    const state = await page.evaluate(() => ({
      report: document.getElementById('report').value,
      offered: !document.getElementById('download').hidden,
    }));
    assert.deepEqual(state, { report: `?Error reading file "${name}"`, offered: false }, inputId);
  }
}

// The browser's save picker, standing in for Chromium's: the file it gives
// collects what is written, and fails each write from the second on where
// the page's URL asks for it.
function fakeSavePicker() {
  window.saved = { chunks: [], state: 'open', name: null };
  const failing = window.location.hash === '#failing';
  window.showSaveFilePicker = async ({ suggestedName }) => {
    window.saved.name = suggestedName;
    return {
      createWritable: async () => ({
        write: async (chunk) => {
          if (failing && window.saved.chunks.length > 0) {
            throw new Error('disk full');
          }
          window.saved.chunks.push(chunk);
        },
        close: async () => { window.saved.state = 'closed'; },
        abort: async () => { window.saved.state = 'aborted'; },
      }),
    };
  };
}

// A large result is written as it comes to the file the save picker gives,
// after a click of its own; a failed write ends the run with the programs'
// message and leaves no file.
async function savePickerGroup(browser, pageUrl) {
  const name = 'large-zeros.bin';
  const bytes = Buffer.alloc(SAVED_FILE_SIZE);
  randomBytes(MIB).copy(bytes, SAVED_FILE_SIZE - MIB);
  const file = workFile(name, bytes);
  const native = nativeEncode(name);
  for (const failing of [false, true]) {
    const { page } = await openPage(browser, `${pageUrl}${failing ? '#failing' : ''}`,
                                    fakeSavePicker);
    await page.setInputFiles('#encode-file', file);
    await page.click('#save-to');
    await page.waitForFunction(() => document.getElementById('running').hidden &&
                                     window.saved.state !== 'open', null,
                               { timeout: RUN_TIMEOUT_MS });
    const result = await page.evaluate(async () => ({
      report: document.getElementById('report').value,
      saved: document.getElementById('saved').hidden ? null
                                                     : document.getElementById('saved').textContent,
      offered: !document.getElementById('download').hidden,
      state: window.saved.state,
      name: window.saved.name,
      digest: await window.digestOf(new Blob(window.saved.chunks)),
    }));
    const expected = failing
      ? { report: `?error writing file "${name}.qdl"`, saved: null, state: 'aborted' }
      : { report: native.report, saved: `Saved as ${name}.qdl`, state: 'closed',
          digest: digestOf(native.bytes) };
    assert.deepEqual({ report: result.report, saved: result.saved, state: result.state,
                       ...(failing ? {} : { digest: result.digest }) }, expected,
                     `saving ${failing ? 'to a failing file' : 'as it comes'}`);
    assert.equal(result.name, `${name}.qdl`, 'the name suggested');
    assert.equal(result.offered, false, 'no download besides');
    await page.context().close();
  }
}

// Encode and decode with every request watched: none but the page's own
// files and Blob URLs, and the page's policy refuses one to another address.
async function offlineGroup(browser, pageUrl) {
  const opened = await openPage(browser, pageUrl);
  const name = 'offline.bin';
  const file = workFile(name, randomBytes(100000));
  assertSame(await runPage(opened.page, 'encode-file', file), nativeEncode(name), 'encode');
  const downloaded = await downloadBytes(opened.page);
  assert.equal(downloaded.name, `${name}.qdl`, 'the download\'s name');
  assert.ok(downloaded.bytes.equals(nativeEncode(name).bytes), 'the download\'s bytes');
  const text = workFile('offline.qdl', nativeEncode(name).bytes);
  assertSame(await runPage(opened.page, 'decode-file', text), nativeDecode('offline.qdl'),
             'decode');
  const refused = await opened.page.evaluate(async (address) => {
    const violation = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (event) => resolve(event.blockedURI));
    });
    const fetched = fetch(address).then(() => 'fetched', () => 'refused');
    return [await fetched, await violation];
  }, OTHER_ADDRESS);
  assert.deepEqual(refused, ['refused', OTHER_ADDRESS], 'the page policy refuses the request');
  assert.deepEqual(opened.foreign, [], 'requests to other addresses');
  assert.deepEqual(opened.errors, [], 'errors in the page');
  assert.ok(opened.requests.some((url) => url.endsWith('worker-sources.js')), 'requests seen');
}

// The version project() in the top CMakeLists.txt gives the library.
function projectVersion() {
  const lists = readFileSync(path.join(options.source, 'CMakeLists.txt'), 'utf8');
  return lists.match(/project\(quodrel VERSION ([0-9.]+)/)[1].replaceAll('.', '\\.');
}

// A browser without WebAssembly SIMD gets the module built without it.
function withoutSimd() {
  WebAssembly.validate = () => false;
}

async function plainModuleGroup(browser, pageUrl) {
  const { page, errors } = await openPage(browser, pageUrl, withoutSimd);
  const name = 'plain.bin';
  const file = workFile(name, randomBytes(200000));
  assertSame(await runPage(page, 'encode-file', file), nativeEncode(name), 'encode');
  const text = workFile('plain.qdl', nativeEncode(name).bytes);
  assertSame(await runPage(page, 'decode-file', text), nativeDecode('plain.qdl'), 'decode');
  // Without SIMD the page runs the module built without it, whose kernel is
  // the portable one.
  assert.match(await page.getAttribute('#about', 'title'),
               new RegExp(`^quodrel ${projectVersion()}, kernel scalar`));
  assert.deepEqual(errors, [], 'errors in the page');
}

// A file dropped on a box gets that box's job; dropped elsewhere, a .qdl
// text is decoded and any other file encoded.
async function drop(page, target, name, bytes) {
  await page.evaluate(() => { document.getElementById('report').value = ''; });
  await page.evaluate(({ selector, fileName, content }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(content)], fileName));
    document.querySelector(selector).dispatchEvent(new DragEvent('drop', {
      bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, { selector: target, fileName: name, content: [...bytes] });
  await page.waitForFunction(() => document.getElementById('report').value.startsWith('Done'));
  return page.evaluate(() => document.getElementById('report').value);
}

// [where, name, what, job]: outside the boxes a file is judged by what it
// holds, not by its name.
const DROPS = [
  ['#encode-zone h2', 'dropped.qdl', 'text', 'encode'],
  ['#decode-zone', 'dropped.qdl', 'text', 'decode'],
  ['h1', 'dropped.qdl', 'text', 'decode'],
  ['h1', 'dropped.txt', 'text', 'decode'],
  ['h1', 'dropped.qdl', 'binary', 'encode'],
  ['h1', 'notes.txt', 'prose', 'encode'],
];

async function dropGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  // An ELF header's start, zero bytes among them: no text.
  const binary = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0]),
                                randomBytes(1000)]);
  workFile('dropped', binary);
  const contents = { text: nativeEncode('dropped').bytes, binary,
                     prose: Buffer.from('Dear Bob,\r\nthe file follows.\r\n') };
  for (const [target, name, what, job] of DROPS) {
    const bytes = contents[what];
    workFile(name, bytes);
    const expected = job === 'encode' ? nativeEncode(name) : nativeDecode(name);
    assert.equal(await drop(page, target, name, bytes), expected.report,
                 `${what} ${name} dropped on ${target}`);
  }
  // The box that takes a dragged file lights up; outside them, the page.
  const lit = await page.evaluate(() => {
    const drag = (selector) => {
      document.querySelector(selector).dispatchEvent(new DragEvent('dragover', {
        bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
      return [...document.querySelectorAll('.drop-target')].map((node) => node.id || node.tagName);
    };
    return [drag('#decode-zone p'), drag('#encode-zone'), drag('h1')];
  });
  assert.deepEqual(lit, [['decode-zone'], ['encode-zone'], ['BODY']], 'what lights up');
  // Two files at once are refused, with a message and nothing offered.
  const refused = await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['a'], 'one.bin'));
    transfer.items.add(new File(['b'], 'two.bin'));
    document.querySelector('h1').dispatchEvent(new DragEvent('drop', {
      bubbles: true, cancelable: true, dataTransfer: transfer }));
    return { report: document.getElementById('report').value,
             state: document.getElementById('result').dataset.state,
             offered: !document.getElementById('download').hidden };
  });
  assert.deepEqual(refused, { report: '2 files were dropped.', state: 'failed', offered: false });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.drop-target').length), 0,
               'nothing lit after the drop');
}

// The state a run ends in, as the page shows it.
function resultState(page) {
  return page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      report: document.getElementById('report').value,
      state: document.getElementById('result').dataset.state,
      heading: document.getElementById('result-heading').textContent,
      advice: shown('advice') ? document.getElementById('advice').textContent : null,
      header: shown('header-line') ? document.getElementById('header-line').textContent : null,
      offered: shown('download'),
      name: document.getElementById('download').download,
      href: document.getElementById('download').href,
      focused: document.activeElement.id,
    };
  });
}

// Waits for the end of a run started some other way than by an input.
async function runEnded(page) {
  await page.waitForFunction(() => document.getElementById('running').hidden &&
                                   ['ok', 'failed', ''].includes(
                                     document.getElementById('result').dataset.state) &&
                                   document.getElementById('report').value !== '' &&
                                   !/^(En|De)coding /.test(document.getElementById('report').value),
                             null, { timeout: RUN_TIMEOUT_MS });
  const state = await resultState(page);
  state.digest = state.offered ? await resultDigest(page) : null;
  return state;
}

async function paste(page, selector, text) {
  await page.evaluate(() => { document.getElementById('report').value = ''; });
  await page.evaluate(({ target, content }) => {
    const transfer = new DataTransfer();
    transfer.setData('text/plain', content);
    document.querySelector(target).dispatchEvent(new ClipboardEvent('paste', {
      bubbles: true, cancelable: true, clipboardData: transfer }));
  }, { target: selector, content: text });
  return runEnded(page);
}

// A text pasted on the page, into its text area, or dropped as a selection
// is decoded as the file it would be, its UTF-8; the header line taken is
// shown, so that a paste that began with a line of the mail is seen.
async function pasteGroup(browser, pageUrl) {
  const { page, errors } = await openPage(browser, pageUrl);
  const name = 'pasted.bin';
  workFile(name, randomBytes(5000));
  const text = nativeEncode(name).bytes.toString('latin1');
  workFile('pasted.qdl', nativeEncode(name).bytes);
  const native = nativeDecode('pasted.qdl');
  for (const target of ['h1', '#paste']) {
    const result = await paste(page, target, text);
    assert.equal(result.report, native.report, `pasted on ${target}: the report`);
    assert.equal(result.digest, digestOf(native.bytes), `pasted on ${target}: the bytes`);
    assert.deepEqual([result.name, result.header, result.state, result.focused],
                     [name.toUpperCase(), `Header, line 1: ${name.toUpperCase()}`, 'ok',
                      'result-heading'], `pasted on ${target}`);
    assert.equal(await page.inputValue('#paste'), '', 'the text area left empty');
  }
  // Mail programs end lines with LF alone: the same file.
  const lf = await paste(page, 'h1', text.replaceAll('\r\n', '\n'));
  assert.equal(lf.digest, digestOf(native.bytes), 'LF line ends');
  // Dropped as a selection of text.
  await page.evaluate((content) => {
    document.getElementById('report').value = '';
    const transfer = new DataTransfer();
    transfer.setData('text/plain', content);
    document.querySelector('#encode-zone').dispatchEvent(new DragEvent('drop', {
      bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, text);
  assert.equal((await runEnded(page)).digest, digestOf(native.bytes), 'a dropped selection');
  // A paste that began with the mail's greeting: line 2 is bad, and the
  // header shown is the greeting.
  const withGreeting = `Hello Bob,\r\n${text}`;
  writeFileSync(path.join(options.work, 'pasted text'), withGreeting, 'latin1');
  const greeted = await paste(page, 'h1', withGreeting);
  assert.equal(greeted.report, nativeDecode('pasted text').report, 'the report');
  assert.deepEqual([greeted.state, greeted.heading, greeted.header, greeted.offered],
                   ['failed', 'The text is damaged', 'Header, line 1: Hello Bob,', false]);
  assert.match(greeted.advice, /start the text from its first line/);
  assert.deepEqual(errors, [], 'errors in the page');
}

// Each kind of failure has its own heading and advice under the programs'
// report: an empty file, files that are no text, a text damaged on its
// way.
async function kindsGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  workFile('sent.bin', randomBytes(3000));
  const lines = nativeEncode('sent.bin').bytes.toString('latin1').split('\r\n');
  // A space a mail program put in a line.
  lines[5] = `${lines[5].slice(0, 7)} ${lines[5].slice(8)}`;
  const cases = [
    ['empty.qdl', Buffer.alloc(0), 'Nothing to decode', /is empty/],
    ['screenshot.png', readFileSync(path.join(options.source, 'docs/web.png')),
     'Not a .qdl text', /not a \.qdl text/],
    ['program', readFileSync(path.join(options.native, 'quodrel')), 'Not a .qdl text',
     /not a \.qdl text/],
    ['damaged.qdl', Buffer.from(lines.join('\r\n'), 'latin1'), 'The text is damaged',
     /changed on its way here/],
    ['README.md', readFileSync(path.join(options.source, 'README.md')), 'Not a .qdl text',
     /not a \.qdl text/],
  ];
  for (const [name, bytes, heading, advice] of cases) {
    const file = workFile(name, bytes);
    const native = nativeDecode(name);
    assert.match(native.report, /^\?Bad line \d+ in file/, `${name}: the programs' report`);
    await runPage(page, 'decode-file', file);
    const state = await resultState(page);
    assert.equal(state.report, native.report, `${name}: the report`);
    assert.deepEqual([state.state, state.heading, state.offered], ['failed', heading, false],
                     name);
    assert.match(state.advice, advice, `${name}: the advice`);
    const shown = await page.evaluate(() => ({
      context: !document.getElementById('context').hidden,
      instead: !document.getElementById('encode-instead').hidden,
      marked: document.querySelector('#context mark strong')?.textContent ?? null,
    }));
    const damaged = heading === 'The text is damaged';
    assert.equal(shown.context, damaged, `${name}: context only for a damaged text`);
    assert.equal(shown.instead, heading === 'Not a .qdl text', `${name}: encode instead`);
    if (damaged) {
      assert.equal(shown.marked, ' ', `${name}: the bad character marked`);
    }
  }
  // The last, a file that is no text, is encoded at a click.
  await page.evaluate(() => { document.getElementById('report').value = ''; });
  await page.click('#encode-instead');
  const encoded = await runEnded(page);
  assert.equal(encoded.report, nativeEncode('README.md').report, 'encoded instead');
}

// A fresh context, as a private window is, holds Blobs in memory alone: a
// small text of 2 GiB of zeros must end in a saved file or a failure that
// says so, never "Done" with a download that cannot be read.
const ZEROS_RESULT_SIZE = 2 * 1024 * MIB;

// The text of zero runs of 78 bytes each ("~" and the count 0x30 + 78),
// 36 on a line, that decodes to at least ZEROS_RESULT_SIZE bytes.
const LONGEST_RUN = 78;

function zerosText(resultSize = ZEROS_RESULT_SIZE, workName = 'ZEROS-2G.BIN') {
  const item = '~~';
  const perLine = 36;
  const items = Math.ceil(resultSize / LONGEST_RUN);
  const body = [];
  for (let left = items; left > 0; left -= perLine) {
    body.push(item.repeat(Math.min(perLine, left)));
  }
  return { name: workName, text: Buffer.from(`${workName}\r\n${body.join('\r\n')}\r\n`, 'latin1') };
}

// A save picker whose file counts what it is written and checks each byte
// is zero, without holding it; where the page's URL asks, the picker is
// cancelled, or its file takes no write to its end.
function countingSavePicker() {
  window.saved = { size: 0, zeros: true, state: 'open', asked: 0 };
  const cancelled = window.location.hash === '#cancelled';
  const stalled = window.location.hash === '#stalled';
  window.showSaveFilePicker = async () => {
    window.saved.asked += 1;
    if (cancelled) {
      throw new DOMException('The user aborted a request.', 'AbortError');
    }
    return {
      createWritable: async () => ({
        write: async (chunk) => {
          if (stalled) {
            await new Promise(() => {});
          }
          const bytes = new Uint8Array(chunk instanceof Blob ? await chunk.arrayBuffer() : chunk);
          window.saved.size += bytes.length;
          window.saved.zeros &&= bytes.every((byte) => byte === 0);
        },
        close: async () => { window.saved.state = 'closed'; },
        abort: async () => { window.saved.state = 'aborted'; },
      }),
    };
  };
}

function withoutSavePicker() {
  delete window.showSaveFilePicker;
  delete Window.prototype.showSaveFilePicker;
}

async function largeResultGroup(browser, pageUrl) {
  const { name, text } = zerosText();
  const file = workFile('zeros.qdl', text);
  // Too large to read into one Buffer here: the programs' report and size.
  const report = execFileSync(path.join(options.native, 'unquodrel'), ['zeros.qdl', 'zeros.out'],
                              { cwd: options.work, encoding: 'latin1' }).trim();
  const size = statSync(path.join(options.work, 'zeros.out')).size;
  rmSync(path.join(options.work, 'zeros.out'));
  assert.ok(size >= ZEROS_RESULT_SIZE, 'the programs decode it');
  const native = { report, size };
  const unsaved = `?error writing file "${name}"`;
  // No save picker: stopped at what a Blob holds safely, no Save button.
  {
    const { page, errors } = await openPage(browser, pageUrl, withoutSavePicker);
    await page.setInputFiles('#decode-file', file);
    const state = await runEnded(page);
    assert.deepEqual([state.report, state.heading, state.offered], [unsaved, 'Not saved', false]);
    assert.match(state.advice, /more than this browser can safely hold/);
    assert.deepEqual(errors, []);
    await page.context().close();
  }
  // The save picker asked for once the result grows large, then the
  // whole result written to the chosen file.
  {
    const { page } = await openPage(browser, pageUrl, countingSavePicker);
    await page.setInputFiles('#decode-file', file);
    await page.waitForSelector('#save-to:not([hidden])', { timeout: RUN_TIMEOUT_MS });
    assert.match(await page.textContent('#save-note'), /writes it straight to a file/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'save-to');
    await page.click('#save-to');
    const state = await runEnded(page);
    const saved = await page.evaluate(() => window.saved);
    assert.deepEqual([state.report, state.state, state.offered], [native.report, 'ok', false]);
    assert.deepEqual(saved, { size: native.size, zeros: true, state: 'closed', asked: 1 });
    await page.context().close();
  }
  // The picker cancelled: said so; the normal download then stops safely.
  {
    const { page } = await openPage(browser, `${pageUrl}#cancelled`, countingSavePicker);
    await page.setInputFiles('#decode-file', file);
    await page.click('#save-to', { timeout: RUN_TIMEOUT_MS });
    await page.waitForFunction(() => /cancelled/.test(
      document.getElementById('save-note').textContent));
    assert.equal(await page.isVisible('#keep-here'), true, 'the normal download offered');
    await page.click('#keep-here');
    const state = await runEnded(page);
    assert.deepEqual([state.report, state.offered], [unsaved, false]);
    await page.context().close();
  }
}

// The Blobs of at least LARGE_BLOB bytes the browser holds for a context,
// from Chromium's own list of them (chrome://blob-internals): a page that
// lets go of its results leaves one or two, the newest.
const LARGE_BLOB = 32 * MIB;

async function largeBlobsAlive(context) {
  const internals = await context.newPage();
  await internals.goto('chrome://blob-internals');
  const text = await internals.textContent('body');
  await internals.close();
  const blobs = text.split('Refcount:').slice(1);
  assert.ok(blobs.length > 0, 'Chromium lists the Blobs it holds');
  const sizes = blobs.map((blob) => [...blob.matchAll(/Length: ([\d,]+)/g)]
    .reduce((sum, [, length]) => sum + Number(length.replaceAll(',', '')), 0));
  return sizes.filter((size) => size >= LARGE_BLOB).length;
}

// One page, many large runs, encoded and decoded by turns: every earlier
// result let go, every download read back whole. The downloads are read
// from the disk, not in the page, whose reading would make its collector
// free what the page let go of.
const REPEATED_RUNS = 30;
const REPEATED_SIZE = 64 * MIB;

async function repeatedGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  const name = 'repeated.bin';
  const file = workFile(name, randomBytes(REPEATED_SIZE));
  const native = nativeEncode(name);
  const text = workFile(`${name}.qdl`, native.bytes);
  const decoded = nativeDecode(`${name}.qdl`);
  const jobs = [['encode-file', file, native], ['decode-file', text, decoded]];
  for (let round = 1; round <= REPEATED_RUNS; round += 1) {
    const [inputId, input, expected] = jobs[round % jobs.length];
    await page.evaluate(() => { document.getElementById('report').value = ''; });
    await page.setInputFiles(`#${inputId}`, input);
    const result = await runEnded(page);
    assert.equal(result.report, expected.report, `run ${round}: the report`);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    assert.equal(await download.failure(), null, `run ${round}: the download`);
    assert.ok(readFileSync(await download.path()).equals(expected.bytes),
              `run ${round}: the download's bytes`);
    await download.delete();
  }
  const held = await page.evaluate(() => window.blobsHeld());
  assert.ok(held <= 2, `results still held: ${held}`);
  const alive = await largeBlobsAlive(page.context());
  assert.ok(alive <= 2, `results the browser still holds: ${alive}`);
  await page.context().close();
  // Every result kept alive, as a leak would: once the browser has no room
  // left, the run says so, and offers nothing.
  const leaking = await openPage(browser, `${pageUrl}#keep-results`);
  const expected = digestOf(native.bytes);
  let last;
  for (let round = 1; round <= REPEATED_RUNS; round += 1) {
    last = await runPage(leaking.page, 'encode-file', file);
    if (last.report !== native.report) {
      break;
    }
    assert.equal(last.digest, expected, `kept, run ${round}: the result read back`);
  }
  assert.deepEqual([last.report, last.offered], [`?error writing file "${name}.qdl"`, false],
                   'the run that found no room');
  assert.match(await leaking.page.textContent('#advice'), /could not keep the result/);
  await leaking.page.context().close();
}

// A phone: nothing wider than the screen, and after a bad text the advice
// and the bad line in view.
const PHONE = { width: 390, height: 844 };

async function phoneGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  await page.setViewportSize(PHONE);
  const wide = () => page.evaluate(() => document.documentElement.scrollWidth >
                                         document.documentElement.clientWidth);
  assert.equal(await wide(), false, 'the start');
  const longName = `${'a-long-file-name-'.repeat(12)}end.bin`;
  const encoded = await runPage(page, 'encode-file', workFile(longName, randomBytes(300)));
  assert.equal(encoded.name, `${longName}.qdl`);
  assert.equal(await wide(), false, 'a long name');
  workFile('phone.bin', randomBytes(100000));
  const lines = nativeEncode('phone.bin').bytes.toString('latin1').split('\r\n');
  lines[700] = `${lines[700].slice(0, 60)}\u00e9${lines[700].slice(61)}`;
  await runPage(page, 'decode-file', workFile('phone.qdl', Buffer.from(lines.join('\r\n'), 'latin1')));
  assert.equal(await wide(), false, 'a bad text');
  const inView = await page.evaluate(() => {
    const visible = (node) => {
      const box = node.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth;
    };
    return { advice: visible(document.querySelector('#advice p')),
             bad: visible(document.querySelector('#context strong')) };
  });
  assert.deepEqual(inView, { advice: true, bad: true }, 'in view without scrolling');
}

// ---- Accessibility ----

const AXE_SOURCE = 'node_modules/axe-core/axe.min.js';
// Roles a person acts on, each of which must have a name.
const CONTROL_ROLES = new Set(['button', 'link', 'textbox', 'progressbar', 'checkbox',
                               'combobox']);

async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) {
    const here = path.dirname(new URL(import.meta.url).pathname);
    await page.evaluate(readFileSync(path.join(here, AXE_SOURCE), 'utf8'));
  }
  const { violations } = await page.evaluate(() => window.axe.run(document));
  return violations.map(({ id, impact, nodes }) =>
    `${id} (${impact}): ${nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

// The controls of the accessibility tree without a name, and the live
// regions besides the report.
async function treeFaults(page) {
  const session = await page.context().newCDPSession(page);
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  const unnamed = nodes.filter((node) => !node.ignored && CONTROL_ROLES.has(node.role?.value) &&
                                         !node.name?.value?.trim())
    .map((node) => node.role.value);
  const live = await page.evaluate(() =>
    [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"], ' +
                                  'output')].map((node) => node.id));
  return { unnamed, live };
}

// The page's states, each reached from a fresh page: [name, how].
function accessibilityStates(work) {
  const good = nativeEncode('a11y.bin').bytes;
  const lines = good.toString('latin1').split('\r\n');
  lines[3] = `${lines[3].slice(0, 5)}\u00ff${lines[3].slice(6)}`;
  const damaged = workFile('a11y-damaged.qdl', Buffer.from(lines.join('\r\n'), 'latin1'));
  const text = workFile('a11y.qdl', good);
  const zeros = workFile('a11y-zeros.qdl', zerosText(SAVED_FILE_SIZE + MIB, 'ZEROS.BIN').text);
  const input = async (page, id, file) => { await runPage(page, id, file); };
  return [
    ['start', async () => {}],
    ['encoded', (page) => input(page, 'encode-file', path.join(work, 'a11y.bin'))],
    ['decoded', (page) => input(page, 'decode-file', text)],
    ['bad text', (page) => input(page, 'decode-file', damaged)],
    ['no text', (page) => input(page, 'decode-file', path.join(options.source, 'docs/web.png'))],
    ['failure', (page) => paste(page, 'h1', 'x')
      .then(() => page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['a'], 'one'));
        transfer.items.add(new File(['b'], 'two'));
        document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, dataTransfer: transfer }));
      }))],
    ['asking', async (page) => {
      await page.setInputFiles('#decode-file', zeros);
      await page.waitForSelector('#save-to:not([hidden])', { timeout: RUN_TIMEOUT_MS });
    }],
    ['running', async (page) => {
      await page.setInputFiles('#decode-file', zeros);
      await page.click('#save-to', { timeout: RUN_TIMEOUT_MS });
      await page.waitForSelector('#running:not([hidden])');
    }],
  ];
}

// axe-core finds nothing in any state, light or dark, on a desktop or a
// phone; every control is named and the report is the one live region.
async function accessibilityGroup(browser, pageUrl) {
  workFile('a11y.bin', randomBytes(20000));
  const states = accessibilityStates(options.work);
  const found = [];
  for (const colorScheme of ['light', 'dark']) {
    for (const viewport of [{ width: 1280, height: 800 }, PHONE]) {
      for (const [state, reach] of states) {
        const { page } = await openPage(browser, `${pageUrl}#stalled`, countingSavePicker);
        await page.emulateMedia({ colorScheme });
        await page.setViewportSize(viewport);
        await reach(page);
        const where = `${state}, ${colorScheme}, ${viewport.width} px`;
        found.push(...(await axeViolations(page)).map((violation) => `${where}: ${violation}`));
        const tree = await treeFaults(page);
        assert.deepEqual(tree, { unnamed: [], live: ['report'] }, `${where}: the tree`);
        await page.context().close();
      }
    }
  }
  assert.deepEqual(found, [], 'axe-core violations');
}

// ---- Running a group, from file:// and from a server ----

function serve(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer((request, response) => {
    const file = path.join(folder, path.normalize(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(folder) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'text/plain' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, LOOPBACK, () => resolve(server)));
}

const GROUPS = {
  encode: [encodeGroup],
  decode: [decodeGroup],
  names: [namesGroup],
  'bad-line': [badLineGroup],
  progress: [progressGroup],
  cancel: [cancelGroup],
  'read-failure': [readFailureGroup],
  offline: [offlineGroup],
  'save-picker': [savePickerGroup],
  'plain-module': [plainModuleGroup],
  drop: [dropGroup],
  paste: [pasteGroup],
  kinds: [kindsGroup],
  'large-result': [largeResultGroup],
  repeated: [repeatedGroup],
  phone: [phoneGroup],
  accessibility: [accessibilityGroup],
};

async function main() {
  for (const folder of ['page', 'native', 'source', 'work']) {
    options[folder] = path.resolve(options[folder]);
  }
  const group = GROUPS[options.group];
  assert.ok(group, `no group ${options.group}`);
  rmSync(options.work, { recursive: true, force: true });
  mkdirSync(options.work, { recursive: true });
  const browser = await launchBrowser();
  const folder = options.page;
  const server = await serve(folder);
  const urls = [`file://${folder}/index.html`,
                `http://${LOOPBACK}:${server.address().port}/index.html`];
  try {
    for (const test of group) {
      for (const url of urls) {
        await test(browser, url);
        console.log(`ok ${options.group} from ${url.split(':')[0]}`);
      }
    }
  } finally {
    server.close();
    await browser.close();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
