#!/usr/bin/env node
// Plays an HLS playlist in hls.js inside headless Chromium for a while and
// tells how it went.
//
//   node play.js --url <playlist URL> --seconds <n> [--port <page port>]
//                [--hls <hls.min.js>] [--chromium <path>]
//                [--pause-after <s> --pause-for <s>]
//
// With --pause-after, the viewer pauses that many seconds after the first
// picture and plays on after --pause-for seconds.
// The page is served by this script on a loopback port of its own (any free
// one unless --port names it), so it has
// another origin than the playlist's server. Chromium resolves no host name
// but 127.0.0.1. Printed on standard output, one item a line:
//   played <s>     media time shown while the page ran
//   wall <s>       time since the page started the player
//   startup <s>    time from then to the first picture (none: never played)
//   fatal <type>/<details> <url>    a fatal hls.js error (ends the run early)
//   error <type>/<details> <url>    an error hls.js recovered from
//   jump <from> <to>                currentTime skipped forward
//   fragment <url>                  each fragment loaded, in order
//   paused <media s> <s>            the viewer paused at that media time
//   cors-blocked <line>             Chromium blocked a request by CORS policy
// Exit status 0 when the page reported, 1 otherwise (Chromium did not run).
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const {startChromium} = require('./chromium.js');

function options() {
  const args = process.argv.slice(2);
  const value = (name, fallback) => {
    const i = args.indexOf('--' + name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const given = {
    url: value('url'),
    seconds: Number(value('seconds', '60')),
    port: Number(value('port', '0')),
    hls: value('hls', path.join(__dirname, 'node_modules/hls.js/dist/hls.min.js')),
    chromium: value('chromium', 'chromium'),
    pauseAfter: Number(value('pause-after', '0')),
    pauseFor: Number(value('pause-for', '0')),
  };
  if (!given.url || !(given.seconds > 0)) {
    process.stderr.write('usage: play.js --url <playlist URL> --seconds <n> [--port <n>] ' +
                         '[--hls <hls.min.js>] [--chromium <path>]\n');
    process.exit(2);
  }
  return given;
}

const opts = options();
const page = fs.readFileSync(path.join(__dirname, 'player.html'));
const hlsScript = fs.readFileSync(opts.hls);
const reports = [];
let fatal = false;

function onReport(item) {
  reports.push(item);
  fatal = fatal || (item.kind === 'error' && item.fatal);
}

// The report lines in the page's order; the last progress report first.
function reportLines() {
  const lines = [];
  let progress = null;
  for (const item of reports.sort((a, b) => a.sequence - b.sequence)) {
    switch (item.kind) {
      case 'progress': progress = item; break;
      case 'fragment': lines.push('fragment ' + item.url); break;
      case 'jump': lines.push('jump ' + item.from + ' ' + item.to); break;
      case 'paused': lines.push('paused ' + item.at + ' ' + item.seconds); break;
      case 'error':
        lines.push((item.fatal ? 'fatal ' : 'error ') + item.type + '/' + item.details + ' ' +
                   (item.url || ''));
        break;
    }
  }
  if (progress) {
    lines.unshift('played ' + progress.played.toFixed(2), 'wall ' + progress.wall.toFixed(2),
                  'startup ' + (progress.startup === null ? 'none' : progress.startup.toFixed(2)));
  }
  return {lines, progress};
}

const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/report') {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      try { onReport(JSON.parse(body)); } catch (e) { /* a cut report is dropped */ }
      res.writeHead(204);
      res.end();
    });
    return;
  }
  const file = req.url === '/hls.js' ? [hlsScript, 'text/javascript']
             : req.url.startsWith('/player.html') ? [page, 'text/html'] : null;
  if (!file) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, {'Content-Type': file[1]});
  res.end(file[0]);
});

server.listen(opts.port, '127.0.0.1', () => {
  const pageUrl = 'http://127.0.0.1:' + server.address().port + '/player.html?src=' +
                  encodeURIComponent(opts.url) + '&pauseAfter=' + opts.pauseAfter +
                  '&pauseFor=' + opts.pauseFor;
  const chromium = startChromium(pageUrl, {chromium: opts.chromium});
  const browser = chromium.browser;

  const started = Date.now();
  let fatalSeen = null;
  const timer = setInterval(() => {
    if (fatal && fatalSeen === null) fatalSeen = Date.now();
    // A fatal error ends the run once its reports have had time to arrive.
    const done = Date.now() - started > opts.seconds * 1000 ||
                 (fatalSeen !== null && Date.now() - fatalSeen > 2000) ||
                 browser.exitCode !== null;
    if (!done) return;
    clearInterval(timer);
    chromium.stop();
    server.close();
    const {lines, progress} = reportLines();
    const browserLog = chromium.log();
    for (const line of browserLog.split('\n')) {
      if (line.includes('blocked by CORS policy')) lines.push('cors-blocked ' + line.trim());
    }
    process.stdout.write(lines.map((l) => l + '\n').join(''));
    if (!progress) process.stderr.write('the page never reported:\n' + browserLog);
    process.exit(progress ? 0 : 1);
  }, 200);
});
