// The page: picks the module the browser can run, starts its worker, hands
// it the chosen file and gathers the result as a Blob, or writes it to a
// file chosen with the save picker where the browser has one and the
// result is large.
'use strict';

// A module whose one function returns a 128-bit vector (i32.const 0,
// i32x4.splat): it validates only where the browser has WebAssembly SIMD.
const SIMD_PROBE = Uint8Array.of(0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
                                 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
                                 0x03, 0x02, 0x01, 0x00,
                                 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x11, 0x0b);
// Results from this size on are written to a file as they come, where the
// browser can.
const SAVE_AS_IT_COMES_FROM = 256 * 1024 * 1024;
// The header line searched for the decoded file's name.
const HEADER_READ_SIZE = 64 * 1024;
const NAME_LONGEST = 120;
const LF = 0x0a;
const CR = 0x0d;
const DECODED_FALLBACK_NAME = 'decoded.bin';
const ENCODED_SUFFIX = '.qdl';
const BYTES_PER_KIB = 1024;
const SIZE_UNITS = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
// Names Windows keeps for devices, whatever the extension.
const DEVICE_NAME = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
// Characters no file name may hold on some system, and the replacement
// character of bytes that are no UTF-8.
const UNSAFE_IN_NAME = /[\u0000-\u001f\u007f"*<>?|\ufffd]/g;

const element = (id) => document.getElementById(id);
const view = {
  encodeFile: element('encode-file'),
  decodeFile: element('decode-file'),
  running: element('running'),
  progress: element('progress'),
  cancel: element('cancel'),
  report: element('report'),
  context: element('context'),
  advice: element('advice'),
  result: element('result'),
  saveTo: element('save-to'),
  download: element('download'),
  saved: element('saved'),
  about: element('about'),
};

const moduleKind = WebAssembly.validate(SIMD_PROBE) ? 'simd' : 'plain';
const workerUrl = URL.createObjectURL(new Blob([quodrelWorkerSources[moduleKind]],
                                               { type: 'text/javascript' }));
let worker = null;
let run = null;
let downloadUrl = null;
let choices = 0;

function sizeText(bytes) {
  let unit = 0;
  let value = bytes;
  while (value >= BYTES_PER_KIB && unit < SIZE_UNITS.length - 1) {
    value /= BYTES_PER_KIB;
    unit += 1;
  }
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

// The decoded file's name: the last component of the header's name (after
// '/', '\' or ':'), with what no file name may hold replaced; the header
// comes from whoever sent the text and names nothing else.
function safeName(headerName) {
  const last = headerName.split(/[/\\:]/).pop();
  let name = last.replace(UNSAFE_IN_NAME, '_').replace(/^[\s.]+|[\s.]+$/g, '');
  name = Array.from(name).slice(0, NAME_LONGEST).join('');
  if (DEVICE_NAME.test(name)) {
    name = `_${name}`;
  }
  return name === '' ? DECODED_FALLBACK_NAME : name;
}

// A text that cannot be read here fails its run with the read error, and
// the name does not matter.
async function decodedName(file) {
  let start;
  try {
    start = new Uint8Array(await file.slice(0, HEADER_READ_SIZE).arrayBuffer());
  } catch {
    return DECODED_FALLBACK_NAME;
  }
  const lineEnd = start.indexOf(LF);
  if (lineEnd < 0) {
    return DECODED_FALLBACK_NAME;
  }
  const nameEnd = start[lineEnd - 1] === CR ? lineEnd - 1 : lineEnd;
  return safeName(new TextDecoder().decode(start.subarray(0, nameEnd)));
}

// Where a result goes: the worker's Blobs as parts of one, or a file
// written as they come.
class BlobSink {
  constructor() {
    this.parts = [];
  }

  async write(bytes) {
    this.parts.push(bytes);
  }

  async close() {
    return new Blob(this.parts, { type: 'application/octet-stream' });
  }

  discard() {
    this.parts = [];
  }
}

class FileSink {
  constructor(writable) {
    this.writable = writable;
  }

  write(bytes) {
    return this.writable.write(bytes);
  }

  async close() {
    await this.writable.close();
    return null;
  }

  discard() {
    this.writable.abort().catch(() => {});
  }
}

function showFinished(text, context) {
  view.running.hidden = true;
  view.report.value = text;
  view.context.hidden = context === undefined;
  view.advice.hidden = context === undefined;
  view.context.textContent = context ?? '';
}

function contextText(lines, bad) {
  const width = String(lines.at(-1)?.number ?? bad).length;
  return lines.map(({ number, text, cut }) => {
    const mark = number === bad ? '>' : ' ';
    return `${mark} ${String(number).padStart(width)} | ${text}${cut ? ' ...' : ''}`;
  }).join('\n') || `> ${bad} | (the text ends here)`;
}

function offerDownload(blob, name) {
  downloadUrl = URL.createObjectURL(blob);
  view.download.href = downloadUrl;
  view.download.download = name;
  view.download.textContent = `Save ${name} (${sizeText(blob.size)})`;
  view.download.hidden = false;
}

// The end of a run: the result offered, or discarded after a bad line or a
// failed read. A result that fails to close stays the current run, for
// failWrite.
async function finishRun(message) {
  const finished = run;
  if (message.type !== 'done') {
    run = null;
    finished.sink.discard();
    showFinished(message.report, message.context && contextText(message.context, message.line));
    return;
  }
  const blob = await finished.sink.close();
  run = null;
  showFinished(message.report);
  if (blob) {
    offerDownload(blob, finished.resultName);
  } else {
    view.saved.textContent = `Saved as ${finished.resultName}`;
    view.saved.hidden = false;
  }
}

// A result that cannot be written is no result: the run stops, with the
// programs' message for a failed write.
function failWrite(failed) {
  if (run !== failed) {
    return;
  }
  cancelRun();
  showFinished(`?error writing file "${failed.resultName}"`);
}

function handleMessage({ data }) {
  if (data.type === 'ready') {
    view.about.textContent = `quodrel ${data.version}, kernel ${data.kernel}, runs in this ` +
                             'browser only';
    return;
  }
  const current = run;
  if (data.type === 'chunk') {
    const bytes = data.bytes;
    // Written in order; after a failed write the rest of the chain is
    // skipped.
    current.written = current.written.then(() => current.sink.write(bytes))
      .then(() => worker.postMessage({ type: 'taken' }));
    current.written.catch(() => failWrite(current));
  } else if (data.type === 'progress') {
    view.progress.value = data.done;
  } else {
    current.written.then(() => finishRun(data)).catch(() => failWrite(current));
  }
}

function startWorker() {
  worker = new Worker(workerUrl);
  worker.onmessage = handleMessage;
  worker.onerror = (event) => {
    event.preventDefault();
    if (run) {
      run.sink.discard();
      run = null;
      showFinished(`?Error in the page: ${event.message}`);
    }
  };
}

function clearResult() {
  if (downloadUrl) {
    URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
  }
  view.download.hidden = true;
  view.saved.hidden = true;
  view.saveTo.hidden = true;
  view.context.hidden = true;
  view.advice.hidden = true;
  view.report.value = '';
}

function startRun(job, file, resultName, sink) {
  run = { sink, resultName, written: Promise.resolve() };
  view.progress.max = Math.max(file.size, 1);
  view.progress.value = 0;
  view.running.hidden = false;
  view.result.scrollIntoView({ block: 'nearest' });
  view.report.value = `${job === 'encode' ? 'Encoding' : 'Decoding'} ${file.name} ` +
                      `(${sizeText(file.size)})`;
  worker.postMessage({ type: job, file, name: file.name });
}

// A large result where the browser can write a file as it comes: the save
// picker needs a click of its own, so the page asks for one.
function offerSavePicker(job, file, resultName) {
  view.saveTo.textContent = `Choose where to save ${resultName}`;
  view.saveTo.hidden = false;
  view.report.value = `${file.name} is ${sizeText(file.size)}: the result is written as it comes.`;
  view.saveTo.onclick = async () => {
    let writable;
    try {
      const handle = await window.showSaveFilePicker({ suggestedName: resultName });
      writable = await handle.createWritable();
    } catch {
      return;
    }
    view.saveTo.hidden = true;
    startRun(job, file, resultName, new FileSink(writable));
  };
}

// The worker takes one run at a time: a choice made while the name of an
// earlier one was still being read replaces it.
async function choose(job, file) {
  if (!file) {
    return;
  }
  cancelRun();
  clearResult();
  const choice = ++choices;
  const resultName = job === 'encode' ? file.name + ENCODED_SUFFIX : await decodedName(file);
  if (choice !== choices) {
    return;
  }
  if (file.size >= SAVE_AS_IT_COMES_FROM && 'showSaveFilePicker' in window) {
    offerSavePicker(job, file, resultName);
  } else {
    startRun(job, file, resultName, new BlobSink());
  }
}

// Stops the worker where it stands and starts a fresh one for the next run.
function cancelRun() {
  if (!run) {
    return;
  }
  worker.terminate();
  run.sink.discard();
  run = null;
  startWorker();
}

// A file dropped on one of the two boxes gets its job; elsewhere a .qdl
// text is decoded and any other file encoded.
function dropJob(target, file) {
  const zone = target.closest?.('.zone')?.id;
  if (zone) {
    return zone === 'encode-zone' ? 'encode' : 'decode';
  }
  return file.name.toLowerCase().endsWith(ENCODED_SUFFIX) ? 'decode' : 'encode';
}

function listen() {
  // The input is emptied after each choice, so that choosing the same file
  // again starts another run.
  for (const [input, job] of [[view.encodeFile, 'encode'], [view.decodeFile, 'decode']]) {
    input.addEventListener('change', () => {
      const file = input.files[0];
      input.value = '';
      choose(job, file);
    });
  }
  view.cancel.addEventListener('click', () => {
    cancelRun();
    showFinished('Cancelled.');
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (file) {
      choose(dropJob(event.target, file), file);
    }
  });
}

startWorker();
listen();
