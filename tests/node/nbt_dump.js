// Prints NBT files' trees (a JSON array, one per file) in the canonical form the C++ tests compare with:
// every value as [kind, value], longs in decimal, floats as their big-endian
// bit pattern in hex, byte arrays (and int/long arrays when not kept, or over
// 65,536 elements) as null.
//   node nbt_dump.js keep|skip:FILE...
const fs = require('fs')
const nbt = require('prismarine-nbt')

let keep = false
const kMaxKept = 65536

function hexOf (write, size, v) {
  const b = Buffer.alloc(size)
  write.call(b, v, 0)
  return b.toString('hex')
}

function long (pair) {
  return ((BigInt(pair[0]) << 32n) | BigInt(pair[1] >>> 0)).toString()
}

function canon (type, v) {
  switch (type) {
    case 'byte': return ['b', v]
    case 'short': return ['s', v]
    case 'int': return ['i', v]
    case 'long': return ['l', long(v)]
    case 'float': return ['f', hexOf(Buffer.prototype.writeFloatBE, 4, v)]
    case 'double': return ['d', hexOf(Buffer.prototype.writeDoubleBE, 8, v)]
    case 'string': return ['str', v]
    case 'byteArray': return null
    case 'intArray': return keep && v.length <= kMaxKept ? ['ia', v] : null
    case 'longArray': return keep && v.length <= kMaxKept ? ['la', v.map(long)] : null
    case 'list': return ['list', v.value.map((x) => canon(v.type, x))]
    case 'compound': {
      const out = {}
      for (const k of Object.keys(v)) out[k] = canon(v[k].type, v[k].value)
      return ['c', out]
    }
    default: throw new Error('unknown type ' + type)
  }
}

async function main () {
  const out = []
  for (const arg of process.argv.slice(2)) {
    const colon = arg.indexOf(':')
    keep = arg.slice(0, colon) === 'keep'
    const { parsed } = await nbt.parse(fs.readFileSync(arg.slice(colon + 1)))
    out.push(canon('compound', parsed.value))
  }
  process.stdout.write(JSON.stringify(out))
}

main().catch((e) => { console.error(e.message); process.exit(2) })
