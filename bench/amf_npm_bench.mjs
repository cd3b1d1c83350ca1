// The npm side of AMFCodecBench: decodes, then encodes, the body value of
// the packet in the given file with amf3-ts, the fastest of the npm AMF
// codecs here, each for about the given seconds (at least one round), and
// prints "decode <bytes per second>" and "encode <bytes per second>", each
// as soon as it is known: amf3-ts encodes large values slowly, and the
// caller may stop this script before the second line.
// Usage: node amf_npm_bench.mjs packet.amf seconds node_modules-folder
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [file, seconds, modules] = process.argv.slice(2);
const require = createRequire(path.join(modules, 'bench.js'));
const { AMF3 } = require('amf3-ts');

// The value of the one body, after the switch marker; the envelope (a few
// bytes) is stripped once, as a server reads it in place.
const packet = readFileSync(file);
let offset = 6;
for (let i = 0; i < 2; i++) offset += 2 + packet.readUInt16BE(offset);
const value = packet.subarray(offset + 4 + 1);
const limit = BigInt(Math.round(Number(seconds) * 1e9));

// Rounds of `work` for about `limit`; bytes of the packet per second.
function rate(work) {
  let rounds = 0;
  let elapsed = 0n;
  const start = process.hrtime.bigint();
  while (elapsed < limit || rounds === 0) {
    work();
    rounds++;
    elapsed = process.hrtime.bigint() - start;
  }
  return (packet.length * rounds) / (Number(elapsed) / 1e9);
}

let decoded;
console.log(`decode ${rate(() => { decoded = AMF3.parse(value)[1]; })}`);
console.log(`encode ${rate(() => AMF3.stringify(decoded))}`);
