// Runs `quorvale-cli serve --port 0` with a private home and settings folder, and hands back the
// tokenised address it prints.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const ADDRESS_LINE = /served at (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/;

export function cliPath() {
  const cli = process.env.QUORVALE_CLI;
  if (!cli) throw new Error('QUORVALE_CLI must name the quorvale-cli executable');
  if (!fs.existsSync(cli)) throw new Error(`QUORVALE_CLI does not exist: ${cli}`);
  return cli;
}

// The environment every process of one test sees: its own HOME and XDG_CONFIG_HOME, so the user's
// settings are never read or written.
export function privateEnvironment(home) {
  const configHome = path.join(home, '.config');
  fs.mkdirSync(configHome, { recursive: true });
  return { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome };
}

export async function startServe({ home, timeoutMs = 20000 }) {
  const env = privateEnvironment(home);
  const child = spawn(cliPath(), ['serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve printed no address within ${timeoutMs} ms.\nstdout: ${stdout}\nstderr: ${stderr}`)), timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = ADDRESS_LINE.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`serve exited early (code ${code}, signal ${signal}).\nstdout: ${stdout}\nstderr: ${stderr}`));
    });
  });

  // A test that dies before its clean-up still takes the server with it.
  const killOnExit = () => { try { child.kill('SIGKILL'); } catch { /* already gone */ } };
  process.once('exit', killOnExit);

  return {
    url,
    env,
    pid: child.pid,
    stderr: () => stderr,
    async stop() {
      process.removeListener('exit', killOnExit);
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 8000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

// `quorvale-cli settings --json` as the application reads them from the private home.
export function savedSettings(home) {
  const result = spawnSync(cliPath(), ['settings', '--json'], { env: privateEnvironment(home), encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`quorvale-cli settings failed: ${result.stderr}`);
  return JSON.parse(result.stdout);
}
