// prismarine-nbt's side of bench_nbt: decodes the length-prefixed chunk NBT
// of FILE RUNS times and prints its best MB/s by the clock, then by the
// process's CPU time (steadier on a busy machine; garbage collection threads
// count too).
const path = require('path')
const fs = require('fs')
const nbt = require(path.join(__dirname, '../../tests/node/node_modules/prismarine-nbt'))

const data = fs.readFileSync(process.argv[2])
const runs = Number(process.argv[3] || 20)
const chunks = []
for (let off = 0; off < data.length;) {
  const n = data.readUInt32LE(off)
  chunks.push(data.subarray(off + 4, off + 4 + n))
  off += 4 + n
}
const bytes = chunks.reduce((a, c) => a + c.length, 0)
let best = Infinity
let bestCpu = Infinity
for (let r = 0; r < runs; r++) {
  const t = process.hrtime.bigint()
  const cpu = process.cpuUsage()
  for (const c of chunks) nbt.parseUncompressed(c, 'big')
  const used = process.cpuUsage(cpu)
  best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9)
  bestCpu = Math.min(bestCpu, (used.user + used.system) / 1e6)
}
console.log((bytes / best / 1e6).toFixed(2), (bytes / bestCpu / 1e6).toFixed(2))
