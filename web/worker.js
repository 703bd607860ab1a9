// The page's worker: encodes or decodes one file at a time through the
// library's C interface, reading the file in chunks and posting the result
// in chunks as it comes, so that no more than a few MiB of either is held.
// It runs after the module's factory (createQuodrelModule) and the sizes of
// the C interface (QUODREL), which the page's build puts before it.
//
// From the page: {type: 'encode' | 'decode', file, name} starts a run
// (name: the file's name, for the report); {type: 'taken'} says the page
// has taken one posted chunk. To the page: {type: 'ready', version,
// kernel}, {type: 'chunk', bytes}, {type: 'progress', done},
// {type: 'done', report}, {type: 'bad', report, line} and
// {type: 'failed', report}.
'use strict';

// Input read, and output room, per step.
const READ_SIZE = 1 << 20;
// Chunks posted before the page must have taken one: the page may write
// them to a disk slower than the coder.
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

const moduleReady = createQuodrelModule();
let chunksInFlight = 0;
let chunkTaken = null;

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

// Posts `length` bytes of the module's memory at `address` as a Blob of
// their own (which the browser may keep out of memory), then waits while
// the page holds CHUNKS_IN_FLIGHT chunks.
async function postChunk(module, address, length) {
  if (length === 0) {
    return;
  }
  const bytes = new Blob([module.HEAPU8.subarray(address, address + length)]);
  postMessage({ type: 'chunk', bytes });
  chunksInFlight += 1;
  while (chunksInFlight >= CHUNKS_IN_FLIGHT) {
    await new Promise((resolve) => { chunkTaken = resolve; });
  }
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
// byte escaped, the CR of a CR LF line end left out.
function shownLine(bytes, endsWithLf) {
  const end = endsWithLf && bytes.at(-1) === CR ? bytes.length - 1 : bytes.length;
  let shown = '';
  for (const byte of bytes.subarray(0, end)) {
    if (byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE) {
      shown += String.fromCharCode(byte);
    } else if (byte === CR) {
      shown += '\\r';
    } else if (byte === TAB) {
      shown += '\\t';
    } else {
      shown += `\\x${byte.toString(16).padStart(2, '0').toUpperCase()}`;
    }
  }
  return shown;
}

// The lines around line `bad` (the header is line 1): [{number, text, cut}],
// each line's first CONTEXT_LINE_SHOWN bytes, read anew from the file.
async function linesAround(file, bad) {
  const first = Math.max(1, bad - CONTEXT_LINES_AROUND);
  const last = bad + CONTEXT_LINES_AROUND;
  const lines = [];
  let number = 1;
  let kept = [];
  let length = 0;
  const endLine = (endsWithLf) => {
    if (number >= first) {
      const text = shownLine(Uint8Array.from(kept), endsWithLf);
      lines.push({ number, text, cut: length > CONTEXT_LINE_SHOWN + 1 });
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
  let result;
  try {
    const module = await moduleReady;
    result = await code(module, message.file, message.name);
    if (result.type === 'bad') {
      result.context = await linesAround(message.file, result.line);
    }
  } catch (failure) {
    result = { type: 'failed', report: await failedReport(failure, message.name) };
  }
  postMessage(result);
}

onmessage = ({ data }) => {
  if (data.type === 'taken') {
    chunksInFlight -= 1;
    if (chunkTaken) {
      chunkTaken();
      chunkTaken = null;
    }
  } else {
    run(data);
  }
};

moduleReady.then((module) => {
  postMessage({ type: 'ready', version: module.UTF8ToString(module._quodrel_version()),
                kernel: module.UTF8ToString(module._quodrel_kernel()) });
});
