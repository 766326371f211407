// Temporary HOME folders with managed tools, as the program would have installed them.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function writeManifest(binary, version) {
  const st = fs.statSync(binary);
  const sha256 = crypto.createHash('sha256').update(fs.readFileSync(binary)).digest('hex');
  const manifest = { version, sha256, size: st.size, modified_unix_secs: Math.floor(st.mtimeMs / 1000) };
  fs.writeFileSync(`${binary}.manifest.json`, JSON.stringify(manifest, null, 2));
}

/**
 * The folders the program uses when it runs with HOME=home and no XDG base-directory variables
 * (the XDG layout: settings under ~/.config, data and tools under ~/.local/share). Every test
 * path under a temporary HOME comes from here.
 */
export function userDirs(home) {
  const config = path.join(home, '.config');
  const data = path.join(home, '.local', 'share', 'larkspur');
  return {
    settings: path.join(config, 'larkspur'),
    legacy: path.join(config, 'reelkeeper-app'),
    data,
    tools: path.join(data, 'tools'),
  };
}

/** The environment for a program run with HOME=home: the XDG variables removed, so they cannot leak in. */
export function homeEnv(home, env = process.env) {
  const out = { ...env, HOME: home };
  delete out.XDG_CONFIG_HOME;
  delete out.XDG_DATA_HOME;
  return out;
}

/**
 * tools: "ready" (wrapper yt-dlp, fake deno, real ffmpeg), or "deno-broken" (a deno that does
 * not run, so ensure_deno ends "missing" with no network).
 * settings: the settings file's content, or null for none.
 * searchIdPrefix: how the ids of yt-dlp's search results begin (the media server's behaviour
 * follows the id: "slow…" trickles for minutes, "tone…" comes in a few seconds).
 * infos: (fixture base) => { id: record }: crafted information records, which the wrapper yt-dlp
 * reads (--load-info-json) instead of the link for those videos.
 */
export function makeHome({ fixtureBase, tools = 'ready', settings = {}, playlists = {}, searchResults = 12, searchIdPrefix = 'slow', infos = null } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-e2e-home-'));
  const dirs = userDirs(home);
  const toolDir = dirs.tools;
  const music = path.join(home, 'Music');
  fs.mkdirSync(toolDir, { recursive: true });
  fs.mkdirSync(dirs.settings, { recursive: true });
  fs.mkdirSync(music, { recursive: true });

  const ytdlp = path.join(toolDir, 'yt-dlp');
  fs.copyFileSync(path.join(here, 'ytdlp-wrapper.py'), ytdlp);
  fs.chmodSync(ytdlp, 0o755);
  writeManifest(ytdlp, '2023.03.04');

  const deno = path.join(toolDir, 'deno');
  if (tools === 'deno-broken') fs.writeFileSync(deno, '#!/bin/sh\nexit 3\n');
  else fs.copyFileSync(path.join(here, 'fake-deno.sh'), deno);
  fs.chmodSync(deno, 0o755);

  fs.symlinkSync('/usr/bin/ffmpeg', path.join(toolDir, 'ffmpeg'));

  if (infos) {
    fs.mkdirSync(path.join(home, 'infos'));
    for (const [id, record] of Object.entries(infos(fixtureBase))) fs.writeFileSync(path.join(home, 'infos', `${id}.json`), JSON.stringify(record));
  }
  fs.writeFileSync(path.join(home, 'e2e-fixture.json'), JSON.stringify({ media: fixtureBase, playlists, searchResults, searchIdPrefix }));
  if (settings !== null) {
    fs.writeFileSync(path.join(dirs.settings, 'settings.json'), JSON.stringify({ downloadPath: music, ...settings }, null, 2));
  }
  return {
    home,
    music,
    toolDir,
    dirs,
    settingsFile: path.join(dirs.settings, 'settings.json'),
    /** Replaces the broken deno with one that runs. */
    repairDeno() {
      fs.copyFileSync(path.join(here, 'fake-deno.sh'), deno);
      fs.chmodSync(deno, 0o755);
    },
    ytdlpCalls() {
      const f = path.join(home, 'ytdlp-calls.log');
      return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
    remove() {
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
