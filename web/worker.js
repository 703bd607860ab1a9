// The page's worker: encodes or decodes one file at a time through the
// library's C interface, reading the file in chunks. The result is held
// here as Blobs (which the browser may keep out of memory) and handed over
// as one Blob at the end, or, once the page writes it to a file, posted in
// chunks as it comes, so that no more than a few MiB of either is held.
// The page ends this worker after each run: with it go its references to
// every Blob it made, which garbage collection alone may keep for long.
// It runs after the module's factory (createQuodrelModule) and the sizes of
// the C interface (QUODREL), which the page's build puts before it.
//
// From the page: {type: 'encode' | 'decode', file, name, resultName, toPage,
// askAt, holdAtMost} starts a run (name: the file's name, for the report;
// resultName: the result's, for a failed write's message; toPage:
// whether the page writes the result to a file; askAt: the held size at
// which to ask the page whether to write to a file instead, or null;
// holdAtMost: the most that may be held here); {type: 'taken'} says
// the page has written one posted chunk; {type: 'sink', to: 'page' |
// 'here'} answers 'large'. To the page: {type: 'ready', version, kernel},
// {type: 'large', held}, {type: 'chunk', bytes} (an ArrayBuffer),
// {type: 'progress', done}, {type: 'done', report, result} (result: the
// Blob, or null where the page wrote the file), {type: 'bad', report,
// line, context}, {type: 'failed', report, read} and {type: 'unsaved',
// report, held, why: 'too-large' | 'unreadable'}.
'use strict';

// Input read, and output room, per step.
const READ_SIZE = 1 << 20;
// Chunks posted before the page must have written one: the disk may be
// slower than the coder.
const CHUNKS_IN_FLIGHT = 16;
// The header line's CR LF.
const LINE_END_SIZE = 2;
const SIZE_T_BYTES = 4;
const INT64_BYTES = 8;
// Lines shown on each side of a bad line, and the characters shown of each.
const CONTEXT_LINES_AROUND = 2;
const CONTEXT_LINE_SHOWN = 100;
const LF = 0x0a;
const CR = 0x0d;
const TAB = 0x09;
const FIRST_PRINTABLE = 0x20;
const LAST_PRINTABLE = 0x7e;
// A body line's characters: the offset 0x30 for a value, up to the run
// lead "~".
const FIRST_FORMAT = 0x30;
const LAST_FORMAT = 0x7e;

const moduleReady = createQuodrelModule();
let chunksInFlight = 0;
let chunkTaken = null;
let sinkChosen = null;
// Where this run's result goes; set by run().
let output = null;

class ReadFailure extends Error {}

// Reads a file through its stream, which the browser reads ahead, into
// blocks of the caller's memory. A stream that ends before the file's size
// (the file was cut on disk since it was chosen) is a failed read, not the
// end of the file.
class FileBlocks {
  constructor(file) {
    this.reader = file.stream().getReader();
    this.left = new Uint8Array(0);
    this.size = file.size;
    this.read = 0;
  }

  // Fills `block` as far as the file goes; returns the bytes filled, 0 at
  // the end of the file.
  async fill(block) {
    let filled = 0;
    while (filled < block.length) {
      if (this.left.length === 0) {
        const part = await this.readPart();
        if (part === null) {
          break;
        }
        this.left = part;
      }
      const taken = Math.min(this.left.length, block.length - filled);
      block.set(this.left.subarray(0, taken), filled);
      this.left = this.left.subarray(taken);
      filled += taken;
    }
    return filled;
  }

  async readPart() {
    let part;
    try {
      part = await this.reader.read();
    } catch {
      throw new ReadFailure();
    }
    if (part.done) {
      if (this.read !== this.size) {
        throw new ReadFailure();
      }
      return null;
    }
    this.read += part.value.length;
    return part.value;
  }
}

class ResultUnsaved extends Error {
  constructor(why, held) {
    super(why);
    this.why = why;
    this.held = held;
  }
}

// Waits while the page has CHUNKS_IN_FLIGHT chunks still to write.
async function waitForPage() {
  while (chunksInFlight >= CHUNKS_IN_FLIGHT) {
    await new Promise((resolve) => { chunkTaken = resolve; });
  }
}

function postToPage(buffer) {
  postMessage({ type: 'chunk', bytes: buffer }, [buffer]);
  chunksInFlight += 1;
  return waitForPage();
}

// A run's result: held here as Blobs until it grows past `askAt`, where
// the page is asked whether to write it to a file as it comes; past
// `holdAtMost` it is not held at all.
class ResultOutput {
  constructor(toPage, askAt, holdAtMost) {
    this.parts = [];
    this.held = 0;
    this.toPage = toPage;
    this.askAt = askAt;
    this.holdAtMost = holdAtMost;
  }

  async put(bytes) {
    if (this.toPage) {
      await postToPage(bytes.slice().buffer);
      return;
    }
    this.parts.push(new Blob([bytes]));
    this.held += bytes.length;
    if (this.askAt !== null && this.held >= this.askAt) {
      this.askAt = null;
      await this.askPage();
    } else if (this.held > this.holdAtMost) {
      throw new ResultUnsaved('too-large', this.held);
    }
  }

  async askPage() {
    const answer = new Promise((resolve) => { sinkChosen = resolve; });
    postMessage({ type: 'large', held: this.held });
    if (await answer !== 'page') {
      return;
    }
    this.toPage = true;
    const held = this.parts;
    this.parts = [];
    for (const part of held) {
      await postToPage(await part.arrayBuffer());
    }
  }

  // The whole result as one Blob, read back at its end first: a Blob the
  // browser could not store fails there, and must not be offered.
  async finish() {
    if (this.toPage) {
      return null;
    }
    const result = new Blob(this.parts, { type: 'application/octet-stream' });
    this.parts = [];
    try {
      await result.slice(Math.max(result.size - 1, 0)).arrayBuffer();
    } catch {
      throw new ResultUnsaved('unreadable', result.size);
    }
    return result;
  }
}

// Hands `length` bytes of the module's memory at `address` to the run's
// output.
async function postChunk(module, address, length) {
  if (length === 0) {
    return;
  }
  await output.put(module.HEAPU8.subarray(address, address + length));
}

// Blocks of the module's memory, freed together after a run.
function allocate(module, sizes) {
  const addresses = sizes.map((size) => module._malloc(size));
  return { addresses, free: () => addresses.forEach((address) => module._free(address)) };
}

// A text of the library's, a report or a message, which `write(room, size)`
// writes into `size` bytes of the module's memory and whose length it
// returns.
function libraryText(module, size, write) {
  const memory = allocate(module, [size]);
  try {
    const [room] = memory.addresses;
    return module.UTF8ToString(room, write(room, size));
  } finally {
    memory.free();
  }
}

// The library's message naming the file `name`, which `write(name, length,
// room, size)` writes, as the page shows it: after a "?", as the programs.
function namingMessage(module, name, write) {
  const nameBytes = new TextEncoder().encode(name);
  const memory = allocate(module, [Math.max(nameBytes.length, 1)]);
  try {
    const [nameAddress] = memory.addresses;
    module.HEAPU8.set(nameBytes, nameAddress);
    const size = nameBytes.length + QUODREL.MESSAGE_BASE_SIZE;
    return `?${libraryText(module, size, (room, roomSize) =>
      write(nameAddress, nameBytes.length, room, roomSize))}`;
  } finally {
    memory.free();
  }
}

function report(module, write, inCount, outCount) {
  return libraryText(module, QUODREL.REPORT_SIZE,
                     (room, size) => write(inCount, outCount, room, size));
}

function assertProgress(used, written) {
  if (used === 0 && written === 0) {
    throw new Error('the coder made no progress');
  }
}

async function encodeFile(module, file, name) {
  const nameBytes = new TextEncoder().encode(file.name);
  const headerSize = nameBytes.length + LINE_END_SIZE;
  const roomSize = Math.max(module._quodrel_encoder_bound(READ_SIZE),
                            module._quodrel_encoder_finish_bound(),
                            QUODREL.ENCODE_MIN_OUT) + headerSize;
  const memory = allocate(module, [QUODREL.ENCODER_STATE_SIZE, Math.max(nameBytes.length, 1),
                                   READ_SIZE, roomSize, SIZE_T_BYTES]);
  const [encoder, nameAddress, input, room, inUsed] = memory.addresses;
  try {
    module.HEAPU8.set(nameBytes, nameAddress);
    module._quodrel_encoder_init(encoder, nameAddress, nameBytes.length);
    const blocks = new FileBlocks(file);
    const block = module.HEAPU8.subarray(input, input + READ_SIZE);
    for (let offset = 0, length; (length = await blocks.fill(block)) > 0;) {
      for (let taken = 0; taken < length;) {
        const written = module._quodrel_encoder_encode(encoder, input + taken, length - taken,
                                                       inUsed, room, roomSize);
        const used = module.HEAPU32[inUsed / SIZE_T_BYTES];
        assertProgress(used, written);
        taken += used;
        await postChunk(module, room, written);
      }
      offset += length;
      postMessage({ type: 'progress', done: offset });
    }
    while (!module._quodrel_encoder_finished(encoder)) {
      await postChunk(module, room, module._quodrel_encoder_finish(encoder, room, roomSize));
    }
    return { type: 'done', report: report(module, module._quodrel_encode_report,
                                          module._quodrel_encoder_in(encoder),
                                          module._quodrel_encoder_out(encoder)) };
  } finally {
    memory.free();
  }
}

function badLine(module, line, name) {
  return { type: 'bad', line: Number(line), report: namingMessage(module, name,
    (nameAddress, nameLength, room, size) =>
      module._quodrel_bad_line_message(line, nameAddress, nameLength, room, size)) };
}

async function decodeFile(module, file, name) {
  const roomSize = Math.max(READ_SIZE, QUODREL.DECODE_MIN_OUT);
  const memory = allocate(module, [QUODREL.DECODER_STATE_SIZE, READ_SIZE, roomSize, SIZE_T_BYTES,
                                   SIZE_T_BYTES]);
  const [decoder, input, room, textUsed, outWritten] = memory.addresses;
  const sizeAt = (address) => module.HEAPU32[address / SIZE_T_BYTES];
  try {
    module._quodrel_decoder_init(decoder);
    const blocks = new FileBlocks(file);
    const block = module.HEAPU8.subarray(input, input + READ_SIZE);
    for (let offset = 0, length; (length = await blocks.fill(block)) > 0;) {
      for (let taken = 0; taken < length;) {
        const line = module._quodrel_decoder_decode(decoder, input + taken, length - taken,
                                                    textUsed, room, roomSize, outWritten);
        if (line !== 0n) {
          return badLine(module, line, name);
        }
        assertProgress(sizeAt(textUsed), sizeAt(outWritten));
        taken += sizeAt(textUsed);
        await postChunk(module, room, sizeAt(outWritten));
      }
      offset += length;
      postMessage({ type: 'progress', done: offset });
    }
    const line = module._quodrel_decoder_finish(decoder, room, roomSize, outWritten);
    if (line !== 0n) {
      return badLine(module, line, name);
    }
    await postChunk(module, room, sizeAt(outWritten));
    return { type: 'done', report: report(module, module._quodrel_decode_report,
                                          module._quodrel_decoder_in(decoder),
                                          module._quodrel_decoder_out(decoder)) };
  } finally {
    memory.free();
  }
}

// A line of text as it can be shown: printable ASCII as it is, every other
// byte escaped, the CR of a CR LF line end left out; with where its first
// character outside the format's ("0" to "~") stands in the shown text,
// [start, end], or null.
function shownLine(bytes, endsWithLf) {
  const end = endsWithLf && bytes.at(-1) === CR ? bytes.length - 1 : bytes.length;
  let shown = '';
  let odd = null;
  for (const byte of bytes.subarray(0, end)) {
    const start = shown.length;
    if (byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE) {
      shown += String.fromCharCode(byte);
    } else if (byte === CR) {
      shown += '\\r';
    } else if (byte === TAB) {
      shown += '\\t';
    } else {
      shown += `\\x${byte.toString(16).padStart(2, '0').toUpperCase()}`;
    }
    if (odd === null && (byte < FIRST_FORMAT || byte > LAST_FORMAT)) {
      odd = [start, shown.length];
    }
  }
  return { text: shown, odd };
}

// The lines around line `bad` (the header is line 1): [{number, text, cut,
// odd}], each line's first CONTEXT_LINE_SHOWN bytes, read anew from the
// file.
async function linesAround(file, bad) {
  const first = Math.max(1, bad - CONTEXT_LINES_AROUND);
  const last = bad + CONTEXT_LINES_AROUND;
  const lines = [];
  let number = 1;
  let kept = [];
  let length = 0;
  const endLine = (endsWithLf) => {
    if (number >= first) {
      const { text, odd } = shownLine(Uint8Array.from(kept), endsWithLf);
      // The header may hold any character; a body line only the format's.
      lines.push({ number, text, cut: length > CONTEXT_LINE_SHOWN + 1,
                   odd: number === bad && number > 1 ? odd : null });
    }
    number += 1;
    kept = [];
    length = 0;
  };
  const blocks = new FileBlocks(file);
  const text = new Uint8Array(READ_SIZE);
  for (let filled; number <= last && (filled = await blocks.fill(text)) > 0;) {
    for (let i = 0; i < filled && number <= last; i += 1) {
      if (text[i] === LF) {
        endLine(true);
      } else if (number >= first) {
        length += 1;
        // One byte more than shown, for the CR of a line end.
        if (kept.length <= CONTEXT_LINE_SHOWN) {
          kept.push(text[i]);
        }
      }
    }
  }
  if (number <= last && length > 0) {
    endLine(false);
  }
  return lines;
}

// A read that failed has the library's message; any other fault, that one's
// asking too, is the page's own.
async function failedReport(failure, name) {
  try {
    if (failure instanceof ReadFailure) {
      const module = await moduleReady;
      return namingMessage(module, name, (nameAddress, nameLength, room, size) =>
        module._quodrel_failure_message(QUODREL.INPUT_READ_FAILED, nameAddress, nameLength, room,
                                        size));
    }
  } catch (fault) {
    failure = fault;
  }
  return `?Error in the page: ${failure.message}`;
}

// One run, which ends with one message whatever happens: a fault of the
// page must not leave it waiting.
async function run(message) {
  const code = message.type === 'encode' ? encodeFile : decodeFile;
  output = new ResultOutput(message.toPage, message.askAt, message.holdAtMost);
  let result;
  try {
    const module = await moduleReady;
    result = await code(module, message.file, message.name);
    if (result.type === 'bad') {
      result.context = await linesAround(message.file, result.line);
    } else if (result.type === 'done') {
      result.result = await output.finish();
    }
  } catch (failure) {
    result = await failedRun(failure, message);
  }
  output = null;
  postMessage(result);
}

// A result that could not be kept whole has the library's message for a
// failed write, naming the result; any other failure, failedReport's.
async function failedRun(failure, message) {
  if (failure instanceof ResultUnsaved) {
    const module = await moduleReady;
    const report = namingMessage(module, message.resultName,
      (nameAddress, nameLength, room, size) =>
        module._quodrel_failure_message(QUODREL.OUTPUT_WRITE_FAILED, nameAddress, nameLength,
                                        room, size));
    return { type: 'unsaved', report, why: failure.why, held: failure.held };
  }
  return { type: 'failed', report: await failedReport(failure, message.name),
           read: failure instanceof ReadFailure };
}

onmessage = ({ data }) => {
  if (data.type === 'taken') {
    chunksInFlight -= 1;
    if (chunkTaken) {
      chunkTaken();
      chunkTaken = null;
    }
  } else if (data.type === 'sink') {
    sinkChosen(data.to);
    sinkChosen = null;
  } else {
    run(data);
  }
};

moduleReady.then((module) => {
  postMessage({ type: 'ready', version: module.UTF8ToString(module._quodrel_version()),
                kernel: module.UTF8ToString(module._quodrel_kernel()) });
});
