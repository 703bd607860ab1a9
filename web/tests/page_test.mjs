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
    window.blobAt = (url) => made.get(url);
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
  await page.waitForFunction(() => document.getElementById('about').textContent.includes('kernel'));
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
  assert.match(await page.textContent('#about'), /, kernel wasm_simd\b/);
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
  assert.match(await page.textContent('#about'),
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

const DROPS = [
  ['#encode-zone h2', 'dropped.qdl', 'encode'],
  ['#decode-zone', 'dropped.qdl', 'decode'],
  ['h1', 'dropped.qdl', 'decode'],
  ['h1', 'dropped.txt', 'encode'],
];

async function dropGroup(browser, pageUrl) {
  const { page } = await openPage(browser, pageUrl);
  workFile('dropped', randomBytes(1000));
  const text = nativeEncode('dropped').bytes;
  for (const [target, name, job] of DROPS) {
    workFile(name, text);
    const expected = job === 'encode' ? nativeEncode(name) : nativeDecode(name);
    assert.equal(await drop(page, target, name, text), expected.report,
                 `${name} dropped on ${target}`);
  }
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
