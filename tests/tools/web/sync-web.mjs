// halvane-sync --web in Debian's Chromium (headless, driven by playwright-core) and over
// raw sockets, against a private sound server, on one time line that the slow checks
// share:
// - the page draws a 1 kHz tone as one tall bar in its place (screenshot pixels), dark
//   bars in silence, a transparent background with ?transparent, and asks nothing of
//   anyone but the server;
// - a second sender (a third-octave layout, 100 updates a second) keeps a client that
//   never reads for 60 s, and its memory stays within 1 MiB; meanwhile the page's socket gets at least 99 %
//   of the updates, in order, and flashes on the kicks of a fixture;
// - wrong Hosts, other origins, malformed requests and other requests are refused with
//   their status, and the next request is served; 32 streams are served, the 33rd gets 503;
// - the sound server killed: the page says so, and the levels come back with it; the
//   sender restarted: the page connects again by itself, never reloaded;
// - without --web the sender listens on nothing (ss), with it on its port.
//
//   node sync-web.mjs SYNC DRIVER_DIR      (DRIVER_DIR: where `npm ci` installed playwright-core)
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { decodePng } from "./png.mjs";

const [sync, driverDir] = process.argv.slice(2).map((p) => resolve(p));
const { chromium } = createRequire(join(driverDir, "package.json"))("playwright-core");
const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const serverScript = join(root, "scripts/lib/pulse-server");
const harness = join(root, "tests/tools/tools_harness.py");
const dir = mkdtempSync(join(tmpdir(), "sync-web-"));
const pulseDir = join(dir, "pulse");
// Ports of this run's own.
const port = 20000 + (process.pid % 20000);
const thirdPort = port + 1, otherPort = port + 2;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

let failures = 0;
function check(ok, what, detail = "") {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${detail ? "  (" + detail + ")" : ""}`);
  if (!ok) failures++;
  return ok;
}

async function waitFor(what, seconds, test) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    if (await test()) return true;
    await sleep(100);
  }
  return check(false, `${what} within ${seconds} s`);
}

// The private server, its client variables in this process's environment.
function startSoundServer() {
  execFileSync(serverScript, ["start", pulseDir, String(process.pid)], { stdio: "ignore" });
  for (const line of readFileSync(join(pulseDir, "env"), "utf8").split("\n")) {
    const m = line.match(/^export (\w+)='(.*)'$/);
    if (m) process.env[m[1]] = m[2];
  }
}
const sound = (...args) => execFileSync(serverScript, [args[0], pulseDir, ...args.slice(1)], { stdio: "ignore" });

const senders = [];
function startSender(args, env = {}) {
  const child = spawn(sync, ["--quiet", ...args], { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  child.errors = "";
  child.stderr.on("data", (d) => (child.errors += d));
  child.ended = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  senders.push(child);
  return child;
}
async function stopSender(child) {
  child.kill("SIGINT");
  return child.ended;
}

// One request over a raw connection: the status line's code and the whole answer.
function request(text, to = port) {
  return new Promise((done) => {
    const socket = net.connect(to, "127.0.0.1");
    let answer = "";
    socket.on("connect", () => socket.write(text));
    const finish = () => {
      socket.destroy();
      done({ status: Number((answer.match(/^HTTP\/1\.1 (\d{3})/) || [])[1] || 0), answer });
    };
    // Done once the whole answer is in, or the server closes.
    socket.on("data", (d) => {
      answer += d.toString("latin1");
      const end = answer.indexOf("\r\n\r\n"), length = answer.match(/\r\ncontent-length: *(\d+)/i);
      if (end >= 0 && length && answer.length >= end + 4 + Number(length[1])) finish();
      if (end >= 0 && answer.startsWith("HTTP/1.1 101")) finish();
    });
    socket.on("close", finish);
    socket.on("error", finish);
    setTimeout(finish, 3000);
  });
}
const upgradeText = (host, extra = "", path = "/levels") =>
  `GET ${path} HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n${extra}\r\n`;

// A stream over a raw connection, left open: its status once the answer's header is in.
// With `reads` false it reads nothing after that header.
function openStream(to, reads = true) {
  return new Promise((done) => {
    const socket = net.connect(to, "127.0.0.1");
    let head = "";
    socket.on("connect", () => socket.write(upgradeText(`127.0.0.1:${to}`)));
    const onData = (d) => {
      head += d.toString("latin1");
      if (!head.includes("\r\n\r\n")) return;
      socket.off("data", onData);
      const result = { socket, status: Number((head.match(/^HTTP\/1\.1 (\d{3})/) || [])[1] || 0) };
      const rest = Buffer.from(head.slice(head.indexOf("\r\n\r\n") + 4), "latin1");
      result.bytes = rest;
      if (reads) socket.on("data", (more) => (result.bytes = Buffer.concat([result.bytes, more])));
      else socket.pause();
      done(result);
    };
    socket.on("data", onData);
    socket.on("error", () => done({ socket, status: 0 }));
  });
}

// The text messages in what a server sent on a stream after its answer's header (its
// frames are unmasked), parsed by JSON.parse; a close frame ends them.
function messages(bytes) {
  const out = [];
  for (let at = 0; at + 2 <= bytes.length;) {
    const opcode = bytes[at] & 0x0f;
    let length = bytes[at + 1] & 0x7f, head = 2;
    if (length === 126) (length = bytes.readUInt16BE(at + 2)), (head = 4);
    else if (length === 127) (length = Number(bytes.readBigUInt64BE(at + 2))), (head = 10);
    if (at + head + length > bytes.length) break;
    if (opcode === 8) break;
    if (opcode === 1) out.push(JSON.parse(bytes.subarray(at + head, at + head + length).toString("utf8")));
    at += head + length;
  }
  return out;
}

function rssKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
  return Number(m[1]);
}

// The page's geometry for a window of W x H CSS pixels (as page.html lays it out).
const W = 800, H = 480;
const header = Math.max(20, Math.round(H * 0.08)), footer = Math.max(16, Math.round(H * 0.05));
const barsTop = header, barsBottom = H - footer, room = barsBottom - barsTop;
const lit = (p) => Math.max(p.r, p.g, p.b) > 60;

// Each of N slots' lit height at its centre, and the lit columns outside slot `only`.
async function barHeights(page, count, only) {
  const shot = decodePng(await page.screenshot());
  const slot = W / count, heights = [];
  for (let i = 0; i < count; i++) {
    const x = Math.floor((i + 0.5) * slot);
    let h = 0;
    for (let y = barsTop; y < barsBottom; y++) if (lit(shot.pixel(x, y))) h++;
    heights.push(h);
  }
  let outside = 0;
  if (only !== undefined)
    for (let x = 0; x < W; x++) {
      if (x >= only * slot && x < (only + 1) * slot) continue;
      for (let y = barsTop; y < barsBottom; y++) if (lit(shot.pixel(x, y)) && y < barsBottom - 0.35 * room) outside++;
    }
  return { heights, outside };
}
// 1 kHz lies in the eighth of WLED's sixteen bars (818-1120 Hz).
async function toneDrawn(page) {
  const { heights, outside } = await barHeights(page, 16, 7);
  const others = Math.max(...heights.filter((_, i) => i !== 7));
  return { ok: heights[7] >= 0.6 * room && others <= 0.35 * room && outside === 0, detail: heights.join(" ") };
}

let browser, otherSite;
try {
  startSoundServer();
  sound("play", "1000");
  // A site of another origin: a page that opens the stream, and the example page.
  otherSite = createServer((asked, response) => {
    response.setHeader("Content-Type", "text/html");
    if (asked.url.startsWith("/example")) return response.end(readFileSync(join(root, "examples/web/index.html")));
    response.end(`<script>const s = new WebSocket("ws://127.0.0.1:${port}/levels");
      s.onopen = () => (document.title = "open"); s.onclose = () => (document.title ||= "refused");</script>`);
  }).listen(otherPort, "127.0.0.1");

  let sender = startSender(["--web", String(port)]);
  // The second sender counts memory without ASan's quarantine of freed blocks.
  const third = startSender(["--web", String(thirdPort), "--bands", "third", "--fps", "100"],
                            { ASAN_OPTIONS: "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0" });
  await waitFor("the server answers", 10, async () => (await request(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`)).status === 200);

  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(), args });
  const context = await browser.newContext({ viewport: { width: W, height: H }, deviceScaleFactor: 1 });
  // Every message the page's own socket receives, as it arrives.
  await context.addInitScript(() => {
    window.received = [];
    window.beats = [];
    const Native = window.WebSocket;
    window.WebSocket = function (...a) {
      const socket = new Native(...a);
      socket.addEventListener("message", (e) => {
        const update = JSON.parse(e.data);
        window.received.push(update.seq);
        if (update.beat) window.beats.push(performance.now());
      });
      return socket;
    };
    window.WebSocket.prototype = Native.prototype;
  });
  const page = await context.newPage();
  const elsewhere = [];
  page.on("request", (r) => r.url().startsWith(`http://127.0.0.1:${port}/`) || elsewhere.push(r.url()));
  page.on("websocket", (s) => s.url() === `ws://127.0.0.1:${port}/levels` || elsewhere.push(s.url()));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.evaluate(() => (window.neverReloaded = true));
  const state = () => page.textContent("#state");
  await waitFor("the page is live", 10, async () => (await state()) === "" && (await page.evaluate(() => window.received.length)) > 0);
  check((await page.textContent("#device")) === "Monitor of Test_Sink", "the page names the device");

  // The slow checks start: a client of the second sender that never reads, with a small
  // receive buffer, so that what the sender holds for it shows in its memory soon.
  const stalled = spawn("python3", ["-c", `
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", ${thirdPort}))
s.sendall(${JSON.stringify(upgradeText(`127.0.0.1:${thirdPort}`))}.encode())
print(s.recv(12).decode(), flush=True)
time.sleep(3600)`], { stdio: ["ignore", "pipe", "inherit"] });
  const stalledStatus = await new Promise((done) => stalled.stdout.once("data", (d) => done(d.toString().trim())));
  check(stalledStatus === "HTTP/1.1 101", "the client that never reads is served", stalledStatus);
  // A client that never finishes its request's header is closed after 10 s.
  const slowloris = net.connect(port, "127.0.0.1", () => slowloris.write("GET / HTTP/1.1\r\nHost: "));
  const slowlorisStart = Date.now();
  let slowlorisClosed = 0;
  slowloris.on("close", () => (slowlorisClosed = Date.now() - slowlorisStart));
  slowloris.on("error", () => {});
  await sleep(3000);
  const rssBefore = rssKiB(third.pid), slowStart = Date.now();

  let tone = { ok: false };
  await waitFor("the tone as one tall bar", 5, async () => (tone = await toneDrawn(page)).ok);
  check(tone.ok, "a 1 kHz tone is one tall bar, the eighth of sixteen", `heights ${tone.detail}`);

  const transparent = await context.newPage();
  await transparent.goto(`http://127.0.0.1:${port}/?transparent`);
  await sleep(1000);
  const clear = decodePng(await transparent.screenshot({ omitBackground: true })).pixel(20, barsTop + 5);
  const opaque = decodePng(await page.screenshot({ omitBackground: true })).pixel(20, barsTop + 5);
  check(clear.a === 0 && opaque.a === 255 && !lit(opaque), "?transparent leaves the background transparent, / black",
        `alpha ${clear.a} and ${opaque.a}`);
  await transparent.close();

  sound("quiet");
  await sleep(2000);
  const dark = await barHeights(page, 16);
  check(dark.heights.every((h) => h === 0), "the bars are dark in silence", dark.heights.join(" "));

  // What the server refuses, and what it serves right after.
  const host = `127.0.0.1:${port}`;
  const refusals = [
    ["a wrong Host", `GET / HTTP/1.1\r\nHost: rebound.example:${port}\r\n\r\n`, 403],
    ["the loopback without the port", `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`, 403],
    ["no Host", `GET / HTTP/1.0\r\n\r\n`, 403],
    ["a wrong Host on the stream", upgradeText(`rebound.example:${port}`), 403],
    ["another origin's stream", upgradeText(host, `Origin: http://127.0.0.1:${otherPort}\r\n`), 403],
    ["a malformed header", `GET / HTTP/1.1\r\nHost: ${host}\r\nno colon here\r\n\r\n`, 400],
    ["a request line that is none", `HELLO\r\n\r\n`, 400],
    ["a header past 8 KiB", `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Big: ${"a".repeat(9000)}\r\n\r\n`, 400],
    ["65 header fields", `GET / HTTP/1.1\r\nHost: ${host}\r\n${"X-A: 1\r\n".repeat(64)}\r\n`, 400],
    ["a body", `POST / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 3\r\n\r\nabc`, 400],
    ["a method other than GET", `DELETE / HTTP/1.1\r\nHost: ${host}\r\n\r\n`, 400],
    ["the stream without an upgrade", `GET /levels HTTP/1.1\r\nHost: ${host}\r\n\r\n`, 400],
    ["a path of the file system", `GET /../../etc/passwd HTTP/1.1\r\nHost: ${host}\r\n\r\n`, 404],
    ["another path", `GET /page.html HTTP/1.1\r\nHost: ${host}\r\n\r\n`, 404],
  ];
  for (const [what, text, expected] of refusals) {
    const answer = await request(text);
    const next = await request(`GET / HTTP/1.1\r\nHost: localhost:${port}\r\nConnection: close\r\n\r\n`);
    check(answer.status === expected && next.status === 200, `${what}: ${expected}, then the next request is served`,
          `${answer.status}, then ${next.status}`);
  }
  const byV6Name = await request(upgradeText(`[::1]:${port}`));
  check(byV6Name.status === 101, "a client without an Origin, by [::1], gets the stream", String(byV6Name.status));
  const foreign = await context.newPage();
  await foreign.goto(`http://127.0.0.1:${otherPort}/`);
  await waitFor("another origin's page is refused", 5, async () => (await foreign.title()) === "refused");

  // 32 streams at once, the page's among them; the 33rd refused until one ends.
  const streams = [];
  for (let i = 0; i < 31; i++) streams.push(await openStream(port));
  const full = await openStream(port);
  check(streams.every((s) => s.status === 101) && full.status === 503, "32 streams are served, the 33rd gets 503",
        `${streams.filter((s) => s.status === 101).length} + 1 served, then ${full.status}`);
  streams.pop().socket.destroy();
  await sleep(300);
  const again = await openStream(port);
  check(again.status === 101, "a stream ended makes room for another", String(again.status));
  for (const s of [...streams, again, full]) s.socket.destroy();

  // Beats: the page's flash (its pixels, each animation frame) on the kicks of a fixture.
  const kicks = execFileSync("python3", [harness, "kicks", join(dir, "kicks.raw"), join(dir, "kicks.wav")]).toString().trim().split(/\s+/).map(Number);
  const silenceFrom = kicks.pop();
  await page.evaluate((at) => {
    window.flashes = [];
    const context = document.getElementById("view").getContext("2d");
    let was = false;
    const look = () => {
      const p = context.getImageData(at.x, at.y, 1, 1).data;
      const now = p[0] > 200 && p[1] > 200 && p[2] > 200;
      if (now && !was) window.flashes.push(performance.now());
      was = now;
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, { x: Math.round(W - header / 2), y: Math.round(header / 2) });
  await page.bringToFront();
  const playStart = await page.evaluate(() => performance.now());
  sound("play-file", join(dir, "kicks.raw"));
  await sleep((silenceFrom + 2.5) * 1000);
  const flashes = (await page.evaluate(() => window.flashes)).map((t) => (t - playStart) / 1000);
  const inSilence = flashes.filter((t) => t > silenceFrom + 0.5).length;
  const beats = (await page.evaluate(() => window.beats)).filter((t) => t >= playStart).length;
  check(flashes.length >= 15 && flashes.length <= 18 && inSilence === 0,
        "the page flashes on the 16 kicks of the fixture, never in the silence after",
        `${flashes.length} flashes, ${inSilence} in silence; ${beats} beats received`);

  // The rest of the 60 s, then what the page's socket received and the stalled client cost.
  await sleep(Math.max(0, 60000 - (Date.now() - slowStart)));
  const received = await page.evaluate(() => window.received);
  const inOrder = received.every((seq, i) => i === 0 || seq > received[i - 1]);
  const span = received[received.length - 1] - received[0] + 1;
  check(inOrder && received.length >= 0.99 * span && span >= 0.9 * 50 * 60,
        "over 60 s the page's socket received at least 99 % of the updates, in order",
        `${received.length} of ${span}${inOrder ? "" : ", out of order"}`);
  const growth = rssKiB(third.pid) - rssBefore;
  const stillOpen = execFileSync("ss", ["-Htn", "state", "established", `( sport = :${thirdPort} )`]).toString().trim() !== "";
  check(stillOpen && growth <= 1024, "a client that never reads for 60 s costs under 1 MiB",
        `${growth} KiB more${stillOpen ? "" : ", but it was closed"}`);
  stalled.kill();
  check(slowlorisClosed >= 9000 && slowlorisClosed <= 15000, "a request header unfinished for 10 s is closed",
        `${slowlorisClosed} ms`);

  // The sound server killed and back: the page says so, then draws the levels again.
  sound("stop");
  await waitFor("the page says capture is lost", 8, async () => (await state()) === "capture lost");
  startSoundServer();
  sound("play", "1000");
  await waitFor("the levels back after the server returns", 15, async () => (await state()) === "" && (await toneDrawn(page)).ok);

  // A script's stream: the first message names the layout and the device, each holds
  // every field; on exit the last carries zeros.
  const script = await openStream(port);
  await sleep(1000);
  // The sender restarted, now letting the other origin in: the page connects by itself.
  check((await stopSender(sender)) === 0, "the sender ends on Ctrl-C with status 0");
  await sleep(300);
  const got = messages(script.bytes), first = got[0] || {}, last = got[got.length - 1] || {};
  const fields = ["seq", "t", "bands", "dbfs", "level", "beat", "lost"];
  check(got.length >= 40 && first.centres && first.centres.length === 16 && first.device === "Monitor of Test_Sink" &&
        got.every((m, i) => fields.every((f) => f in m) && m.bands.length === 16 && m.dbfs.length === 16 &&
                            (i === 0 || (m.seq > got[i - 1].seq && m.t >= got[i - 1].t)) && (i === 0 || !("centres" in m))),
        "the stream's messages hold their fields, the first also the centres and the device", `${got.length} messages`);
  check(got.length > 0 && got[got.length - 2]?.bands[7] > 0.5 && last.bands.every((v) => v === 0) && last.level === 0,
        "on exit the stream's last update carries zeros", JSON.stringify(last).slice(0, 120));
  script.socket.destroy();
  await waitFor("the page says it waits for halvane-sync", 5, async () => (await state()) === "waiting for halvane-sync");
  sender = startSender(["--web", String(port), "--web-origin", `HTTP://127.0.0.1:${otherPort}`]);
  await waitFor("the page connected again by itself", 15, async () => (await state()) === "" && (await toneDrawn(page)).ok);
  check(await page.evaluate(() => window.neverReloaded === true), "the page was never reloaded");
  await foreign.reload();
  await waitFor("the origin --web-origin names is served", 5, async () => (await foreign.title()) === "open");
  check(elsewhere.length === 0, "the page asked nothing of anyone but the server", elsewhere.join(" "));
  // The example page, from that origin, draws the tone as its eighth bar of sixteen.
  await foreign.goto(`http://127.0.0.1:${otherPort}/example?stream=ws://127.0.0.1:${port}/levels`);
  await foreign.setViewportSize({ width: W, height: H });
  let example = [];
  await waitFor("the example page draws the tone", 5, async () => {
    const shot = decodePng(await foreign.screenshot());
    example = [...Array(16).keys()].map((i) => {
      let h = 0;
      for (let y = 0; y < H; y++) if (lit(shot.pixel(Math.floor((i + 0.5) * (W / 16)), y))) h++;
      return h;
    });
    return example[7] >= 0.6 * H && example.every((h, i) => i === 7 || h <= 0.35 * H);
  });

  // Listening sockets, as ss sees them: the sender's own port with --web, none without.
  const quiet = startSender(["--osc", "127.0.0.1:9", "--seconds", "3"]);
  await sleep(1500);
  const listening = execFileSync("ss", ["-Hltnp"]).toString();
  check(listening.includes(`pid=${sender.pid},`) && !listening.includes(`pid=${quiet.pid},`),
        "with --web the sender listens, without it it does not");
  await quiet.ended;
  await stopSender(third);
} catch (error) {
  check(false, "the run", String(error && error.stack || error));
} finally {
  for (const child of senders) if (child.exitCode === null) child.kill("SIGKILL");
  for (const child of senders) if (child.errors.trim()) console.log(`sender ${child.spawnargs.slice(1).join(" ")}: ${child.errors.trim()}`);
  if (browser) await browser.close();
  if (otherSite) otherSite.close();
  try { execFileSync(serverScript, ["stop", pulseDir], { stdio: "ignore" }); } catch {}
  rmSync(dir, { recursive: true, force: true });
}
console.log(failures ? `${failures} failed` : "all passed");
process.exit(failures ? 1 : 0);
