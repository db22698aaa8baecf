// The road of one plug-in in a real browser: the test page, served from the development
// origin, drives the real host and one of its workers with the browser's own WebSocket; the
// same page from an origin that is not allowed gets no connection. Prints one line per check
// and exits non-zero when any failed.
//
// Usage: node road.mjs --executable <quorvel-derido> --fixtures <folder of the test plug-ins>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { launchBrowser } from './browser.mjs';
import { childProcesses, HostProcess, waitForFreePort } from './host.mjs';
import { serveFolder } from './server.mjs';

const pageFolder = path.join(path.dirname(fileURLToPath(import.meta.url)), 'page');
const allowedPort = 3002;     // the development origin http://localhost:3002
const foreignPort = 3003;     // the same page from an origin the host does not admit
const workerArgument = '--quorvelbridgeworker:';

const { values: options } = parseArgs({ options: { executable: { type: 'string' }, fixtures: { type: 'string' } } });

if (! options.executable || ! options.fixtures) {
    console.error('usage: node road.mjs --executable <quorvel-derido> --fixtures <folder of the test plug-ins>');
    process.exit(2);
}

const results = [];

function check(name, holds, seen) {
    results.push({ name, ok: Boolean(holds), seen });
    console.log(holds ? `ok - ${name}` : `not ok - ${name}: ${seen}`);
    return Boolean(holds);
}

/** The plug-in folders the host searches: its own VST3 folder ~/.vst3 and VST_PATH. */
function layOutPlugins(home, vstFolder) {
    const copy = (from, to) => { fs.cpSync(from, to, { recursive: true }); return to; };
    fs.mkdirSync(path.join(home, '.vst3'));
    const gainFile = copy(path.join(options.fixtures, 'vst3', 'Gain.vst3'), path.join(home, '.vst3', 'Gain.vst3'));
    const shellFile = copy(path.join(options.fixtures, 'vst', 'ShellPair.so'), path.join(vstFolder, 'ShellPair.so'));
    const others = ['NoEntry.so', 'NotALibrary.so'].map((name) => copy(path.join(options.fixtures, 'vst-invalid', name), path.join(vstFolder, name)));
    return { gainFile, shellFile, scannedFiles: [gainFile, shellFile, ...others] };
}

/** A host listening on its control port. Hosts are single-instance machine-wide and use fixed
    ports: while another host runs on this machine, ours quits at once, so it is tried again. */
async function startHost(vstFolder) {
    const deadline = Date.now() + 300000;

    for (let attempt = 1; ; ++attempt) {
        if (! await waitForFreePort(9002, Math.max(0, deadline - Date.now())))
            console.error('port 9002 is still taken; starting the host anyway');

        const host = new HostProcess(options.executable, { VST_PATH: vstFolder });
        const port = await host.waitForListeningPort();

        if (port !== null)
            return { host, port };

        await host.dispose();

        if (Date.now() > deadline)
            throw new Error(`the host never listened in ${attempt} attempts; the last one wrote:\n${host.output}`);

        if (attempt === 1)
            console.error('the host did not start (another host is running on this machine?); trying again');

        await new Promise((resolve) => setTimeout(resolve, 1000));
    }
}

async function main() {
    const vstFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'derido-e2e-vst-'));
    const servers = [];
    let host = null, browser = null;

    try {
        const started = await startHost(vstFolder);
        host = started.host;
        const expected = { ...layOutPlugins(host.home, vstFolder), pluginName: 'Derido Test Gain', manufacturer: 'Quorvel Test Fixtures' };

        servers.push(await serveFolder(pageFolder, allowedPort), await serveFolder(pageFolder, foreignPort));
        browser = await launchBrowser();
        const page = await browser.context.newPage();
        page.on('console', (message) => console.error(`page: ${message.text()}`));

        await page.goto(`http://localhost:${allowedPort}/index.html`);
        const road = await page.evaluate((argument) => window.deridoPage.runRoad(argument), { hostPort: started.port, expected });

        for (const result of road.results)
            check(`page: ${result.name}`, result.ok, result.seen);

        // The page closed both connections: the worker quits and the host lets it go.
        check('the host counted the worker', host.output.includes('numSuperprocs = 1'), host.output);
        const workerLeft = await host.waitForLine(/numSuperprocs = 0/, 15000, host.output.lastIndexOf('numSuperprocs = 1'));
        check('the worker quit when the page left and the host removed it', workerLeft !== null, host.output);
        check('no worker process is left', childProcesses(host.child.pid, workerArgument).length === 0, 'a worker still runs');
        check('the token never reached the host\'s output', road.token !== null && ! host.output.includes(road.token), 'the token was printed');

        // The same page from an origin that is not allowed.
        const foreignPage = await browser.context.newPage();
        await foreignPage.goto(`http://localhost:${foreignPort}/index.html`);
        const connections = host.output.split('New connection from').length;
        const attempt = await foreignPage.evaluate((url) => window.deridoPage.tryConnect(url), `ws://127.0.0.1:${started.port}`);
        check('a page from http://localhost:3003 gets no connection', attempt === 'refused', attempt);
        check('the host opened no connection for it', host.output.split('New connection from').length === connections, host.output);

        check('the host quits with status 0', await host.quit() === 0, host.output);
    } catch (error) {
        check('the road runs to its end', false, error.stack ?? String(error));
    } finally {
        if (browser)
            await browser.close();

        servers.forEach((server) => server.close());

        if (host)
            await host.dispose();

        fs.rmSync(vstFolder, { recursive: true, force: true });
    }

    const failed = results.filter((result) => ! result.ok).length;

    if (failed > 0 && host)
        console.error(`host output:\n${host.output}`);

    console.log(`${results.length - failed} passed, ${failed} failed`);
    return failed === 0 ? 0 : 1;
}

process.exitCode = await main();
