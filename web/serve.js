// Serves the playground's folder on 127.0.0.1. The page runs the module in
// a worker and stops a long effect through memory shared with it, which the
// browser allows only to a page isolated from other origins: every answer
// carries the two headers that ask for that.
//   node serve.js FOLDER [PORT]      (PORT 0 or absent: any free port)
// Prints the address once it listens.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.wasm': 'application/wasm',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.svg': 'image/svg+xml',
};

function serve(root, port, host = '127.0.0.1') {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    const headers = {
      'Cross-Origin-Opener-Policy': 'same-origin',
      'Cross-Origin-Embedder-Policy': 'require-corp',
      'Cache-Control': 'no-store',
    };
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      res.writeHead(400, headers).end('bad address');
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep) || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404, headers).end('not found');
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, headers).end('not found');
        return;
      }
      headers['Content-Type'] = types[path.extname(file).toLowerCase()] || 'application/octet-stream';
      res.writeHead(200, headers).end(req.method === 'HEAD' ? undefined : data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

module.exports = { serve };

if (require.main === module) {
  const [root, port] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node serve.js FOLDER [PORT]');
    process.exit(2);
  }
  serve(root, Number(port || 0)).then(
    (server) => console.log(`The playground is at http://127.0.0.1:${server.address().port}/ (Ctrl+C stops it)`),
    (err) => {
      console.error(`cannot serve on 127.0.0.1:${port || 0}: ${err.message}`);
      process.exit(1);
    });
}
