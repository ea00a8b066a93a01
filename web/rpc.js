// The one way to the service: RPC calls, media URLs and uploads.
//
// The token comes from the URL fragment. Requests carry it in the X-Token
// header; images and streams cannot carry headers, so it rides in `t`.
import { toast } from './toast.js';

export const TOKEN = decodeURIComponent(location.hash.slice(1));

// The envelope decides, not the HTTP status: {result} or {error}.
export async function api(name, params) {
  const res = await fetch('/api/' + name, {
    method: 'POST',
    headers: { 'X-Token': TOKEN, 'Content-Type': 'application/json' },
    body: JSON.stringify(params ?? {}),
  });
  const env = parseEnvelope(await res.text(), '服务无响应');
  if (env.error) throw new Error(String(env.error));
  return env.result;
}

function parseEnvelope(text, fallback) {
  try {
    const env = JSON.parse(text);
    if (env && typeof env === 'object' && !Array.isArray(env)) return env;
  } catch {
    // fall through: not our envelope
  }
  return { error: fallback };
}

// `api` with feedback: a toast with okMsg on success, the message on failure.
export async function call(name, params, okMsg) {
  try {
    const r = await api(name, params);
    if (okMsg) toast(okMsg);
    return r;
  } catch (e) {
    toast(e.message, true);
    throw e;
  }
}

export function query(params) {
  return Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v)))
    .join('&');
}
const withToken = (path, params = {}) => path + '?' + query({ t: TOKEN, ...params });

export const eventsURL = () => withToken('/api/events');
export const coverURL = (kind, inst, world, v) => withToken('/api/cover', { kind, inst, world: kind === 'world' ? world : undefined, v });
export const worldIconURL = (inst, world) => withToken('/api/worldicon', { inst, world });
export const shotURL = (inst, file) => withToken('/api/shot', { inst, file });
export const mapTileURL = (inst, world, dim, rx, rz) => withToken('/api/maptile', { inst, world, dim, rx, rz });
export const skinURL = (id) => withToken('/api/skin', { id, _: Date.now() });

// Remote pictures on Modrinth's hosts go through the service's cache; others load directly.
export function imgURL(u) {
  try {
    const url = new URL(u);
    if (url.protocol === 'https:' && (url.hostname === 'modrinth.com' || url.hostname.endsWith('.modrinth.com'))) {
      return withToken('/api/img', { u });
    }
  } catch {
    // not an absolute URL: used as it is
  }
  return u;
}

// Uploads send the raw file as the body; an unreadable answer is "上传失败".
async function upload(path, params, body, sendFailsAsUpload) {
  let res;
  try {
    res = await fetch(path + '?' + query(params), { method: 'POST', headers: { 'X-Token': TOKEN }, body });
  } catch (e) {
    if (sendFailsAsUpload) throw new Error('上传失败');
    throw e;
  }
  const env = parseEnvelope(await res.text().catch(() => ''), '上传失败');
  if (env.error) throw new Error(String(env.error));
  return env.result;
}
export const packUpload = (file) => upload('/api/upload', { name: file.name }, file, true);
export const coverUpload = (kind, inst, world, file) => upload('/api/coverupload', { kind, inst, world }, file, false);
export const skinUpload = (id, model, official, name, file) => upload('/api/skinupload', { id, model, official, name }, file, false);

export async function importPack(file) {
  try {
    await packUpload(file);
    toast('正在导入 ' + file.name);
  } catch (e) {
    toast(e.message, true);
  }
}
