#!/usr/bin/env node
// Opens a page in headless Chromium for a while and prints what the page
// reported, one "report <text>" line each, in arrival order.
//
//   node open.js --url <page URL> --seconds <n> [--resolver-rules <rules>]
//                [--chromium <path>]
//
// "{report}" in the URL becomes the (encoded) URL of this script's collector
// on a loopback port of its own: the page posts its reports there, from any
// origin (mode no-cors). Exit status 0 once the time is up, 1 when Chromium
// did not run.
'use strict';

const http = require('http');

const {startChromium} = require('./chromium.js');

const args = process.argv.slice(2);
const value = (name, fallback) => {
  const i = args.indexOf('--' + name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const url = value('url');
const seconds = Number(value('seconds', '10'));
if (!url || !(seconds > 0)) {
  process.stderr.write('usage: open.js --url <page URL> --seconds <n> [--resolver-rules <r>]\n');
  process.exit(2);
}

const reports = [];
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    if (req.method === 'POST' && req.url === '/report') reports.push(body.replace(/\n/g, ' '));
    res.writeHead(204);
    res.end();
  });
});

server.listen(0, '127.0.0.1', () => {
  const collector = 'http://127.0.0.1:' + server.address().port + '/report';
  const chromium = startChromium(url.replace('{report}', encodeURIComponent(collector)), {
    chromium: value('chromium', 'chromium'), resolverRules: value('resolver-rules', ''),
  });
  const started = Date.now();
  const timer = setInterval(() => {
    const ran = chromium.browser.exitCode === null;
    if (ran && Date.now() - started < seconds * 1000) return;
    clearInterval(timer);
    chromium.stop();
    server.close();
    process.stdout.write(reports.map((r) => 'report ' + r + '\n').join(''));
    if (!ran) process.stderr.write('Chromium ended early:\n' + chromium.log());
    process.exit(ran ? 0 : 1);
  }, 200);
});
