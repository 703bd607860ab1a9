// The page in headless Chromium against the native programs, side by side
// in interleaved rounds on the same files: random bytes and real binaries
// (files of /usr/bin and /usr/lib concatenated), encoded, and their texts
// decoded. The page is timed from the file's choice to the result ready as
// a Blob; a program from its start to its exit, file to file. Prints each
// median and the median of the rounds' ratios, page ÷ native.
//
//   node bench/web.mjs --page DIR --native DIR --work DIR --size MIB --rounds N --label TEXT
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readSync, statSync,
         writeFileSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { parseArgs } from 'node:util';

const MIB = 1024 * 1024;
const BINARY_FOLDERS = ['/usr/bin', '/usr/lib'];
const COPY_BLOCK = MIB;
const RUN_TIMEOUT_MS = 600000;
const BROWSERS = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'];

const { values: options } = parseArgs({
  options: {
    page: { type: 'string' }, native: { type: 'string' }, work: { type: 'string' },
    size: { type: 'string' }, rounds: { type: 'string' }, label: { type: 'string' },
  },
});
const here = path.dirname(new URL(import.meta.url).pathname);
const { chromium } = createRequire(path.join(here, '../web/tests/package.json'))('playwright-core');
const size = Number(options.size) * MIB;

// Regular files under `folder`, in a fixed order.
function* filesUnder(folder) {
  let entries;
  try {
    entries = readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name));
  } catch {
    return;
  }
  for (const entry of entries) {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      yield* filesUnder(file);
    } else if (entry.isFile()) {
      yield file;
    }
  }
}

// The first `size` bytes of the binaries, concatenated.
function gatherBinaries(out) {
  const target = openSync(out, 'w');
  const block = Buffer.alloc(COPY_BLOCK);
  let left = size;
  for (const file of BINARY_FOLDERS.flatMap((folder) => [...filesUnder(folder)])) {
    let source;
    try {
      source = openSync(file, 'r');
    } catch {
      continue;
    }
    for (let got; left > 0 && (got = readSync(source, block, 0, Math.min(COPY_BLOCK, left))) > 0;) {
      writeSync(target, block, 0, got);
      left -= got;
    }
    closeSync(source);
    if (left === 0) {
      break;
    }
  }
  closeSync(target);
}

function prepareInputs() {
  mkdirSync(options.work, { recursive: true });
  const random = path.join(options.work, 'random');
  const binaries = path.join(options.work, 'binaries');
  if (!existsSync(random) || statSync(random).size !== size) {
    writeFileSync(random, randomBytes(size));
  }
  if (!existsSync(binaries) || statSync(binaries).size !== size) {
    gatherBinaries(binaries);
  }
  for (const name of ['random', 'binaries']) {
    execFileSync(path.join(options.native, 'quodrel'), [name, `${name}.qdl`], { cwd: options.work });
  }
  return ['random', 'binaries'];
}

function timeNative(program, input, output) {
  const start = process.hrtime.bigint();
  execFileSync(path.join(options.native, program), [input, output], { cwd: options.work });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Milliseconds from the choice of `file` to the report of the finished run.
async function timePage(page, inputId, file) {
  await page.evaluate(() => {
    document.getElementById('report').value = '';
    window.runTime = new Promise((resolve) => {
      let start = 0;
      document.addEventListener('change', () => { start = performance.now(); },
                                { capture: true, once: true });
      new MutationObserver((changes, observer) => {
        if (document.getElementById('report').value.startsWith('Done')) {
          observer.disconnect();
          resolve(performance.now() - start);
        }
      }).observe(document.getElementById('report'), { childList: true, characterData: true,
                                                      subtree: true });
    });
  });
  await page.setInputFiles(`#${inputId}`, file);
  return page.evaluate(() => window.runTime);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const kinds = prepareInputs();
  const executablePath = BROWSERS.find((file) => existsSync(file));
  const browser = await chromium.launch({ executablePath, timeout: RUN_TIMEOUT_MS });
  const page = await browser.newPage();
  page.setDefaultTimeout(RUN_TIMEOUT_MS);
  await page.goto(`file://${path.resolve(options.page)}/index.html`);
  await page.waitForFunction(() => document.getElementById('about').dataset.kernel);
  const kernel = await page.getAttribute('#about', 'title');
  const jobs = kinds.flatMap((kind) => [
    { kind, job: 'encode', program: 'quodrel', input: kind, inputId: 'encode-file' },
    { kind, job: 'decode', program: 'unquodrel', input: `${kind}.qdl`, inputId: 'decode-file' },
  ]);
  const times = new Map(jobs.map((job) => [job, { native: [], page: [], ratio: [] }]));
  for (let round = 0; round < Number(options.rounds); round += 1) {
    for (const job of jobs) {
      const native = timeNative(job.program, job.input, `${job.input}.out`);
      const inPage = await timePage(page, job.inputId, path.join(options.work, job.input));
      const t = times.get(job);
      t.native.push(native);
      t.page.push(inPage);
      t.ratio.push(inPage / native);
    }
  }
  await browser.close();
  console.log(`${options.label}: ${options.size} MiB, ${options.rounds} rounds; page: ${kernel}`);
  console.log('kind      job     native ms  page ms  page/native');
  for (const [job, t] of times) {
    console.log(`${job.kind.padEnd(9)} ${job.job.padEnd(7)} ${median(t.native).toFixed(1).padStart(9)}` +
                ` ${median(t.page).toFixed(1).padStart(8)}  ${median(t.ratio).toFixed(2).padStart(6)}`);
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
