// Writes an uncompressed servers.dat with prismarine-nbt, with one entry that
// carries fields the launcher does not know.
//   node nbt_write_servers.js FILE
const fs = require('fs')
const nbt = require('prismarine-nbt')

const entry = {
  name: nbt.string('服务器 ☃ 𝄞'),
  ip: nbt.string('play.example.org:25566'),
  hidden: nbt.byte(1),
  acceptTextures: nbt.byte(1),
  weight: nbt.int(-7),
  since: nbt.long([1, 2]),
  ratio: nbt.double(0.25),
  tags: nbt.list(nbt.string(['a', 'b']))
}
const root = nbt.comp({ servers: nbt.list(nbt.comp([entry])) }, '')
fs.writeFileSync(process.argv[2], nbt.writeUncompressed(root))
