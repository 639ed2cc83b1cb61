// Drives the simulated camera with the `onvif` npm client, as a video-management
// client would: starts onvif-camsim on a loopback address of its own, connects,
// runs one broad sequence of calls, prints one line per call and the closing line
// "N passed, N failed, N skipped", and stops the camera. A call whose operation the
// library answers as not built yet is listed as skipped; any other fault fails.
//
//   node onvif_client.js --camsim PATH [--address 127.0.0.71] [--channels 2]
//
// The device account's password is ONVIF_CLIENT_PASSWORD when set, else a fresh
// random one; it goes to the camera in a private config file and is never printed.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { Cam } = require('onvif');

const EVENT_PORT = 60987;        // fixed in every event address the library hands out
const CALL_TIMEOUT_MS = 8000;    // one call, connection included
const RUN_TIMEOUT_MS = 90000;    // the whole run, camera start and stop included
const USER = 'admin';

// ---- settings ----

function parseArgs(argv) {
    const o = { camsim: '', address: '127.0.0.71', channels: 2 };
    for (let i = 0; i < argv.length; i++) {
        const [key, inline] = argv[i].split(/=(.*)/s);
        const value = inline !== undefined ? inline : argv[++i];
        if (key === '--camsim') o.camsim = value;
        else if (key === '--address') o.address = value;
        else if (key === '--channels') o.channels = Number(value);
        else throw new Error('unknown argument ' + argv[i]);
    }
    if (!o.camsim) throw new Error('--camsim PATH is required');
    if (!/^127\.\d+\.\d+\.\d+$/.test(o.address)) throw new Error('--address must be a loopback address');
    // The simulated camera has 1 to 16 channels.
    if (!(Number.isInteger(o.channels) && o.channels >= 1 && o.channels <= 16)) throw new Error('--channels must be 1 to 16');
    return o;
}

const opt = parseArgs(process.argv.slice(2));
const PASSWORD = process.env.ONVIF_CLIENT_PASSWORD || 'c' + crypto.randomBytes(12).toString('hex');
// The camera takes at most 31 characters; the client hashes the password as ASCII.
if (!/^[\x21-\x7e]{1,31}$/.test(PASSWORD)) {
    console.error('ONVIF_CLIENT_PASSWORD must be 1 to 31 printable ASCII characters without blanks');
    process.exit(2);
}

// The password never reaches the output, also not percent-encoded in a URI.
function redact(text) {
    return String(text).split(PASSWORD).join('***').replace(/([?&]pwd=)[^&\s]*/g, '$1***');
}

// ---- result lines ----

const counts = { passed: 0, failed: 0, skipped: 0 };

function report(status, name, detail) {
    counts[status === 'pass' ? 'passed' : status === 'skip' ? 'skipped' : 'failed']++;
    const label = status === 'pass' ? 'pass' : status === 'skip' ? 'skip' : 'FAIL';
    console.log(redact(`${label}  ${name}${detail ? ': ' + detail : ''}`));
}

// The library's placeholder fault; the raw reply is looked at too, since a few
// client calls replace the fault with an error of their own.
function notBuilt(err, xml) {
    if (!err) return false;
    if (/is not built yet/.test(err.message)) return true;
    return typeof xml === 'string' && /ActionNotSupported/.test(xml) && /is not built yet/.test(xml);
}

// The client reads a list answer's first entry unguarded: an empty list,
// which the device answers when it has nothing of the kind, throws inside it.
function emptyListAnswer(r, element) {
    return /reading 'map'/.test(shortError(r.err)) && typeof r.xml === 'string' &&
        new RegExp(`<[\\w-]+:${element}Response\\s*/>|<[\\w-]+:${element}Response[^>]*>\\s*</`).test(r.xml);
}

function shortError(err) {
    return String(err && err.message ? err.message : err).replace(/\s+/g, ' ').slice(0, 300);
}

class CheckError extends Error {}
function check(cond, message) {
    if (!cond) throw new CheckError(message);
}

// ---- raw reply helpers: exact texts, where the client's number parsing would lose digits ----

function texts(xml, local) {
    const re = new RegExp(`<(?:[\\w.-]+:)?${local}(?:\\s[^>]*)?>([^<]*)</(?:[\\w.-]+:)?${local}>`, 'g');
    const out = [];
    for (let m; (m = re.exec(xml || '')) !== null;) out.push(m[1]);
    return out;
}
const text = (xml, local) => texts(xml, local)[0];

function attrs(xml, local, attr) {
    const re = new RegExp(`<(?:[\\w.-]+:)?${local}\\s[^>]*?\\b${attr}="([^"]*)"`, 'g');
    const out = [];
    for (let m; (m = re.exec(xml || '')) !== null;) out.push(m[1]);
    return out;
}

function asArray(v) {
    return v === undefined || v === null ? [] : Array.isArray(v) ? v : [v];
}

// ---- the camera ----

function freePort(address) {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.once('error', reject);
        s.listen(0, address, () => {
            const port = s.address().port;
            s.close(() => resolve(port));
        });
    });
}

function startCamera(port) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'onvif-client-'));
    const config = path.join(dir, 'camsim.conf');
    fs.writeFileSync(config, [
        `user=${USER}`, `password=${PASSWORD}`, `listen=${opt.address}:${port}`,
        `event_listen=${opt.address}:${EVENT_PORT}`, `channels=${opt.channels}`, 'max_threads=8', '',
    ].join('\n'), { mode: 0o600 });
    // --verbose: the host's lines (a reboot's among them) come with the library's on the console
    const child = spawn(opt.camsim, ['--config', config, '--verbose'], { stdio: ['pipe', 'pipe', 'pipe'] });
    const cam = { child, dir, log: '', exited: false };
    const keep = (chunk) => {
        cam.log += chunk.toString('utf8');
        if (cam.log.length > 1 << 20) cam.log = cam.log.slice(-(1 << 19));
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.stdin.on('error', () => {});
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
        cam.exited = true;
        resolve({ code, signal });
    }));
    cam.exitedPromise = exited;
    cam.ready = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the camera did not start within 10 s')), 10000);
        const poll = setInterval(() => {
            if (/onvif-camsim: serving /.test(cam.log)) {
                clearTimeout(timer);
                clearInterval(poll);
                resolve();
            }
        }, 20);
        child.on('error', (e) => { clearTimeout(timer); clearInterval(poll); reject(e); });
        exited.then(({ code }) => {
            clearTimeout(timer);
            clearInterval(poll);
            reject(new Error(`the camera exited (${code}): ${cam.log.trim().split('\n').slice(-3).join(' | ')}`));
        });
    });
    return cam;
}

async function stopCamera(cam) {
    if (!cam) return;
    if (!cam.exited) {
        cam.child.stdin.end('quit\n');
        const late = setTimeout(() => cam.child.kill('SIGTERM'), 3000);
        const later = setTimeout(() => cam.child.kill('SIGKILL'), 6000);
        await cam.exitedPromise;
        clearTimeout(late);
        clearTimeout(later);
    }
    fs.rmSync(cam.dir, { recursive: true, force: true });
}

// ---- calls ----

// Every request the client makes, in order: which operation, whether it carried a
// token, and when it started and ended (to see connect's two media calls overlap).
const requests = [];

function watchRequests(cam) {
    const original = cam._request;
    cam._request = function (options, callback) {
        const body = options.body || '';
        const m = /<s:Body[^>]*>\s*<(?:[\w.-]+:)?(\w+)/.exec(body);
        const r = { op: m ? m[1] : '?', token: /<UsernameToken>/.test(body), start: Date.now(), end: 0, err: null };
        requests.push(r);
        return original.call(this, options, function (err) {
            r.end = Date.now();
            r.err = err || null;
            return callback.apply(this, arguments);
        });
    };
}

// Runs one client method; resolves {err, data, xml} once, bounded in time.
function invoke(cam, method, ...args) {
    return new Promise((resolve) => {
        let done = false;
        const finish = (v) => { if (!done) { done = true; clearTimeout(timer); resolve(v); } };
        const timer = setTimeout(() => finish({ err: new Error(`no answer within ${CALL_TIMEOUT_MS} ms`) }), CALL_TIMEOUT_MS);
        try {
            cam[method](...args, (err, data, xml) => finish({ err, data, xml }));
        } catch (e) {
            finish({ err: e });
        }
    });
}

// One line for one call: `verify` gets {data, xml} and returns the detail to print
// or throws CheckError; a fault whose reason says "not built yet" is a skip.
async function step(name, cam, method, args, verify, emptyListElement) {
    const r = await invoke(cam, method, ...args);
    if (r.err) {
        if (notBuilt(r.err, r.xml)) report('skip', name, 'not built yet');
        else if (emptyListElement && emptyListAnswer(r, emptyListElement))
            report('pass', name, 'empty list (the client cannot read an empty list)');
        else report('fail', name, shortError(r.err));
        return null;
    }
    try {
        report('pass', name, verify ? verify(r) : '');
        return r;
    } catch (e) {
        report('fail', name, e instanceof CheckError ? e.message : 'client: ' + shortError(e));
        return null;
    }
}

// ---- the sequence ----

function fixedProfiles() {
    const out = [];
    for (let ch = 0; ch < opt.channels; ch++) for (let s = 0; s < 2; s++) out.push({ token: `profile${ch}_${s}`, ch, s });
    return out;
}

function nearNow(date, slackMs) {
    return date instanceof Date && Math.abs(date.getTime() - Date.now()) <= slackMs;
}

async function connectStep(cam) {
    const warnings = [];
    cam.on('warning', (w) => warnings.push(String(w)));
    const r = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ err: new Error('connect did not finish within 15 s') }), 15000);
        cam.connect((err) => { clearTimeout(timer); resolve({ err }); });
    });
    const made = requests.slice();
    // connect's own requests, one line each
    for (const q of made) {
        const name = `connect/${q.op}${q.token ? '' : ' (no token)'}`;
        if (!q.end) report('fail', name, 'no answer');
        else if (notBuilt(q.err)) report('skip', name, 'not built yet');
        else if (q.err) report('fail', name, shortError(q.err));
        else report('pass', name, '');
    }
    const first = made[0];
    const media = made.filter((q) => q.op === 'GetProfiles' || q.op === 'GetVideoSources');
    const overlapped = media.length === 2 && media[0].start <= media[1].end && media[1].start <= media[0].end;
    const missing = made.filter((q) => notBuilt(q.err)).map((q) => q.op);
    const problems = [];
    if (!first || first.op !== 'GetSystemDateAndTime' || first.token) problems.push('the clock was not read first without a token');
    if (made.some((q) => q.op === 'GetSystemDateAndTime' && q.token)) problems.push('the open clock read was refused, the client retried with a token');
    if (missing.length === 0) {
        if (r.err) problems.push(shortError(r.err));
        if (!made.some((q) => q.op === 'GetServices' && q.end && !q.err)) problems.push('GetServices did not answer (the client fell back to GetCapabilities)');
        if (!r.err && !overlapped) problems.push('GetProfiles and GetVideoSources did not run at the same time');
        if (!r.err && warnings.length) problems.push('warning: ' + warnings.join('; '));
        else if (!r.err && !cam.activeSource) problems.push('no active video source');
        else if (!r.err && (cam.activeSource.profileToken !== 'profile0_0' || cam.activeSource.sourceToken !== 'VideoSource0'))
            problems.push(`active source ${cam.activeSource.sourceToken} / ${cam.activeSource.profileToken}`);
    }
    if (problems.length) report('fail', 'connect', problems.join('; '));
    else if (missing.length) report('skip', 'connect', (r.err ? 'stopped' : 'connected without media') + ': ' + missing.join(', ') + ' not built yet');
    else report('pass', 'connect', `${made.length} requests, media on two connections at once, active source ${cam.activeSource.sourceToken} -> ${cam.activeSource.profileToken}`);
}

async function run(cameraProcess, port) {
    const base = `http://${opt.address}:${port}/onvif`;
    const cam = new Cam({ hostname: opt.address, port, username: USER, password: PASSWORD, timeout: CALL_TIMEOUT_MS, autoconnect: false });
    watchRequests(cam);

    await connectStep(cam);

    // ---- device service ----
    await step('GetSystemDateAndTime', cam, 'getSystemDateAndTime', [], ({ data, xml }) => {
        check(nearNow(data, 30000), `device UTC ${data && data.toISOString()} is not the current time`);
        check(text(xml, 'TZ') !== undefined, 'no TimeZone');
        return `${data.toISOString()} ${text(xml, 'DateTimeType')} TZ ${text(xml, 'TZ')}`;
    });
    await step('GetServices', cam, 'getServices', [true], ({ data, xml }) => {
        const services = asArray(data);
        const want = [['ver10/device/wsdl', '/device_service'], ['ver10/media/wsdl', '/Media'], ['ver10/events/wsdl', '/Events'],
            ['ver20/ptz/wsdl', '/PTZ'], ['ver20/imaging/wsdl', '/Imaging'], ['ver10/deviceIO/wsdl', '/DeviceIO'], ['ver20/analytics/wsdl', '/Analytics']];
        check(services.length === want.length, `${services.length} services, expected ${want.length}`);
        want.forEach(([ns, p], i) => {
            check(services[i].namespace === 'http://www.onvif.org/' + ns, `service ${i} namespace ${services[i].namespace}`);
            check(services[i].XAddr === base + p, `service ${i} XAddr ${services[i].XAddr}`);
        });
        const profilesMax = attrs(xml, 'ProfileCapabilities', 'MaximumNumberOfProfiles')[0];
        check(profilesMax === String(2 * opt.channels + 1), `media MaximumNumberOfProfiles ${profilesMax}`);
        check(attrs(xml, 'Security', 'UsernameToken')[0] === 'true', 'device capabilities without UsernameToken');
        return `${services.length} services with capabilities, media ${services[1].XAddr}`;
    });
    await step('GetCapabilities', cam, 'getCapabilities', [], ({ data }) => {
        check(data.device && data.device.XAddr === base + '/device_service', `device XAddr ${data.device && data.device.XAddr}`);
        check(data.media && data.media.XAddr === base + '/Media', `media XAddr ${data.media && data.media.XAddr}`);
        check(data.events && data.events.XAddr === base + '/Events', 'events XAddr');
        check(data.PTZ && data.PTZ.XAddr === base + '/PTZ', 'PTZ XAddr');
        check(data.imaging && data.imaging.XAddr === base + '/Imaging', 'imaging XAddr');
        check(data.extension && data.extension.deviceIO && data.extension.deviceIO.XAddr === base + '/DeviceIO', 'DeviceIO XAddr');
        check(data.media.streamingCapabilities && data.media.streamingCapabilities.RTP_RTSP_TCP === true, 'RTP_RTSP_TCP');
        check(data.events.WSPullPointSupport === true, 'WSPullPointSupport');
        return `device, media, events, imaging, PTZ, analytics, DeviceIO (${data.extension.deviceIO.videoSources} video sources)`;
    });
    await step('GetServiceCapabilities (device)', cam, 'getServiceCapabilities', [], ({ data }) => {
        check(data.security && data.security.UsernameToken === true, 'UsernameToken not offered');
        check(data.security.HttpDigest === false, 'HttpDigest offered');
        return `UsernameToken ${data.security.UsernameToken}, DynDNS ${data.network.DynDNS}, DiscoveryBye ${data.system.DiscoveryBye}`;
    });
    await step('GetDeviceInformation', cam, 'getDeviceInformation', [], ({ xml }) => {
        const serial = text(xml, 'SerialNumber');
        check(/^[0-9A-F]{12}$/.test(serial || ''), `SerialNumber ${serial}`);
        check(text(xml, 'HardwareId') === '1419d68a-1dd2-11b2-a105-' + serial, `HardwareId ${text(xml, 'HardwareId')}`);
        check(/^\d+\.\d+\.\d+\.\d+$/.test(text(xml, 'FirmwareVersion') || ''), `FirmwareVersion ${text(xml, 'FirmwareVersion')}`);
        check(/^MDL-/.test(text(xml, 'Model') || '') && text(xml, 'Manufacturer') === text(xml, 'Model'), 'Manufacturer / Model');
        return `${text(xml, 'Model')}, firmware ${text(xml, 'FirmwareVersion')}, serial ${serial}`;
    });
    await step('GetHostname', cam, 'getHostname', [], ({ data }) => `name ${data && data.name}, fromDHCP ${data && data.fromDHCP}`);
    await step('GetScopes', cam, 'getScopes', [], ({ data }) => {
        check(asArray(data).length > 0, 'no scopes');
        return `${asArray(data).length} scopes`;
    });
    await step('GetNTP', cam, 'getNTP', [], ({ data }) => `fromDHCP ${data && data.fromDHCP}`);
    await step('GetDNS', cam, 'getDNS', [], ({ data }) => `fromDHCP ${data && data.fromDHCP}`);
    await step('GetNetworkInterfaces', cam, 'getNetworkInterfaces', [], ({ data }) => {
        check(asArray(data).length > 0, 'no interface');
        return `${asArray(data).length} interface(s)`;
    });
    await step('GetNetworkDefaultGateway', cam, 'getNetworkDefaultGateway', [], () => '');
    await step('GetNetworkProtocols', cam, 'getNetworkProtocols', [], ({ xml }) => texts(xml, 'Name').join(', '));

    // users: the device account first, then one created, changed and deleted again
    await step('GetUsers', cam, 'getUsers', [], ({ data }) => {
        const users = asArray(data);
        check(users.length >= 1 && users[0].username === USER && users[0].userLevel === 'Administrator',
            `first user ${users[0] && users[0].username} / ${users[0] && users[0].userLevel}`);
        return users.map((u) => `${u.username} (${u.userLevel})`).join(', ');
    });
    const other = { username: 'operator7', password: 'o' + crypto.randomBytes(6).toString('hex') };
    const findUser = (data) => asArray(data).find((u) => u.username === other.username);
    await step('CreateUsers', cam, 'createUsers', [[{ ...other, userLevel: 'Operator' }]], ({ data }) => {
        check(findUser(data) && findUser(data).userLevel === 'Operator', 'the new user is not listed as Operator');
        return `${other.username} (Operator) listed`;
    });
    await step('SetUser', cam, 'setUsers', [[{ ...other, userLevel: 'User' }]], ({ data }) => {
        check(findUser(data) && findUser(data).userLevel === 'User', 'the level did not change to User');
        return `${other.username} now User`;
    });
    await step('DeleteUsers', cam, 'deleteUsers', [[other.username]], ({ data }) => {
        check(!findUser(data), 'the user is still listed');
        check(asArray(data)[0].username === USER, 'the device account is gone');
        return `${other.username} gone, ${USER} kept`;
    });

    // the clock: set it in a zone 8 h east, read it back, and set it back to GMT
    const zoned = await step('SetSystemDateAndTime (Manual, CST-8)', cam, 'setSystemDateAndTime',
        [{ dateTimeType: 'Manual', daylightSavings: false, timezone: 'CST-8', dateTime: new Date() }], ({ data, xml }) => {
            check(nearNow(data, 30000), `UTC read back ${data && data.toISOString()}`);
            check(text(xml, 'TZ') === 'CST-8', `TZ read back ${text(xml, 'TZ')}`);
            const local = /<(?:\w+:)?LocalDateTime>([\s\S]*?)<\/(?:\w+:)?LocalDateTime>/.exec(xml);
            check(local, 'no LocalDateTime');
            const n = (k) => Number(text(local[1], k));
            const localMs = Date.UTC(n('Year'), n('Month') - 1, n('Day'), n('Hour'), n('Minute'), n('Second'));
            check(Math.abs(localMs - data.getTime() - 8 * 3600e3) <= 2000, 'local time is not UTC + 8 h');
            return `read back UTC ${data.toISOString()}, local time UTC + 8 h, TZ CST-8`;
        });
    if (zoned) {
        await step('SetSystemDateAndTime (Manual, GMT0)', cam, 'setSystemDateAndTime',
            [{ dateTimeType: 'Manual', daylightSavings: false, timezone: 'GMT0', dateTime: new Date() }],
            ({ data, xml }) => {
                check(text(xml, 'TZ') === 'GMT0' && nearNow(data, 30000), 'not set back');
                return 'set back';
            });
    }

    // ---- media service ----
    let profiles = fixedProfiles();
    await step('GetProfiles', cam, 'getProfiles', [], ({ data }) => {
        const got = asArray(data);
        check(got.length === profiles.length, `${got.length} profiles, expected ${profiles.length}`);
        got.forEach((p, i) => {
            const want = profiles[i];
            check(p.$ && p.$.token === want.token, `profile ${i} token ${p.$ && p.$.token}`);
            check(p.videoSourceConfiguration && p.videoSourceConfiguration.sourceToken === `VideoSource${want.ch}`, `${want.token} video source`);
            check(p.videoEncoderConfiguration && p.videoEncoderConfiguration.$.token === `VideoEncoderConfiguration${want.ch}_${want.s}`,
                `${want.token} video encoder`);
        });
        profiles = got.map((p, i) => ({ ...profiles[i], token: p.$.token }));
        return profiles.map((p, i) => `${p.token} ${got[i].videoEncoderConfiguration.encoding} ` +
            `${got[i].videoEncoderConfiguration.resolution.width}x${got[i].videoEncoderConfiguration.resolution.height}`).join(', ');
    });
    await step('GetVideoSources', cam, 'getVideoSources', [], ({ data }) => {
        const got = asArray(data);
        check(got.length === opt.channels, `${got.length} video sources`);
        got.forEach((v, i) => check(v.$ && v.$.token === `VideoSource${i}`, `source ${i} token ${v.$ && v.$.token}`));
        return got.map((v) => `${v.$.token} ${v.resolution.width}x${v.resolution.height}`).join(', ');
    });
    for (const p of profiles) {
        const digits = `${p.ch + 1}${p.s + 1}`;
        await step(`GetStreamUri ${p.token} (RTSP, unicast)`, cam, 'getStreamUri', [{ profileToken: p.token, protocol: 'RTSP', stream: 'RTP-Unicast' }],
            ({ data }) => {
                check(new RegExp(`^rtsp://${opt.address.replace(/\./g, '\\.')}:\\d+/ucast/${digits}$`).test(data.uri), `uri ${data.uri}`);
                check(data.invalidAfterConnect === false && data.invalidAfterReboot === false, 'invalid-after flags');
                return `${data.uri} (timeout ${data.timeout})`;
            });
    }
    await step(`GetStreamUri ${profiles[0].token} (UDP, multicast)`, cam, 'getStreamUri',
        [{ profileToken: profiles[0].token, protocol: 'UDP', stream: 'RTP-Multicast' }], ({ data }) => {
            check(/\/mcast\/11$/.test(data.uri), `uri ${data.uri}`);
            return data.uri;
        });
    await step(`GetStreamUri ${profiles[0].token} (HTTP)`, cam, 'getStreamUri',
        [{ profileToken: profiles[0].token, protocol: 'HTTP', stream: 'RTP-Unicast' }], ({ data }) => {
            check(data.uri === `rtsp://${opt.address}/ROH/channel/11`, `uri ${data.uri}`);
            return data.uri;
        });
    for (const p of profiles) {
        await step(`GetSnapshotUri ${p.token}`, cam, 'getSnapshotUri', [{ profileToken: p.token }], ({ data }) => {
            // The credentials may come percent-encoded; either way they are the device account's.
            const m = /^(.*\?channel=(\d+)&user=([^&]*))&pwd=([^&]*)$/.exec(data.uri || '');
            check(m && m[1] === `http://${opt.address}:${port}/cgi-bin/qel/images_cgi?channel=${p.ch}&user=${USER}`, `uri ${data.uri}`);
            let decoded = null;
            try { decoded = decodeURIComponent(m[4]); } catch (e) { /* not percent-encoded */ }
            check(m[4] === PASSWORD || decoded === PASSWORD, 'pwd is not the device password');
            return data.uri;
        });
    }
    await step('GetVideoSourceConfigurations', cam, 'getVideoSourceConfigurations', [], ({ data }) =>
        `${asArray(data).length} configuration(s)`);
    await step('GetVideoEncoderConfigurations', cam, 'getVideoEncoderConfigurations', [], ({ data }) => {
        check(asArray(data).length === 2 * opt.channels, `${asArray(data).length} configurations`);
        return asArray(data).map((c) => c.$.token).join(', ');
    });
    await step('GetVideoEncoderConfiguration VideoEncoderConfiguration0_0', cam, 'getVideoEncoderConfiguration',
        ['VideoEncoderConfiguration0_0'], ({ data }) => {
            check(data.$ && data.$.token === 'VideoEncoderConfiguration0_0', 'token');
            return `${data.encoding} ${data.resolution.width}x${data.resolution.height}`;
        });
    await step('GetVideoEncoderConfigurationOptions', cam, 'getVideoEncoderConfigurationOptions',
        [{ configurationToken: 'VideoEncoderConfiguration0_0' }], () => '');
    await step('GetAudioSources', cam, 'getAudioSources', [], () => '');
    await step('GetAudioSourceConfigurations', cam, 'getAudioSourceConfigurations', [], () => '');
    await step('GetAudioEncoderConfigurations', cam, 'getAudioEncoderConfigurations', [], () => '');
    await step('GetAudioOutputs', cam, 'getAudioOutputs', [], () => '', 'GetAudioOutputs');
    await step('GetMediaServiceCapabilities', cam, 'getMediaServiceCapabilities', [], () => '');
    await step(`SetSynchronizationPoint ${profiles[0].token}`, cam, 'setSynchronizationPoint', [{ profileToken: profiles[0].token }], () => '');
    // The device keeps one profile of the client's own; it starts on channel 0's
    // configurations and streams the video encoder configuration it holds.
    const custom = 'client_profile';
    const lastEncoder = `VideoEncoderConfiguration${opt.channels - 1}_1`;
    const created = await step(`CreateProfile ${custom}`, cam, 'createProfile', [{ name: 'client-made', token: custom }], ({ data }) => {
        check(data && data.$ && data.$.token === custom && data.name === 'client-made', `profile ${JSON.stringify(data)}`);
        return `token ${data.$.token}`;
    });
    if (created) {
        await step('GetProfiles with the client profile', cam, 'getProfiles', [], ({ data }) => {
            const got = asArray(data);
            check(got.length === profiles.length + 1, `${got.length} profiles`);
            const last = got[got.length - 1];
            check(last.$.token === custom && last.$.fixed === false, `last profile ${last.$.token}`);
            check(last.videoEncoderConfiguration && last.videoEncoderConfiguration.$.token === 'VideoEncoderConfiguration0_0', 'its video encoder');
            return `${got.length} profiles, last ${custom} on VideoEncoderConfiguration0_0`;
        });
        await step(`GetStreamUri ${custom}`, cam, 'getStreamUri', [{ profileToken: custom, protocol: 'RTSP' }], ({ data }) => {
            check(/\/ucast\/11$/.test(data.uri), `uri ${data.uri}`);
            return data.uri;
        });
        const added = await step(`AddVideoEncoderConfiguration ${lastEncoder}`, cam, 'addVideoEncoderConfiguration',
            [{ profileToken: custom, configurationToken: lastEncoder }], () => '');
        if (added) {
            await step(`GetStreamUri ${custom} on ${lastEncoder}`, cam, 'getStreamUri', [{ profileToken: custom, protocol: 'RTSP' }],
                ({ data }) => {
                    check(new RegExp(`/ucast/${opt.channels}2$`).test(data.uri), `uri ${data.uri}`);
                    return data.uri;
                });
            await step(`GetSnapshotUri ${custom}`, cam, 'getSnapshotUri', [{ profileToken: custom }], ({ data }) => {
                check((data.uri || '').includes(`?channel=${opt.channels - 1}&`), 'snapshot channel');
                return 'channel ' + (opt.channels - 1);
            });
        }
        await step(`DeleteProfile ${custom}`, cam, 'deleteProfile', [custom], () => '');
    }

    // ---- PTZ and imaging ----
    await step('PTZ GetNodes', cam, 'getNodes', [], ({ data }) => Object.keys(data || {}).join(', '));
    await step('PTZ GetConfigurations', cam, 'getConfigurations', [], ({ data }) => Object.keys(data || {}).join(', '));
    await step('PTZ GetConfigurationOptions Qel_ptz_0', cam, 'getConfigurationOptions', ['Qel_ptz_0'], () => '');
    await step(`PTZ GetPresets ${profiles[0].token}`, cam, 'getPresets', [{ profileToken: profiles[0].token }], () => '');
    await step(`PTZ GetStatus ${profiles[0].token}`, cam, 'getStatus', [{ profileToken: profiles[0].token }], () => '');
    await step(`PTZ ContinuousMove ${profiles[0].token}`, cam, 'continuousMove', [{ profileToken: profiles[0].token, x: 0.5, y: 0, zoom: 0 }], () => '');
    await step(`PTZ Stop ${profiles[0].token}`, cam, 'stop', [{ profileToken: profiles[0].token, panTilt: true, zoom: true }], () => '');
    await step(`PTZ GotoHomePosition ${profiles[0].token}`, cam, 'gotoHomePosition', [{ profileToken: profiles[0].token }], () => '');
    await step('Imaging GetImagingSettings VideoSource0', cam, 'getImagingSettings', [{ token: 'VideoSource0' }], () => '');
    await step('Imaging GetServiceCapabilities', cam, 'getImagingServiceCapabilities', [], () => '');
    await step('Imaging GetOptions VideoSource0', cam, 'getVideoSourceOptions', [{ token: 'VideoSource0' }], () => '');
    await step('Imaging GetMoveOptions VideoSource0', cam, 'imagingGetMoveOptions', [{ token: 'VideoSource0' }], () => '');
    await step('Imaging GetStatus VideoSource0', cam, 'imagingGetStatus', [{ token: 'VideoSource0' }], () => '');

    // ---- events: a pull point and a subscription, renewed and ended on the event port ----
    await step('GetEventProperties', cam, 'getEventProperties', [], () => '');
    await step('GetEventServiceCapabilities', cam, 'getEventServiceCapabilities', [], () => '');
    const pull = await step('CreatePullPointSubscription', cam, 'createPullPointSubscription', [], ({ data }) => {
        const a = data.subscriptionReference.address;
        check(a.hostname === opt.address && Number(a.port) === EVENT_PORT && /^\/onvif\/Pull\?Idx=\d+$/.test(a.path), `address ${a.href}`);
        return a.href;
    });
    if (pull) {
        await step('PullMessages (event port)', cam, 'pullMessages', [{ messageLimit: 10 }], ({ data }) =>
            `${asArray(data && data.notificationMessage).length} message(s)`);
        await step('Renew pull point (event port)', cam, 'renew', [{}], () => '');
        await step('Unsubscribe pull point (event port)', cam, 'unsubscribe', [], () => '');
    }
    // The consumer address is never contacted: the library sends no notifications.
    const sub = await step('Subscribe', cam, 'subscribe', [{ url: `http://${opt.address}:9/never-contacted` }], ({ data }) =>
        data.subscriptionReference.address.href);
    if (sub) await step('Unsubscribe subscription (event port)', cam, 'unsubscribe', [], () => '');
    await eventLoopStep(cam, cameraProcess);

    // ---- reboot last: the host reloads the saved settings after the reply ----
    await step('SystemReboot', cam, 'systemReboot', [], ({ data }) => {
        check(typeof data === 'string' && data.length > 0, 'no message');
        return `message ${data}`;
    });
    if (requests.length && requests[requests.length - 1].op === 'SystemReboot' && !requests[requests.length - 1].err) {
        const seen = await waitFor(() => /host: reboot/.test(cameraProcess.log), 10000);
        if (seen) report('pass', 'host rebooted after the reply', '');
        else report('fail', 'host rebooted after the reply', 'the host saw no reboot action');
        await step('GetSystemDateAndTime after reboot', cam, 'getSystemDateAndTime', [], ({ data }) => data.toISOString());
    }
}

// The client's own event loop (PullMessages with PT1M, then Renew, again and
// again) against an idle camera: every channel's two states once as
// "Initialized", then nothing through a whole wait of the camera's, then one
// "Changed" event for one change on the camera's standard input.
async function eventLoopStep(cam, camera) {
    const name = 'event loop on an idle camera, then one change';
    const IDLE_MS = 11500;  // longer than one pull's wait of at most 10 s
    const seen = [];
    const errors = [];
    const onEvent = (m) => seen.push(JSON.stringify(m));
    const onError = (e) => errors.push(shortError(e));
    const started = Date.now();
    const since = (t, op) => requests.filter((q) => q.op === op && q.start >= t).length;
    cam.on('eventsError', onError);
    cam.on('event', onEvent);
    let detail = null, failure = null;
    try {
        const initial = 2 * opt.channels;
        check(await waitFor(() => seen.length >= initial, 20000), `${seen.length} events within 20 s, expected ${initial}`);
        check(seen.every((m) => /"PropertyOperation":"Initialized"/.test(m)), 'a first event that is not "Initialized"');
        const idleFrom = Date.now();
        await sleep(IDLE_MS);
        const idleTo = Date.now();
        check(seen.length === initial, `${seen.length - initial} events while idle`);
        // the pulls in flight at some moment of the idle time: at least the one
        // of a live loop, and no more than the camera's waits leave room for,
        // however slowly a busy machine answers
        const pulls = requests.filter((q) => q.op === 'PullMessages' && q.start <= idleTo &&
                                             (!q.end || q.end >= idleFrom)).length;
        check(pulls >= 1 && pulls <= 3, `${pulls} pulls in ${IDLE_MS} ms of idle`);
        camera.child.stdin.write('motion 1\n');
        // at once: well before the 10 s the pull in flight would wait otherwise
        check(await waitFor(() => seen.length > initial, 5000), 'the change was not reported within 5 s');
        await sleep(1000);
        check(seen.length === initial + 1, `${seen.length - initial} events for one change`);
        const last = seen[seen.length - 1];
        check(/"PropertyOperation":"Changed"/.test(last) && /CellMotionDetector/.test(last) &&
              /"Value":true/.test(last) && /VideoAnalyticsToken0/.test(last), `the change event ${last.slice(0, 300)}`);
        check(errors.length === 0, 'eventsError: ' + errors.join('; '));
        detail = `${initial} Initialized, none in ${IDLE_MS / 1000} s idle (${pulls} pulls), one Changed; ` +
            `${since(started, 'PullMessages')} pulls, ${since(started, 'Renew')} renews`;
    } catch (e) {
        failure = e instanceof CheckError ? e.message : 'client: ' + shortError(e);
    }
    // Ends the loop: without a listener the client unsubscribes after the pull
    // in flight, which a change answers at once.
    const stoppedAt = Date.now();
    cam.removeListener('event', onEvent);
    camera.child.stdin.write('motion 0\n');
    const ended = await waitFor(() => requests.some((q) => q.op === 'Unsubscribe' && q.start >= stoppedAt && q.end), 12000);
    cam.removeListener('eventsError', onError);
    if (!failure && !ended) failure = 'the loop did not unsubscribe once stopped';
    if (failure) report('fail', name, failure);
    else report('pass', name, detail);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function waitFor(cond, ms) {
    return new Promise((resolve) => {
        const until = Date.now() + ms;
        const tick = () => (cond() ? resolve(true) : Date.now() > until ? resolve(false) : setTimeout(tick, 20));
        tick();
    });
}

async function main() {
    let camera = null;
    let exitCode = 1;
    const watchdog = setTimeout(() => {
        report('fail', 'run', `not finished within ${RUN_TIMEOUT_MS / 1000} s`);
        finish();
    }, RUN_TIMEOUT_MS);
    let finished = false;
    async function finish() {
        if (finished) return;
        finished = true;
        clearTimeout(watchdog);
        await stopCamera(camera).catch(() => {});
        console.log(`${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
        process.exit(counts.failed === 0 && counts.passed > 0 ? 0 : exitCode);
    }
    // A throw inside the client's own callbacks must fail the run, not hang it.
    process.on('uncaughtException', (e) => {
        if (finished) return;
        report('fail', 'client threw', shortError(e));
        finish();
    });
    // A reader that has gone away (a closed pipe) ends the run at once.
    process.stdout.on('error', () => {
        if (camera && !camera.exited) camera.child.kill('SIGTERM');
        if (camera) fs.rmSync(camera.dir, { recursive: true, force: true });
        process.exit(1);
    });
    try {
        const port = await freePort(opt.address);
        camera = startCamera(port);
        await camera.ready;
        console.log(`camera on ${opt.address}:${port}, events ${opt.address}:${EVENT_PORT}, ${opt.channels} channel(s), user ${USER}`);
        await run(camera, port);
    } catch (e) {
        report('fail', 'run', shortError(e));
    }
    await finish();
}

main();
