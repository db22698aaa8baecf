// What a real page gets: the round trip of 128-sample stereo blocks from a page in Chromium
// through a worker with the gain plug-in, beside the same measurement made by the C++ client
// of the worker benchmark, in one run. Prints both.
//
// Usage: node bench.mjs --executable <quorvel-derido> --fixtures <test plug-ins>
//                       --cpp-benchmark <worker_block_benchmark> [--round-trips N]
// The host needs a display and a keyring: run it as the benchmark target does, under xvfb-run
// and scripts/with-private-session.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { launchBrowser } from '../../e2e/browser.mjs';
import { HostProcess, waitForFreePort } from '../../e2e/host.mjs';
import { serveFolder } from '../../e2e/server.mjs';

const pageFolder = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'e2e', 'page');
const { values: options } = parseArgs({ options: {
    executable: { type: 'string' }, fixtures: { type: 'string' }, 'cpp-benchmark': { type: 'string' },
    'round-trips': { type: 'string', default: '10000' },
} });
const roundTrips = Number(options['round-trips']);
const warmUp = 2000;

function percentiles(microseconds) {
    const sorted = [...microseconds].sort((a, b) => a - b);
    const at = (fraction) => sorted[Math.floor(fraction * (sorted.length - 1))];
    return { p50: at(0.5), p99: at(0.99) };
}

/** The browser's figure: a host in a home of its own with the gain plug-in in ~/.vst3. */
async function measureInBrowser() {
    const vstFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'derido-bench-vst-'));
    let host = null, server = null, browser = null;

    try {
        for (let attempt = 0; host === null; ++attempt) {
            await waitForFreePort(9002, 120000);
            const candidate = new HostProcess(options.executable, { VST_PATH: vstFolder });
            const port = await candidate.waitForListeningPort();

            if (port !== null) {
                host = candidate;
                host.port = port;
            } else {
                await candidate.dispose();

                if (attempt === 60)
                    throw new Error(`the host never listened: ${candidate.output}`);

                await new Promise((resolve) => setTimeout(resolve, 1000));
            }
        }

        fs.mkdirSync(path.join(host.home, '.vst3'));
        const gainFile = path.join(host.home, '.vst3', 'Gain.vst3');
        fs.cpSync(path.join(options.fixtures, 'vst3', 'Gain.vst3'), gainFile, { recursive: true });

        server = await serveFolder(pageFolder, 3002);
        browser = await launchBrowser();
        const page = await browser.context.newPage();
        await page.goto('http://localhost:3002/index.html');
        const isolated = await page.evaluate(() => window.crossOriginIsolated);
        const microseconds = await page.evaluate((argument) => window.deridoPage.measureRoundTrips(argument),
                                                 { hostPort: host.port, pluginIdentifier: gainFile, warmUp, count: roundTrips });
        return { ...percentiles(microseconds), isolated };
    } finally {
        if (browser)
            await browser.close();

        if (server)
            server.close();

        if (host)
            await host.dispose();

        fs.rmSync(vstFolder, { recursive: true, force: true });
    }
}

/** The C++ client's figure, from the worker benchmark's own line for the worker. */
function measureInCpp() {
    const output = execFileSync(options['cpp-benchmark'], [String(roundTrips)], { encoding: 'utf8' });
    const line = output.split('\n').find((text) => text.startsWith('worker with the gain plug-in'));

    if (! line)
        throw new Error(`the worker benchmark printed no worker line:\n${output}`);

    const [, , p50, p99] = line.slice('worker with the gain plug-in'.length).trim().split(/\s+/).map(Number);
    return { p50, p99 };
}

const cpp = measureInCpp();
const browser = await measureInBrowser();
const row = (name, figures) => console.log(`${name.padEnd(44)} ${figures.p50.toFixed(1).padStart(9)} ${figures.p99.toFixed(1).padStart(9)}`);

console.log(`128-sample stereo blocks through a worker with the gain plug-in, ${roundTrips} round trips, one block in flight`);
console.log(`${''.padEnd(44)} ${'p50 us'.padStart(9)} ${'p99 us'.padStart(9)}`);
row('C++ client (worker benchmark, baseline)', cpp);
row('page in headless Chromium (browser WebSocket)', browser);
console.log(`ratio browser/C++: p50 ${(browser.p50 / cpp.p50).toFixed(2)}, p99 ${(browser.p99 / cpp.p99).toFixed(2)}`);

if (! browser.isolated)
    console.log('note: the page was not cross-origin isolated, so its clock was coarse (100 us)');
