// The delegate service's stand-in for the desktop benchmark's scrolling run: answers the
// page's requests on 127.0.0.1:47021 with an unlocked identity and a Latest feed of 1000
// posts, the answers ui/bench/first-feed.mjs gives inside the browser. Uses the page's own ws package.
//
//   node desktop/bench/feed_stand_in.mjs <ui-dir>
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const uiDir = path.resolve(process.argv[2] ?? 'ui');
const require = createRequire(path.join(uiDir, 'package.json'));
const { WebSocketServer } = require('ws');

const { answers } = await import(pathToFileURL(path.join(uiDir, 'bench', 'feed_answers.mjs')).href);

const server = new WebSocketServer({ host: '127.0.0.1', port: 47021 });
server.on('connection', (socket) => {
  socket.on('message', (text) => {
    const { id, op } = JSON.parse(text);
    socket.send(JSON.stringify({ id, result: answers[op] ?? null }));
  });
});
