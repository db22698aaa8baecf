// The road of one plug-in as a page travels it: the host's greeting, a scan, the plug-in
// resolved, a worker started and reached with its token, the plug-in loaded, audio through it,
// its state saved and loaded, the transport set, and the connections closed.
'use strict';

const greeting = '\u{1FAE1} hello fellow nerds (protocol 2)';
const blockSize = 128;
const sampleRate = 48000;
const gainParameterIndex = 0;
const maximumGain = 2;

/** The checks of one run: each a name, whether it held, and what was seen when it did not. */
class Checks {
    constructor() { this.results = []; }

    that(name, holds, seen) {
        this.results.push({ name, ok: Boolean(holds), seen: holds ? undefined : seen });
        return Boolean(holds);
    }

    equal(name, actual, expected) {
        return this.that(name, actual === expected, `${JSON.stringify(actual)} instead of ${JSON.stringify(expected)}`);
    }

    /** A check that must hold for the road to go on. */
    require(name, holds, seen) {
        if (! this.that(name, holds, seen))
            throw new Error(`stopped: ${name}`);
    }
}

/** One block's worth of a sine, continuing from sample `start`. */
function sineBlock(start, frequency, amplitude) {
    const samples = new Float32Array(blockSize);

    for (let i = 0; i < blockSize; ++i)
        samples[i] = amplitude * Math.sin(2 * Math.PI * frequency * (start + i) / sampleRate);

    return samples;
}

/** Index of the first sample whose output is not the input times its gain, or -1. */
function firstWrongSample(input, output, gainAt) {
    for (let i = 0; i < input.length; ++i)
        if (Math.abs(output[i] - Math.fround(gainAt(i) * input[i])) > 1e-6)
            return i;

    return -1;
}

/** Sends a block and returns its reply; state events that come in between are skipped. */
async function processBlock(worker, block) {
    worker.sendBinary(makeBlockFrame(block));

    for (;;) {
        const message = await worker.next();

        if (typeof message !== 'string')
            return readReplyFrame(message, block.left.length);

        if (! ('encodedState' in JSON.parse(message)))
            throw new Error(`text instead of a block reply: ${message}`);
    }
}

/** Sends a plain block until its output is the input times the gain (state loads are applied
    off the block thread); false when it never is. */
async function waitForGain(worker, gain, timeoutMs = 5000) {
    const deadline = performance.now() + timeoutMs;
    const left = sineBlock(0, 440, 0.5), right = sineBlock(0, 660, 0.25);

    for (;;) {
        const reply = await processBlock(worker, { tag: 7, left, right });

        if (firstWrongSample(left, reply.left, () => gain) < 0 && firstWrongSample(right, reply.right, () => gain) < 0)
            return true;

        if (performance.now() >= deadline)
            return false;

        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

/** The reply to "saveState" (periodic saves that come first are skipped). */
async function saveState(worker) {
    worker.sendJson({ op: 'saveState' });

    for (;;) {
        const event = await worker.nextJson();

        if ('encodedState' in event && ! event.periodic)
            return event.encodedState;
    }
}

async function scanAndResolve(host, checks, expected) {
    host.sendJson({ op: 'scanPlugins' });
    const progress = [];
    let final;

    for (;;) {
        final = await host.nextJson(120000);

        if (! ('progress' in final))
            break;

        progress.push(final.progress);
    }

    checks.that('the scan reports progress by file', progress.length > 0 && progress.every((file) => expected.scannedFiles.includes(file)),
                JSON.stringify(progress));
    checks.require('the scan ends with the catalogue', Array.isArray(final.plugins), JSON.stringify(final));

    const gain = final.plugins.find((plugin) => plugin.fileOrIdentifier === expected.gainFile);
    checks.require('the catalogue holds the gain plug-in', gain !== undefined, JSON.stringify(final.plugins));
    checks.equal('the gain plug-in is a VST3', gain.pluginFormatName, 'VST3');
    checks.equal('its name', gain.name, expected.pluginName);
    checks.equal('its maker', gain.manufacturerName, expected.manufacturer);
    checks.equal('its architecture', gain.architecture, 'native');
    checks.that('the catalogue holds the VST2 shell', final.plugins.some((plugin) => plugin.fileOrIdentifier === expected.shellFile),
                JSON.stringify(final.plugins));

    // A saved project names the plug-in by name and maker; the host answers with what a worker loads.
    host.sendJson({ op: 'resolvePlugin', identifier: '', name: gain.name, manufacturer: gain.manufacturerName });
    const resolved = await host.nextJson();
    checks.require('resolvePlugin finds it', resolved.found === true && resolved.identifier === expected.gainFile
                                             && resolved.architecture === 'native', JSON.stringify(resolved));
    return resolved;
}

async function startWorker(host, checks, architecture) {
    host.sendJson({ op: 'startWorker', bufferSize: blockSize, sampleRate, architecture });
    const started = await host.nextJson(20000);
    checks.require('startWorker answers with a token and a worker port',
                   /^[0-9a-f]{64}$/.test(started.bearerToken) && started.port >= 9020 && started.port <= 9049, JSON.stringify(started));
    return started;
}

async function playAudio(worker, checks) {
    // 100 blocks of a sine at a fixed gain set by automation, checked sample by sample.
    const gain = 0.5;
    let wrongBlocks = 0, firstWrong = '';

    for (let block = 0; block < 100; ++block) {
        const left = sineBlock(block * blockSize, 440, 0.8), right = sineBlock(block * blockSize, 1000, 0.3);
        const reply = await processBlock(worker, { tag: 1000 + block, left, right,
                                                   automations: [{ parameterIndex: gainParameterIndex, points: [[0, gain / maximumGain]] }] });
        const wrongLeft = firstWrongSample(left, reply.left, () => gain), wrongRight = firstWrongSample(right, reply.right, () => gain);

        if (reply.tag !== 1000 + block || wrongLeft >= 0 || wrongRight >= 0) {
            if (wrongBlocks++ === 0)
                firstWrong = `block ${block}: tag ${reply.tag}, left sample ${wrongLeft}, right sample ${wrongRight}`;
        }
    }

    checks.that('100 sine blocks come back through the gain, sample by sample, with their tags', wrongBlocks === 0, firstWrong);

    // The gain changes in the middle of a block: four steps of 32 samples, 1.0 for the first two, 0.25 after.
    const stride = 32;
    const left = sineBlock(0, 440, 0.8), right = sineBlock(0, 1000, 0.3);
    const reply = await processBlock(worker, { tag: 2000, left, right, stride,
                                               automations: [{ parameterIndex: gainParameterIndex, points: [[0, 1.0 / maximumGain], [2, 0.25 / maximumGain]] }] });
    const gainAt = (i) => (i < 2 * stride ? 1.0 : 0.25);
    const wrongLeft = firstWrongSample(left, reply.left, gainAt), wrongRight = firstWrongSample(right, reply.right, gainAt);
    checks.that('automation mid-block changes the gain at its sample', wrongLeft < 0 && wrongRight < 0,
                `left sample ${wrongLeft}, right sample ${wrongRight}`);
    checks.that('the automated gain stays for the next block', await waitForGain(worker, 0.25, 0), 'not at 0.25');
}

async function saveAndLoadState(worker, checks) {
    const saved = await saveState(worker);
    checks.require('saveState answers with a signed state', typeof saved === 'string' && saved.length > 0, saved);

    checks.require('the gain moves on', await processBlock(worker, { tag: 3000, left: sineBlock(0, 440, 0.5), right: sineBlock(0, 660, 0.5),
                                                                     automations: [{ parameterIndex: gainParameterIndex, points: [[0, 1.5 / maximumGain]] }] })
                                        && await waitForGain(worker, 1.5), 'not at 1.5');

    // Automation is not a change of state: saving again makes the saved one a change to load.
    checks.that('the state after the change differs', await saveState(worker) !== saved, 'the same state');
    worker.sendJson({ op: 'loadState', encodedState: saved });
    checks.that('loadState brings the saved gain back', await waitForGain(worker, 0.25), 'the gain stayed');
}

async function setTransport(worker, checks) {
    worker.sendJson({ op: 'setTransportState', bpm: 120, beatNumerator: 4, beatDenominator: 4, samplePosition: 96000,
                      sampleLoopStart: 0, sampleLoopEnd: 0, playing: true, recording: false, looping: false });
    checks.equal('setTransportState answers with the latency', JSON.stringify(await worker.nextJson()), '{"samplesLatency":0}');
}

window.deridoPage = {
    /** The whole road; resolves to { results, token } and never rejects. */
    async runRoad({ hostPort, expected }) {
        const checks = new Checks();
        let host = null, worker = null, token = null;

        try {
            host = await Connection.open(`ws://127.0.0.1:${hostPort}`);
            checks.require('the host greets the page', await host.next() === greeting, 'another greeting');

            const resolved = await scanAndResolve(host, checks, expected);
            const started = await startWorker(host, checks, resolved.architecture);
            token = started.bearerToken;

            // A browser cannot set headers on a WebSocket: the token travels as the second subprotocol.
            worker = await Connection.open(`ws://127.0.0.1:${started.port}`, ['access_token', token]);
            checks.equal('the worker takes the access_token subprotocol', worker.socket.protocol, 'access_token');

            worker.sendJson({ op: 'instantiatePlugin', pluginIdentifier: resolved.identifier });
            checks.require('instantiatePlugin loads the plug-in', JSON.stringify(await worker.nextJson(20000)) === '{"event":"loaded"}', 'not loaded');

            await playAudio(worker, checks);
            await saveAndLoadState(worker, checks);
            await setTransport(worker, checks);
        } catch (error) {
            checks.that('the road runs to its end', false, String(error && error.message || error));
        } finally {
            if (worker)
                await worker.close();

            if (host)
                await host.close();
        }

        return { results: checks.results, token };
    },

    /** Tries a connection; resolves to 'opened', or to 'refused' when it never opens. */
    tryConnect(url, protocols) {
        return new Promise((resolve) => {
            const socket = protocols ? new WebSocket(url, protocols) : new WebSocket(url);
            socket.onopen = () => { socket.close(); resolve('opened'); };
            socket.onclose = () => resolve('refused');
        });
    },

    /** Round trips of 128-sample stereo blocks through a worker with the gain plug-in: each
        round trip's time in microseconds, one block in flight. */
    async measureRoundTrips({ hostPort, pluginIdentifier, warmUp, count }) {
        const host = await Connection.open(`ws://127.0.0.1:${hostPort}`);
        await host.next();

        // A worker finds plug-ins only in the lists a scan stored.
        host.sendJson({ op: 'scanPlugins' });
        let scanned;

        do
            scanned = await host.nextJson(120000);
        while ('progress' in scanned);

        if (! Array.isArray(scanned.plugins))
            throw new Error(`the scan failed: ${JSON.stringify(scanned)}`);

        const started = await startWorker(host, new Checks(), 'native');
        const worker = await Connection.open(`ws://127.0.0.1:${started.port}`, ['access_token', started.bearerToken]);
        worker.sendJson({ op: 'instantiatePlugin', pluginIdentifier });
        const loaded = await worker.nextJson(20000);

        if (loaded.event !== 'loaded')
            throw new Error(`the plug-in did not load: ${JSON.stringify(loaded)}`);

        const left = new Float32Array(blockSize).map((_, i) => 0.001 * (i % 100));
        const frame = makeBlockFrame({ tag: 1, left, right: left });
        const microseconds = new Float64Array(count);

        for (let i = -warmUp; i < count; ++i) {
            const before = performance.now();
            worker.sendBinary(frame);

            while (typeof await worker.next() === 'string')
                ;

            if (i >= 0)
                microseconds[i] = 1000 * (performance.now() - before);
        }

        await worker.close();
        await host.close();
        return Array.from(microseconds);
    },
};
