// A real server of the game's protocol (minecraft-protocol) that answers the
// status ping with known facts. Prints its port on the first line and runs
// until killed.
//   node status_server.js
const mc = require('minecraft-protocol')

// A 1×1 PNG as a data URL.
const favicon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
  'online-mode': false,
  version: '1.20.4',
  maxPlayers: 100,
  motdMsg: { text: 'A', color: 'gold', bold: true, extra: [{ text: 'B', color: '#FF0000' }] },
  favicon,
  beforePing: (response) => {
    response.players.online = 13
    response.players.sample = []
    for (let i = 1; i <= 13; i++) {
      response.players.sample.push({ name: i === 2 ? '' : 'player' + i, id: '00000000-0000-0000-0000-00000000000' + (i % 10) })
    }
    return response
  }
})
server.on('listening', () => {
  console.log(server.socketServer.address().port)
})
