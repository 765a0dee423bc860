// Times the WHATWG URL parser built into Node on a list of URLs, one a line,
// for the same number of rounds as the C++ side, and prints one JSON line.
'use strict';
const fs = require('fs');

const [file, roundsArg] = process.argv.slice(2);
const urls = fs.readFileSync(file, 'utf8').split('\n').filter((line) => line.length > 0);
const rounds = Number(roundsArg);
const bytes = urls.reduce((sum, u) => sum + Buffer.byteLength(u), 0);

let sink = 0;
// One warm-up round so the JIT has compiled the loop.
for (const u of urls) sink += new URL(u).href.length;
// CPU time of the whole process (its helper threads included), as the C++
// side measures its own.
const start = process.cpuUsage();
for (let r = 0; r < rounds; ++r) {
  for (const u of urls) sink += new URL(u).href.length;
}
const used = process.cpuUsage(start);
const seconds = (used.user + used.system) / 1e6;
process.stdout.write(JSON.stringify({ urls: urls.length * rounds, bytes: bytes * rounds, seconds, sink }) + '\n');
