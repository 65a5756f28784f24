// Debian's Chromium, headless, driven through the DevTools protocol over a pipe: no debugging
// port is opened. Shared by the web edition's browser tests and its benchmark. The browser is
// stopped by its process id (stop()).
import { spawn } from 'node:child_process';
import fs from 'node:fs';

export const chromiumPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));

// profile: a folder for the browser's profile, which the caller removes after stop().
export class Browser {
  constructor(profile) {
    const flags = ['--headless=new', '--remote-debugging-pipe', '--no-first-run', '--disable-gpu',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`];
    if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox'); // no sandbox as root
    this.process = spawn(chromiumPath, [...flags, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.process.stderr.resume();
    this.next = 1;
    this.waiting = new Map();
    this.listeners = [];
    let pending = '';
    this.process.stdio[4].on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        const message = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        if (message.id && this.waiting.has(message.id)) {
          const { resolve, reject } = this.waiting.get(message.id);
          this.waiting.delete(message.id);
          if (message.error) reject(new Error(message.error.message));
          else resolve(message.result);
        } else if (message.method) {
          for (const listener of this.listeners) listener(message);
        }
      }
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.process.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }

  // A new tab at url, with its session; resolves once the page has loaded.
  async open(url, beforeLoad = null) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const tab = {
      send: (method, params) => this.send(method, params, sessionId),
      close: () => this.send('Target.closeTarget', { targetId }),
      // Evaluates an expression (awaiting a promise) in the page; throws the page's exception.
      evaluate: async (expression) => {
        const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
        if (result.exceptionDetails) {
          throw new Error(result.exceptionDetails.exception?.description || result.exceptionDetails.text);
        }
        return result.result.value;
      },
    };
    await tab.send('Page.enable');
    if (beforeLoad) await tab.send('Page.addScriptToEvaluateOnNewDocument', { source: beforeLoad });
    const loaded = new Promise((resolve) => {
      const listener = (m) => {
        if (m.sessionId === sessionId && m.method === 'Page.loadEventFired') {
          this.listeners.splice(this.listeners.indexOf(listener), 1);
          resolve();
        }
      };
      this.listeners.push(listener);
    });
    await tab.send('Page.navigate', { url });
    await loaded;
    return tab;
  }

  // Stops the browser by its process id and waits for it to go (killed after 10 s).
  stop() {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return Promise.resolve();
    const gone = new Promise((resolve) => this.process.once('exit', resolve));
    const pid = this.process.pid;
    try { process.kill(pid, 'SIGTERM'); } catch { return Promise.resolve(); }
    const timer = setTimeout(() => { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }, 10000);
    return gone.finally(() => clearTimeout(timer));
  }
}

