// Checks our AMF readers and writers of both generations (through
// amf_json) against independent AMF codecs from npm, both ways:
//  - what the npm encoders write, wrapped in a packet, reads into the JSON
//    that the encoded value stands for (references included where an
//    encoder writes them);
//  - what our writer produces, stripped of the packet envelope, decodes
//    there to the source value, and is byte-equal to their encoding where
//    the encoding is unique (no repeated strings or objects);
//  - the kinds our reader refuses give their failure codes.
// One amf_json process answers every case ("amf_json serve"), so that the
// component model starts once, not once per case.
// Usage: node interop.mjs path/to/amf_json
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
require('reflect-metadata');  // @astronautlabs/amf needs it loaded first
const { AMF0: amf0ts } = require('amf0-ts');
const { AMF3: amf3ts, Stream: Amf3Stream } = require('amf3-ts');
const astro = require('@astronautlabs/amf');

const amfJson = process.argv[2];
if (!amfJson) {
  console.error('usage: node interop.mjs path/to/amf_json');
  process.exit(1);
}

// amf_json serve: each request is the mode and the input, each answer the
// exit status and the output, every field a 32-bit big-endian length and
// its bytes. Answers come in the order of the requests.
const server = spawn(amfJson, ['serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
const waiting = [];
let received = Buffer.alloc(0);
let serverGone = null;
server.stdout.on('data', (chunk) => {
  received = Buffer.concat([received, chunk]);
  while (received.length >= 8) {
    const length = received.readUInt32BE(4);
    if (received.length < 8 + length) break;
    const status = received.readUInt32BE(0);
    const output = received.subarray(8, 8 + length);
    received = received.subarray(8 + length);
    waiting.shift().resolve({ status, output });
  }
});
server.on('close', (code, signal) => {
  serverGone = new Error(`amf_json ended (${signal ?? `exit ${code}`})`);
  for (const w of waiting.splice(0)) w.reject(serverGone);
});
// A server that died mid-run closes its input too: its end is reported
// above, not as a broken pipe.
server.stdin.on('error', () => {});
server.on('error', (e) => {
  serverGone = e;
  for (const w of waiting.splice(0)) w.reject(e);
});
function field(bytes) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(bytes.length);
  return [length, bytes];
}
// The exit status and output of `amf_json mode` on input.
function ask(mode, input) {
  if (serverGone) return Promise.reject(serverGone);
  return new Promise((resolve, reject) => {
    waiting.push({ resolve, reject });
    server.stdin.write(Buffer.concat([...field(Buffer.from(mode)), ...field(Buffer.from(input))]));
  });
}
// The output of `amf_json mode` on input; an error unless it succeeded.
async function run(mode, input) {
  const answer = await ask(mode, input);
  if (answer.status !== 0) {
    throw new Error(`amf_json ${mode} exited with ${answer.status}: ${answer.output.toString()}`);
  }
  return answer.output;
}

const FAILURE = '0x80004005';
const NOT_IMPLEMENTED = '0x80004001';

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${name}${detail ? `: ${detail}` : ''}`);
  }
}

// Keys sorted at every level, so that equal values print equal.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort()) out[key] = canonical(value[key]);
    return out;
  }
  return value;
}
const text = (value) => JSON.stringify(canonical(value));
const hex = (bytes) => Buffer.from(bytes).toString('hex');

// The packet envelope: one body "t"/"r" around the value bytes.
function utf(s) {
  const bytes = Buffer.from(s, 'utf8');
  const length = Buffer.alloc(2);
  length.writeUInt16BE(bytes.length);
  return Buffer.concat([length, bytes]);
}
function wrap(version, valueBytes) {
  const head = Buffer.alloc(6);
  head.writeUInt16BE(version, 0);
  head.writeUInt16BE(0, 2);
  head.writeUInt16BE(1, 4);
  const length = Buffer.from([0xff, 0xff, 0xff, 0xff]);
  return Buffer.concat([head, utf('t'), utf('r'), length, Buffer.from(valueBytes)]);
}
// The value bytes of a packet with one body and no headers.
function unwrap(packet) {
  let offset = 6;
  for (let i = 0; i < 2; i++) offset += 2 + packet.readUInt16BE(offset);
  return packet.subarray(offset + 4);
}

// The generation under test: amf_json's modes for it.
let generation = 2;

async function decodeOurs(packet) {
  const mode = generation === 2 ? 'decode' : 'decode1';
  const answer = await ask(mode, packet);
  // 2: the reader's failure, as {"error": code}.
  if (answer.status !== 0 && answer.status !== 2) {
    throw new Error(`amf_json ${mode} exited with ${answer.status}: ${answer.output.toString()}`);
  }
  return JSON.parse(answer.output.toString());
}
async function encodeOurs(version, value) {
  const json = JSON.stringify({
    version, headers: [], bodies: [{ target: 't', response: 'r', value }],
  });
  // The first generation's writer takes the encoding, not the version.
  const mode = generation === 2 ? 'encode' : version === 0 ? 'encode1-amf0' : 'encode1-amf3';
  return run(mode, json);
}

// The source value of a case (canonical JSON) as the JS value that the
// encoders take.
function toJS(json) {
  if (Array.isArray(json)) return json.map(toJS);
  if (json && typeof json === 'object') {
    if ('$int' in json) return json.$int;
    if ('$bytes' in json) {
      const stream = new Amf3Stream();
      for (const byte of Buffer.from(json.$bytes, 'hex')) stream.writeUnsignedByte(byte);
      return stream;
    }
    const out = {};
    for (const key of Object.keys(json)) out[key] = toJS(json[key]);
    return out;
  }
  return json;
}

// What our reader makes of an encoder's bytes for a source value: AMF0 has
// only numbers, and amf0-ts writes arrays as ECMA arrays, which read as
// objects keyed by index; AMF3 encoders write integral numbers that fit 29
// bits as integers.
function expectedRead(json, family, ecmaArrays) {
  const again = (v) => expectedRead(v, family, ecmaArrays);
  if (typeof json === 'number' && family === 'amf3' && Number.isInteger(json) &&
      json >= -268435456 && json <= 268435455) return { $int: json };
  if (Array.isArray(json)) {
    if (!ecmaArrays) return json.map(again);
    return Object.fromEntries(json.map((v, i) => [String(i), again(v)]));
  }
  if (json && typeof json === 'object') {
    if ('$int' in json) return family === 'amf0' ? json.$int : json;
    if ('$bytes' in json) return json;
    return Object.fromEntries(Object.entries(json).map(([k, v]) => [k, again(v)]));
  }
  return json;
}

// What an npm decoder gives, in the terms of the source JSON with types
// dropped where JS has none.
function plain(value) {
  if (value instanceof Amf3Stream) return { $bytes: hex(value.data) };
  if (Array.isArray(value)) return value.map(plain);
  if (value && typeof value === 'object') {
    if ('$int' in value) return value.$int;
    if ('$bytes' in value) return value;
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
  }
  return value === undefined ? null : value;
}

// @astronautlabs/amf is no encoder here: its AMF0 writer gets texts wrong
// and, after one failure, the values that follow; it serves as the AMF0
// decoder of strict arrays (which amf0-ts lacks) and as the source of AMF3
// vectors and dictionaries.
const encoders = {
  'amf0-ts': { family: 'amf0', ecmaArrays: true, encode: (v) => amf0ts.stringify(v) },
  'amf3-ts': { family: 'amf3', ecmaArrays: false, encode: (v) => amf3ts.stringify(v) },
};
const decoders = {
  'amf0-ts': { family: 'amf0', decode: (b) => amf0ts.parse(b)[1] },
  'astronautlabs AMF0': { family: 'amf0', decode: (b) => astro.AMF0.Value.deserialize(b).value },
  'amf3-ts': { family: 'amf3', decode: (b) => amf3ts.parse(b)[1] },
};

// Each case: the value as canonical JSON; `unique`: no text or object
// repeats, so its encoding is unique; `only`: the codecs that take it;
// `generations`: ours that it applies to (both unless named).
const cases = [
  { name: 'double', value: 1.5, unique: true },
  { name: 'negative double', value: -0.1, unique: true },
  { name: 'integer', value: { $int: 7 }, unique: true },
  { name: 'integer -1', value: { $int: -1 }, unique: true },
  { name: 'largest integer', value: { $int: 268435455 }, unique: true },
  { name: 'beyond 29 bits', value: 268435456, unique: true },
  { name: 'true', value: true, unique: true },
  { name: 'false', value: false, unique: true },
  { name: 'null', value: null, unique: true },
  { name: 'text', value: 'héllo', unique: true },
  { name: 'empty text', value: '', unique: true },
  { name: 'object', value: { a: 1.5, b: 'x', c: true, d: null, e: 'é' }, unique: true },
  // The first generation cannot tell an empty object from an empty array.
  { name: 'empty object', value: {}, unique: true, generations: [2] },
  // amf3-ts shares the traits of the two anonymous objects.
  { name: 'nested object', value: { o: { x: { $int: 3 } } }, unique: false },
  { name: 'array', value: [{ $int: 1 }, 'two', 3.5, null], unique: true },
  { name: 'nested arrays', value: [[{ $int: 1 }], ['b']], unique: true },
  { name: 'empty array', value: [], unique: true },
  { name: 'object in array', value: [{ k: 'v' }], unique: true },
  { name: 'byte array', value: { $bytes: '00ff10' }, unique: true, only: ['amf3-ts'] },
  // Repeated texts and objects: encoders may write references.
  { name: 'repeated text', value: ['same', 'same', { same: 'same' }], unique: false },
  { name: 'repeated object shape', value: [{ x: 1.5 }, { x: 2.5 }], unique: false },
];

for (const c of cases.flatMap((c) => (c.generations ?? [2, 1]).map((g) => ({ ...c, g })))) {
  generation = c.g;
  // npm encoders -> our reader
  for (const [name, codec] of Object.entries(encoders)) {
    if (c.only && !c.only.includes(name)) continue;
    let bytes;
    try {
      bytes = Buffer.from(codec.encode(toJS(c.value)));
    } catch (e) {
      console.log(`skip ${c.name} by ${name}: the encoder refuses it (${e.message.split('\n')[0]})`);
      continue;
    }
    const packet = codec.family === 'amf0' ? wrap(0, bytes) : wrap(3, [0x11, ...bytes]);
    const read = await decodeOurs(packet);
    // The first generation reads an ECMA array of dense keys as an array.
    const ecmaArrays = codec.ecmaArrays && generation === 2;
    const expected = expectedRead(c.value, codec.family, ecmaArrays);
    const got = read.bodies ? read.bodies[0].value : read;
    check(`${c.name}: ${name} -> ours (generation ${generation})`, text(got) === text(expected),
          `${text(got)} != ${text(expected)}`);
  }

  // our writer -> npm decoders
  for (const [name, codec] of Object.entries(decoders)) {
    if (c.only && !c.only.includes(name)) continue;
    // amf0-ts reads no strict arrays, the form our AMF0 writer uses.
    if (name === 'amf0-ts' && text(c.value).includes('[')) continue;
    const version = codec.family === 'amf0' ? 0 : 3;
    let valueBytes = unwrap(await encodeOurs(version, c.value));
    // At the top of a version-3 body, null, doubles and the empty array go
    // out in their AMF0 forms, as a client reads them.
    let decode = codec.decode;
    if (version === 3 && valueBytes[0] !== 0x11) decode = decoders['astronautlabs AMF0'].decode;
    if (valueBytes[0] === 0x11) valueBytes = valueBytes.subarray(1);
    let decoded;
    try {
      decoded = decode(valueBytes);
    } catch (e) {
      check(`${c.name}: ours (generation ${generation}) -> ${name}`, false, `decoder failed: ${e.message.split('\n')[0]}`);
      continue;
    }
    const source = codec.family === 'amf0' ? plain(expectedRead(c.value, 'amf0', false))
                                           : plain(c.value);
    check(`${c.name}: ours (generation ${generation}) -> ${name}`, text(plain(decoded)) === text(source),
          `${text(plain(decoded))} != ${text(source)}`);

    // Byte-equal with the same codec family's encoder where the encoding is
    // unique. Our writer puts null, doubles and the empty array at the top
    // of a version-3 body in their AMF0 forms, so those compare inside AMF0.
    const encoderName = codec.family === 'amf0' ? 'amf0-ts' : 'amf3-ts';
    const encoder = encoders[encoderName];
    const ourBytes = unwrap(await encodeOurs(version, c.value));
    if (!c.unique || !encoder || ourBytes[0] !== 0x11 && version === 3) continue;
    let theirs;
    try {
      theirs = Buffer.from(encoder.encode(toJS(c.value)));
    } catch (e) {
      continue;
    }
    if (encoder.ecmaArrays && text(c.value).includes('[')) continue;
    check(`${c.name}: ours (generation ${generation}) == ${encoderName} bytes`, hex(valueBytes) === hex(theirs),
          `${hex(valueBytes)} != ${hex(theirs)}`);
  }
}

// Kinds our readers refuse, as the npm encoders write them; the first
// generation reads an AMF0 date as its number and refuses AMF0 references
// with NS_ERROR_FAILURE.
const refused = [
  { name: 'AMF3 undefined', version: 3, bytes: () => amf3ts.stringify(undefined), code: FAILURE },
  { name: 'AMF3 date', version: 3, bytes: () => amf3ts.stringify(new Date(0)), code: FAILURE },
  {
    name: 'AMF3 vector of int', version: 3,
    bytes: () => astro.AMF3.Value.vector(Int32Array.from([1, 2])).serialize(), code: FAILURE,
  },
  {
    name: 'AMF3 dictionary', version: 3,
    bytes: () => astro.AMF3.Value.dictionary(new Map([['a', 1]])).serialize(), code: FAILURE,
  },
  {
    name: 'AMF0 reference', version: 0,
    bytes: () => { const o = { x: 1 }; return amf0ts.stringify([o, o]); }, code: NOT_IMPLEMENTED,
    first: FAILURE,
  },
  {
    name: 'AMF0 date', version: 0, bytes: () => amf0ts.stringify(new Date(0)), code: NOT_IMPLEMENTED,
    first: 0,
  },
  {
    name: 'AMF0 long string', version: 0, bytes: () => amf0ts.stringify('x'.repeat(70000)),
    code: FAILURE,
  },
];
for (generation of [2, 1]) {
  for (const r of refused) {
    const bytes = Buffer.from(r.bytes());
    const packet = r.version === 0 ? wrap(0, bytes) : wrap(3, [0x11, ...bytes]);
    const read = await decodeOurs(packet);
    const expected = generation === 1 && 'first' in r ? r.first : r.code;
    const got = typeof expected === 'number' ? read.bodies?.[0].value : read.error;
    check(`${r.name} (generation ${generation})`, got === expected, text(read));
  }
}

// Remote calls: requests that the npm encoders write, answered by our
// remoting service (amf_json's call modes against its test probe), and the
// replies read back by the npm decoders.
function request(version, target, args) {
  const value =
    version === 0 ? Buffer.from(amf0ts.stringify(args)) : Buffer.from([0x11, ...amf3ts.stringify(args)]);
  const head = Buffer.alloc(6);
  head.writeUInt16BE(version, 0);
  head.writeUInt16BE(0, 2);
  head.writeUInt16BE(1, 4);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(value.length);
  return Buffer.concat([head, utf(target), utf('/1'), length, value]);
}
// The one body of a reply: its target, response and decoded value.
function replyBody(reply) {
  let offset = 2;
  const headers = reply.readUInt16BE(offset);
  if (headers !== 0) throw new Error(`${headers} headers`);
  offset += 2;
  const bodies = reply.readUInt16BE(offset);
  if (bodies !== 1) throw new Error(`${bodies} bodies`);
  offset += 2;
  const readUtf = () => {
    const n = reply.readUInt16BE(offset);
    const s = reply.subarray(offset + 2, offset + 2 + n).toString('utf8');
    offset += 2 + n;
    return s;
  };
  const target = readUtf();
  const response = readUtf();
  offset += 4;
  // The AMF3 writer switches only for what AMF0 cannot say as well.
  const bytes = reply.subarray(offset);
  const value =
    bytes[0] === 0x11 ? amf3ts.parse(bytes.subarray(1))[1] : astro.AMF0.Value.deserialize(bytes).value;
  return { target, response, value };
}
const status = {
  code: 2147500037, description: '', details: '', level: 'User Error', line: -1,
};
const calls = [
  { name: 'a number in and out', method: 'grow', args: [4], result: 8 },
  { name: 'no out-parameter', method: 'ping', args: [], result: true },
  { name: 'several outs', method: 'textOuts', args: [], result: ['s', '', 'u8', 'cs', 'as'] },
  { name: 'texts in', method: 'texts', args: ['a', 'b', 'c', 'd', 'é'], result: 'a|b|c|d|é' },
  { name: 'an array in', method: 'doubles', args: [[0.5, 2]], result: '0.5,2' },
  { name: 'an array out', method: 'arrayOuts', args: [2, 1, false], pick: 3, result: [0.5, 1.5] },
  { name: 'an unknown method', method: 'missing', args: [], status },
];
for (const version of [0, 3]) {
  for (const encoding of ['amf0', 'amf3']) {
    for (const c of calls) {
      const name = `call ${c.name} (request version ${version}, reply ${encoding})`;
      let body;
      try {
        const reply = await run(encoding === 'amf0' ? 'call1-amf0' : 'call1-amf3',
                                request(version, `svc.${c.method}`, c.args));
        body = replyBody(reply);
      } catch (e) {
        check(name, false, e.message.split('\n')[0]);
        continue;
      }
      const suffix = c.status ? '/onStatus' : '/onResult';
      check(`${name}: target`, body.target === `/1${suffix}`, body.target);
      check(`${name}: response`, body.response === 'null', body.response);
      let got = plain(body.value);
      if ('pick' in c) got = got?.[c.pick];
      const expected = c.status ?? c.result;
      check(`${name}: value`, text(got) === text(expected), `${text(got)} != ${text(expected)}`);
    }
  }
}

// The end of its input ends amf_json; it must end cleanly (a leak or other
// sanitizer report makes it fail).
server.stdin.end();
const exit = await new Promise((resolve) => {
  if (server.exitCode !== null || server.signalCode !== null) {
    resolve({ code: server.exitCode, signal: server.signalCode });
  } else {
    server.on('close', (code, signal) => resolve({ code, signal }));
  }
});
check('amf_json serve ends cleanly', exit.code === 0, `exit ${exit.code}, signal ${exit.signal}`);

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
