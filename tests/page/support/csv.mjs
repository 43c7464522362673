// Reads the export report: UTF-8 with a byte order mark, CR LF lines, two "#" lines, a header and
// one row per entry; cells quoted when they hold commas, quotes or line breaks.
import fs from 'node:fs';

export function parseCsv(text) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; ++i; }
      else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(cell); rows.push(row); row = []; cell = ''; ++i; }
    else cell += c;
  }
  if (cell !== '' || row.length > 0) { row.push(cell); rows.push(row); }
  return rows;
}

export function readReport(file) {
  const bytes = fs.readFileSync(file);
  const hasBom = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  const text = bytes.toString('utf8').replace(/^\uFEFF/, '');
  const lines = parseCsv(text);
  const comments = lines.filter((cells) => cells[0].startsWith('#'));
  const table = lines.filter((cells) => !cells[0].startsWith('#'));
  const [header, ...body] = table;
  const records = body.map((cells) => Object.fromEntries(header.map((name, i) => [name, cells[i] ?? ''])));
  return { hasBom, crlf: text.includes('\r\n') && !/[^\r]\n/.test(text), comments, header, records };
}
