// Real audio made with sox for the page tests, and the measurements the tests check results with.
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

function run(program, args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// One audio file: `signal` is sox's synth type (sine, whitenoise, pinknoise) or "silence";
// `peakDb` the peak level it is normalised to.
export function writeAudio(file, { signal, frequency = 1000, peakDb = -20, channels = 1, rate = 48000, bits = 16, seconds = 8 }) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const format = ['-r', String(rate), '-b', String(bits), '-c', String(channels), '-e', 'signed-integer'];
  if (signal === 'silence') {
    run('sox', ['-n', ...format, file, 'trim', '0', String(seconds)]);
    return file;
  }
  const synth = signal === 'sine' ? ['synth', String(seconds), 'sine', String(frequency)] : ['synth', String(seconds), signal];
  // A fixed seed keeps the noise files identical from run to run.
  run('sox', ['-R', '-n', ...format, file, ...synth, 'norm', String(peakDb)]);
  return file;
}

// The session a flow test imports: distinct levels, mono and stereo, two rates, two depths, two
// sub-folders (groups), a silent file and a file that is not audio.
export const SESSION_FILES = [
  { rel: 'Lead.wav', signal: 'sine', frequency: 440, peakDb: -20, channels: 1, rate: 48000, bits: 24 },
  { rel: 'Pad.wav', signal: 'pinknoise', peakDb: -30, channels: 2, rate: 44100, bits: 16 },
  { rel: 'Room.wav', signal: 'whitenoise', peakDb: -12, channels: 2, rate: 48000, bits: 16 },
  { rel: 'Drums/Snare.wav', signal: 'sine', frequency: 200, peakDb: -12, channels: 1, rate: 44100, bits: 24 },
  { rel: 'Drums/Hat.wav', signal: 'whitenoise', peakDb: -30, channels: 1, rate: 48000, bits: 16 },
  { rel: 'Solo/Tone.wav', signal: 'sine', frequency: 1000, peakDb: -20, channels: 2, rate: 48000, bits: 24 },
  { rel: 'Silence.wav', signal: 'silence', channels: 1, rate: 48000, bits: 16 },
];

export function writeSession(folder, files = SESSION_FILES) {
  for (const f of files) writeAudio(path.join(folder, f.rel), f);
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'Session notes: not audio.\n');
  return files.map((f) => ({ ...f, file: path.join(folder, f.rel), name: path.basename(f.rel) }));
}

// File names that would be markup or reorder text if the page treated them as anything but text.
export const HOSTILE_NAMES = [
  '<img src=x onerror=alert(1)>.wav',
  '\u200F\u05E9\u05DC\u05D5\u05DD take \u202Eevaw.wav',
  `${'Very long take name '.repeat(10).slice(0, 196)}.wav`,
];

export function fileDigest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// sox's own reading of a file's header; throws when sox cannot read it.
export function soxInfo(file) {
  const field = (flag) => run('soxi', [flag, file]).trim();
  return {
    channels: Number(field('-c')),
    rate: Number(field('-r')),
    bits: Number(field('-b')),
    samples: Number(field('-s')),
  };
}

// Integrated loudness (LUFS) after ITU-R BS.1770 as FFmpeg's ebur128 filter measures it.
export function integratedLoudness(file) {
  const result = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-filter_complex', 'ebur128', '-f', 'null', '-'], {
    encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`ffmpeg could not measure ${file}: ${result.stderr}`);
  const summary = result.stderr.slice(result.stderr.lastIndexOf('Summary:'));
  const match = /I:\s+(-?[\d.]+|-inf) LUFS/.exec(summary);
  if (!match) throw new Error(`no integrated loudness in ffmpeg's summary for ${file}:\n${summary}`);
  return match[1] === '-inf' ? -Infinity : Number(match[1]);
}
