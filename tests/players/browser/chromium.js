// Debian's Chromium, headless, on a page: the launch shared by the browser
// test scripts. It resolves no host name but 127.0.0.1, and those that
// resolverRules map first ("MAP rebind.test 127.0.0.1").
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// Returns {browser, log(), stop()}: the child, its standard error so far, and
// a stop that kills it and removes its profile.
function startChromium(pageUrl, {chromium = 'chromium', resolverRules = ''} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hlsgate-chromium-'));
  const rules = (resolverRules ? resolverRules + ' , ' : '') + 'MAP * ~NOTFOUND , EXCLUDE 127.0.0.1';
  const browser = childProcess.spawn(chromium, [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-sync',
    '--disable-component-update', '--disable-extensions', '--disable-default-apps',
    '--mute-audio', '--autoplay-policy=no-user-gesture-required',
    '--host-resolver-rules=' + rules,
    '--enable-logging=stderr', '--v=0', '--user-data-dir=' + profile, pageUrl,
  ], {stdio: ['ignore', 'ignore', 'pipe'], detached: true});
  let browserLog = '';
  browser.stderr.on('data', (chunk) => { browserLog += chunk; });
  browser.on('error', (e) => { browserLog += String(e); });
  return {
    browser,
    log: () => browserLog,
    stop: () => {
      try { process.kill(-browser.pid, 'SIGKILL'); } catch (e) { /* already gone */ }
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}

module.exports = {startChromium};
