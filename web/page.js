// The page: picks the module the browser can run, starts its worker, hands
// it the chosen, dropped or pasted file and offers the result: a Blob to
// download, or a file written as it comes through the save picker where
// the browser has one and the result is large. It says "Done" only for a
// result the download or the file holds whole.
'use strict';

// A module whose one function returns a 128-bit vector (i32.const 0,
// i32x4.splat): it validates only where the browser has WebAssembly SIMD.
const SIMD_PROBE = Uint8Array.of(0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
                                 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
                                 0x03, 0x02, 0x01, 0x00,
                                 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x11, 0x0b);
const MIB = 1024 * 1024;
// Results from this size on are written to a file as they come, where the
// browser can: an input of this size is asked for a file before its run,
// and a result that grows to it during its run.
const SAVE_AS_IT_COMES_FROM = 256 * MIB;
// The most of a result the page lets the browser hold as a Blob. Chromium
// keeps Blobs in memory alone in a private window, and refuses them past
// about 2 GiB there; a phone holds less, which reading the result back
// before offering it finds.
const BLOB_HELD_AT_MOST = 1024 * MIB;
// The size of the ArrayBuffer that has the page's collector free the Blobs
// it let go of: smaller ones left up to three results alive in Chromium.
const COLLECTION_PRESSURE = 256 * MIB;
// The start of a text, read for its header line and to tell a text from
// other files.
const HEADER_READ_SIZE = 64 * 1024;
// No header line is longer: it names one file.
const HEADER_LONGEST = 1024;
// A body line holds at most 76 characters; a few more allow for spaces a
// mail program added at its end.
const BODY_LINE_LONGEST = 80;
const NAME_LONGEST = 120;
const LF = 0x0a;
const CR = 0x0d;
const TAB = 0x09;
const FIRST_PRINTABLE = 0x20;
const DELETE = 0x7f;
// A body line's characters: the offset 0x30 for a value, up to the run
// lead "~".
const FIRST_FORMAT = 0x30;
const LAST_FORMAT = 0x7e;
const DECODED_FALLBACK_NAME = 'decoded.bin';
const PASTED_NAME = 'pasted text';
const ENCODED_SUFFIX = '.qdl';
const BYTES_PER_KIB = 1024;
const SIZE_UNITS = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
// Names Windows keeps for devices, whatever the extension.
const DEVICE_NAME = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
// Characters no file name may hold on some system, and the replacement
// character of bytes that are no UTF-8.
const UNSAFE_IN_NAME = /[\u0000-\u001f\u007f"*<>?|\ufffd]/g;
// How long the box under a dragged file stays lit after the last dragover.
const DRAG_LINGER_MS = 150;

const element = (id) => document.getElementById(id);
const view = {
  encodeFile: element('encode-file'),
  decodeFile: element('decode-file'),
  paste: element('paste'),
  result: element('result'),
  heading: element('result-heading'),
  running: element('running'),
  progress: element('progress'),
  cancel: element('cancel'),
  report: element('report'),
  headerLine: element('header-line'),
  advice: element('advice'),
  encodeInstead: element('encode-instead'),
  context: element('context'),
  saveNote: element('save-note'),
  saveTo: element('save-to'),
  keepHere: element('keep-here'),
  download: element('download'),
  saved: element('saved'),
  about: element('about'),
};

const moduleKind = WebAssembly.validate(SIMD_PROBE) ? 'simd' : 'plain';
const workerUrl = URL.createObjectURL(new Blob([quodrelWorkerSources[moduleKind]],
                                               { type: 'text/javascript' }));
const canSaveAsItComes = 'showSaveFilePicker' in window;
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

// ---- What a text is ----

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

const isControl = (byte) => (byte < FIRST_PRINTABLE && byte !== TAB && byte !== CR &&
                             byte !== LF) || byte === DELETE;

// The lines of `bytes` without their line ends; the last, which may be cut
// short by the end of what was read, apart.
function splitLines(bytes) {
  const lines = [];
  let start = 0;
  for (let end; (end = bytes.indexOf(LF, start)) >= 0; start = end + 1) {
    lines.push(bytes.subarray(start, bytes[end - 1] === CR ? end - 1 : end));
  }
  return { lines, rest: bytes.subarray(start) };
}

const isBodyLine = (line) => line.length > 0 && line.length <= BODY_LINE_LONGEST &&
                             line.every((byte) => byte >= FIRST_FORMAT && byte <= LAST_FORMAT);

// What the start of a file says of it: 'empty'; 'other' for a file that
// is no text of this kind at all (a zero or control byte in its header
// line, a header line longer than any, no zero byte in a text, or most of
// its first lines not made of the format's characters); else 'text', which
// a bad line then means was damaged on its way.
function kindOf(start, size) {
  if (size === 0) {
    return 'empty';
  }
  const { lines, rest } = splitLines(start);
  const header = lines[0] ?? rest;
  if (header.length > HEADER_LONGEST || header.some(isControl) || start.includes(0)) {
    return 'other';
  }
  const body = lines.slice(1);
  const bodyLike = body.filter(isBodyLine).length;
  return body.length > 0 && bodyLike * 2 < body.length ? 'other' : 'text';
}

// A text's header line (its first, which names the file), its decoded
// file's name, and what kind of file it is. A file that cannot be read
// here fails its run with the read error, and none of these matter.
async function inspectText(file) {
  let start;
  try {
    start = new Uint8Array(await file.slice(0, HEADER_READ_SIZE).arrayBuffer());
  } catch {
    return { header: null, name: DECODED_FALLBACK_NAME, kind: 'text' };
  }
  const kind = kindOf(start, file.size);
  const lineEnd = start.indexOf(LF);
  if (lineEnd < 0 || kind !== 'text') {
    return { header: null, name: DECODED_FALLBACK_NAME, kind };
  }
  const nameEnd = start[lineEnd - 1] === CR ? lineEnd - 1 : lineEnd;
  const header = new TextDecoder().decode(start.subarray(0, nameEnd));
  return { header, name: safeName(header), kind };
}

// ---- Showing a run ----

function showOnly(...shown) {
  for (const part of [view.running, view.headerLine, view.advice, view.encodeInstead,
                      view.context, view.saveNote, view.saveTo, view.keepHere, view.download,
                      view.saved]) {
    part.hidden = !shown.includes(part);
  }
}

// The result's heading, its look ('ok', 'failed', 'asking' or none) and
// the report line, which alone is announced.
function showState(state, heading, report) {
  view.result.hidden = false;
  view.result.dataset.state = state;
  view.heading.textContent = heading;
  view.report.value = report;
}

// After a run the result takes the focus, so that its heading is read
// first and it is in view on a small screen.
function focusResult() {
  view.heading.focus({ preventScroll: true });
  view.result.scrollIntoView({ block: 'start' });
}

// The line a decode took for the header, where it had one; false where not.
function showHeaderLine(inspected) {
  const header = inspected?.header ?? null;
  if (header !== null) {
    view.headerLine.textContent = `Header, line 1: ${header}`;
  }
  return header !== null;
}

// The lines around a bad line, the bad one and its first character
// outside the format marked.
function showContext(lines, bad) {
  view.context.replaceChildren();
  const width = String(lines.at(-1)?.number ?? bad).length;
  if (lines.length === 0) {
    const end = document.createElement('mark');
    end.textContent = `> ${bad} | (the text ends here)`;
    view.context.append(end);
    return;
  }
  lines.forEach(({ number, text, cut, odd }, index) => {
    const isBad = number === bad;
    const line = document.createElement(isBad ? 'mark' : 'span');
    line.append(`${isBad ? '>' : ' '} ${String(number).padStart(width)} | `);
    if (odd) {
      const oddChar = document.createElement('strong');
      oddChar.textContent = text.slice(odd[0], odd[1]);
      line.append(text.slice(0, odd[0]), oddChar, text.slice(odd[1]));
    } else {
      line.append(text);
    }
    line.append(cut ? ' ...' : '');
    view.context.append(line, index < lines.length - 1 ? '\n' : '');
  });
}

function paragraphs(...texts) {
  view.advice.replaceChildren(...texts.map((text) => {
    const paragraph = document.createElement('p');
    paragraph.textContent = text;
    return paragraph;
  }));
}

// A bad line, with advice for what the file was: no text, an empty file
// or a text damaged on its way.
function showBadLine(finished, message) {
  const { inspected, file } = finished;
  const what = file.name === PASTED_NAME ? 'The pasted text' : 'This file';
  if (inspected.kind === 'empty') {
    showState('failed', 'Nothing to decode', message.report);
    paragraphs(`${what} is empty: it holds no text at all. Check that it is the right ` +
               'file, or ask the sender for it again.');
    showOnly(view.advice);
  } else if (inspected.kind === 'other') {
    showState('failed', 'Not a .qdl text', message.report);
    paragraphs(`${what} is not a .qdl text but another kind of file: its first ` +
               'lines are not lines of this format. A .qdl text begins with a line naming ' +
               'the file, then short lines of letters, digits and signs.');
    view.encodeInstead.onclick = () => choose('encode', file);
    showOnly(view.advice, ...(file.name === PASTED_NAME ? [] : [view.encodeInstead]));
  } else {
    showState('failed', 'The text is damaged', message.report);
    const advice = ['The text was changed on its way here: the line marked > breaks the ' +
                    'format. Ask the sender for it again, best as an attached file.'];
    const hasHeader = showHeaderLine(inspected);
    if (message.line <= 2 && hasHeader) {
      advice.push('The first line is taken as the header, which names the file. If that ' +
                  'line is not the text\'s own, start the text from its first line.');
    }
    paragraphs(...advice);
    showContext(message.context, message.line);
    showOnly(view.advice, view.context, ...(hasHeader ? [view.headerLine] : []));
  }
}

function offerDownload(blob, name) {
  downloadUrl = URL.createObjectURL(blob);
  view.download.href = downloadUrl;
  view.download.download = name;
  view.download.textContent = `Save ${name} (${sizeText(blob.size)})`;
}

function showDone(finished, message) {
  showState('ok', 'Done', message.report);
  const shown = [];
  if (finished.job === 'decode' && showHeaderLine(finished.inspected)) {
    shown.push(view.headerLine);
  }
  if (message.result) {
    offerDownload(message.result, finished.resultName);
    shown.push(view.download);
  } else {
    view.saved.textContent = `Saved as ${finished.resultName}`;
    shown.push(view.saved);
  }
  showOnly(...shown);
}

// A result that could not be kept whole: the programs' message for a
// failed write, what happened and what to do.
function showUnsaved({ report, why, held }) {
  showState('failed', 'Not saved', report);
  const elsewhere = 'Use the programs quodrel and unquodrel, or a browser that can write a ' +
                    'file as it comes (Chrome or Edge on a computer).';
  if (why === 'too-large') {
    paragraphs(`The result grew past ${sizeText(held)}, more than this browser can safely ` +
               'hold for a download, and this browser cannot write a file as it comes. ' +
               'Nothing was saved.', elsewhere);
  } else {
    paragraphs(`The browser could not keep the result (${sizeText(held)}): it had no room ` +
               'left for it, as happens in a private window or on a phone. Nothing was ' +
               'saved. Try again in a normal window with fewer tabs open.', elsewhere);
  }
  showOnly(view.advice);
}

// A file that could not be read, or a fault of the page itself.
function showFailed(report, read = false) {
  showState('failed', 'Failed', report);
  if (read) {
    paragraphs('The file could not be read to its end: it may have changed or moved since ' +
               'it was chosen. Choose it again.');
    showOnly(view.advice);
  } else {
    showOnly();
  }
}

// ---- Runs ----

// The end of a run: the worker goes, and with it every Blob it made but
// the result; then the result is offered, or the failure shown.
async function finishRun(message) {
  const finished = run;
  if (message.type === 'done' && finished.fileSink) {
    await finished.fileSink.close();
  }
  run = null;
  restartWorker();
  if (message.type === 'done') {
    showDone(finished, message);
  } else {
    finished.fileSink?.abort().catch(() => {});
    if (message.type === 'bad') {
      showBadLine(finished, message);
    } else if (message.type === 'unsaved') {
      showUnsaved(message);
    } else {
      showFailed(message.report, message.read);
    }
  }
  focusResult();
}

// A result that cannot be written is no result: the run stops, with the
// programs' message for a failed write.
function failWrite(failed) {
  if (run !== failed) {
    return;
  }
  cancelRun();
  showState('failed', 'Not saved', `?error writing file "${failed.resultName}"`);
  paragraphs('The file could not be written: the disk may be full, or the file taken away. ' +
             'Part of it may be there; it is not the whole result.');
  showOnly(view.advice);
  focusResult();
}

function handleMessage({ data }) {
  if (data.type === 'ready') {
    // For whoever looks into the page: the build and the kernel it runs.
    view.about.title = `quodrel ${data.version}, kernel ${data.kernel}`;
    if (!view.about.dataset.kernel) {
      console.info(view.about.title);
    }
    view.about.dataset.kernel = data.kernel;
    return;
  }
  const current = run;
  if (data.type === 'chunk') {
    const bytes = data.bytes;
    // Written in order; after a failed write the rest of the chain is
    // skipped.
    current.written = current.written.then(() => current.fileSink.write(bytes))
      .then(() => worker.postMessage({ type: 'taken' }));
    current.written.catch(() => failWrite(current));
  } else if (data.type === 'progress') {
    view.progress.value = data.done;
  } else if (data.type === 'large') {
    askForFile(current, data.held);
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
      run.fileSink?.abort().catch(() => {});
      run = null;
      showFailed(`?Error in the page: ${event.message}`);
    }
  };
}

function restartWorker() {
  worker.terminate();
  startWorker();
}

// The browser frees a Blob's bytes only once the page's object for it is
// collected, and the page's collector, which does not count Blobs, may not
// run for many results: a large ArrayBuffer, which it counts, made and
// dropped has it collect now. Its pages are never touched, so it costs no
// memory; where it cannot be had, the result read back before it is
// offered still finds a browser that ran out of room.
function collectLetGo() {
  try {
    let pressure = new ArrayBuffer(COLLECTION_PRESSURE);
    pressure = null;
    return pressure;
  } catch {
    return null;
  }
}

// Every earlier result let go before the next run: its download's URL
// revoked and its Blob collected, so that the browser frees its bytes.
function clearResult() {
  if (downloadUrl) {
    URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    // After the next run has started: the worker goes on meanwhile.
    window.setTimeout(collectLetGo);
  }
  view.download.removeAttribute('href');
  view.headerLine.textContent = '';
  view.context.replaceChildren();
  showOnly();
}

// A run's result goes to `fileSink` where there is one; else it is held
// in the browser, which asks for a file once it grows large unless `ask`
// is false (the user chose the download already).
function startRun(job, file, resultName, inspected, fileSink = null, ask = true) {
  run = { job, file, resultName, inspected, fileSink, written: Promise.resolve() };
  view.progress.max = Math.max(file.size, 1);
  view.progress.value = 0;
  showState('', job === 'encode' ? 'Encoding' : 'Decoding',
            `${job === 'encode' ? 'Encoding' : 'Decoding'} ${file.name} (${sizeText(file.size)})`);
  showOnly(view.running);
  view.result.scrollIntoView({ block: 'nearest' });
  worker.postMessage({ type: job, file, name: file.name, resultName, toPage: fileSink !== null,
                       askAt: canSaveAsItComes && ask ? SAVE_AS_IT_COMES_FROM : null,
                       holdAtMost: BLOB_HELD_AT_MOST });
}

async function pickFile(resultName) {
  try {
    const handle = await window.showSaveFilePicker({ suggestedName: resultName });
    return await handle.createWritable();
  } catch {
    return null;
  }
}

// Asks for a place to write a large result: the save picker needs a click
// of its own. `onPicked(writable)` goes on with the file, `onKept()` with
// the result held in the browser; a cancelled picker says so and offers
// both again.
function offerChoice(resultName, note, onPicked, onKept) {
  view.saveNote.textContent = note;
  view.saveTo.textContent = `Choose where to save ${resultName}`;
  view.keepHere.textContent = `Download normally instead (up to ${sizeText(BLOB_HELD_AT_MOST)})`;
  view.saveTo.onclick = async () => {
    const writable = await pickFile(resultName);
    if (writable) {
      onPicked(writable);
      return;
    }
    view.saveNote.textContent = 'The save dialog was cancelled: nothing was written. Choose ' +
                                'where to save it, or download it normally, which works while ' +
                                `the result stays under ${sizeText(BLOB_HELD_AT_MOST)}.`;
    view.saveTo.focus();
  };
  view.keepHere.onclick = onKept;
  showState('asking', 'Choose where to save', view.report.value);
  view.saveTo.focus();
}

const writeNote = 'so that the browser need not hold it all, the page writes it straight to a ' +
                  'file as it comes. Press the button below and choose where to save it; the ' +
                  'browser asks for this once, with a save dialog.';

// A large input where the browser can write a file as it comes: the file
// is asked for before the run.
function offerSaveBefore(job, file, resultName, inspected) {
  showState('asking', 'Choose where to save',
            `${file.name} is ${sizeText(file.size)}: the result is written as it comes.`);
  showOnly(view.saveNote, view.saveTo, view.keepHere);
  offerChoice(resultName, `The result will be large: ${writeNote}`,
              (writable) => startRun(job, file, resultName, inspected, new FileSink(writable)),
              () => startRun(job, file, resultName, inspected, null, false));
}

// A result that grew large during its run: the worker waits for the
// answer, holding what it has made.
function askForFile(asking, held) {
  const answer = (to) => {
    if (run !== asking) {
      return;
    }
    showState('', asking.job === 'encode' ? 'Encoding' : 'Decoding', view.report.value);
    showOnly(view.running);
    worker.postMessage({ type: 'sink', to });
  };
  showOnly(view.running, view.saveNote, view.saveTo, view.keepHere);
  offerChoice(asking.resultName, `The result is already ${sizeText(held)} and growing: ` +
              writeNote,
              (writable) => {
                asking.fileSink = new FileSink(writable);
                answer('page');
              },
              () => answer('here'));
}

// A file written as it comes, through the save picker's writable.
class FileSink {
  constructor(writable) {
    this.writable = writable;
  }

  write(bytes) {
    return this.writable.write(bytes);
  }

  close() {
    return this.writable.close();
  }

  abort() {
    return this.writable.abort();
  }
}

// The worker takes one run at a time: a choice made while the start of an
// earlier one was still being read replaces it.
async function choose(job, file) {
  cancelRun();
  clearResult();
  const choice = ++choices;
  const inspected = job === 'decode' ? await inspectText(file) : null;
  if (choice !== choices) {
    return;
  }
  const resultName = job === 'encode' ? file.name + ENCODED_SUFFIX : inspected.name;
  if (file.size >= SAVE_AS_IT_COMES_FROM && canSaveAsItComes) {
    offerSaveBefore(job, file, resultName, inspected);
  } else {
    startRun(job, file, resultName, inspected);
  }
}

// Stops the worker where it stands and starts a fresh one for the next run.
function cancelRun() {
  if (!run) {
    return;
  }
  run.fileSink?.abort().catch(() => {});
  run = null;
  restartWorker();
}

// A text pasted or dropped as text is decoded as a file of its UTF-8.
function chooseText(text) {
  choose('decode', new File([new TextEncoder().encode(text)], PASTED_NAME));
}

// A file given without a box: decoded if its start looks like a text,
// whatever its name, and encoded otherwise.
async function chooseByContent(file) {
  let start;
  try {
    start = new Uint8Array(await file.slice(0, HEADER_READ_SIZE).arrayBuffer());
  } catch {
    start = new Uint8Array(0);
  }
  choose(kindOf(start, file.size) === 'text' ? 'decode' : 'encode', file);
}

function refuseMany(count) {
  cancelRun();
  clearResult();
  showState('failed', 'One file at a time', `${count} files were dropped.`);
  paragraphs('Drop or choose one file at a time: each gets its own report and download.');
  showOnly(view.advice);
  focusResult();
}

// ---- Dragging and dropping ----

const dropZoneOf = (target) => target.closest?.('.zone') ?? null;
let dragLinger = 0;

// The box that will take the dragged file lights up; outside the boxes,
// the page does.
function showDropTarget(zone) {
  for (const box of document.querySelectorAll('.zone')) {
    box.classList.toggle('drop-target', box === zone);
  }
  document.body.classList.toggle('drop-target', zone === null);
  window.clearTimeout(dragLinger);
  dragLinger = window.setTimeout(clearDropTarget, DRAG_LINGER_MS);
}

function clearDropTarget() {
  window.clearTimeout(dragLinger);
  for (const lit of document.querySelectorAll('.drop-target')) {
    lit.classList.remove('drop-target');
  }
}

function takeDrop(event) {
  event.preventDefault();
  clearDropTarget();
  const { files } = event.dataTransfer;
  const zone = dropZoneOf(event.target)?.id;
  if (files.length > 1) {
    refuseMany(files.length);
  } else if (files.length === 1) {
    if (zone) {
      choose(zone === 'encode-zone' ? 'encode' : 'decode', files[0]);
    } else {
      chooseByContent(files[0]);
    }
  } else {
    const text = event.dataTransfer.getData('text/plain');
    if (text) {
      chooseText(text);
    }
  }
}

function takePaste(event) {
  const { files } = event.clipboardData;
  const text = event.clipboardData.getData('text/plain');
  if (files.length === 0 && !text) {
    return;
  }
  event.preventDefault();
  if (files.length > 1) {
    refuseMany(files.length);
  } else if (files.length === 1) {
    chooseByContent(files[0]);
  } else {
    chooseText(text);
  }
}

function listen() {
  // The input is emptied after each choice, so that choosing the same file
  // again starts another run.
  for (const [input, job] of [[view.encodeFile, 'encode'], [view.decodeFile, 'decode']]) {
    input.addEventListener('change', () => {
      const file = input.files[0];
      input.value = '';
      if (file) {
        choose(job, file);
      }
    });
  }
  view.cancel.addEventListener('click', () => {
    cancelRun();
    showState('', 'Cancelled', 'Cancelled.');
    showOnly();
    focusResult();
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    showDropTarget(dropZoneOf(event.target));
  });
  document.addEventListener('drop', takeDrop);
  document.addEventListener('paste', takePaste);
}

startWorker();
listen();
