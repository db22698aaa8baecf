// The real host, started as a user starts it, but in a home of its own: its settings, plug-in
// folders and lists are the test's, so nothing of the user's is read or changed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** True when nothing accepts connections on 127.0.0.1:port. */
function isPortFree(port) {
    return new Promise((resolve) => {
        const socket = net.connect({ host: '127.0.0.1', port });
        socket.once('connect', () => { socket.destroy(); resolve(false); });
        socket.once('error', () => resolve(true));
    });
}

/** Waits until the host's first port is free: other hosts may run on this machine. */
export async function waitForFreePort(port, timeoutMs) {
    const deadline = Date.now() + timeoutMs;

    while (! await isPortFree(port)) {
        if (Date.now() > deadline)
            return false;

        await sleep(500);
    }

    return true;
}

const escapeXml = (text) => text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]);

/** A settings file holding only the search paths: the VST3 default folders off, the VST2 ones on
    (so that VST_PATH stands for them), and the VST3 folders given. */
function writeSearchPathSettings(configFolder, vst3Folders) {
    const folders = vst3Folders.map((folder) => `<Elem v="${escapeXml(folder)}"/>`).join('');
    const settings = '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="searchPaths">'
                   + '<SearchPathSettings useVstDefaultSearchPaths="1" useVst3DefaultSearchPaths="0">'
                   + `<vstSearchPaths/><vst3SearchPaths>${folders}</vst3SearchPaths></SearchPathSettings></VALUE></PROPERTIES>\n`;
    fs.mkdirSync(path.join(configFolder, 'Quorvel Derido'));
    fs.writeFileSync(path.join(configFolder, 'Quorvel Derido', 'Quorvel Derido.settings'), settings);
}

export class HostProcess {
    /** Starts `executable` with HOME and the XDG folders in a new temporary folder; `environment` adds to them.
        Its scans search only folders of the test's: ~/.vst3 of that HOME for VST3 (the VST3 default folders,
        /usr/lib/vst3 among them, are off) and VST_PATH for VST2 (empty unless `environment` names it). */
    constructor(executable, environment = {}) {
        this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'derido-e2e-'));
        this.home = path.join(this.root, 'home');

        for (const folder of ['home', 'config', 'cache', 'data'])
            fs.mkdirSync(path.join(this.root, folder));

        writeSearchPathSettings(path.join(this.root, 'config'), [path.join(this.home, '.vst3')]);

        this.output = '';
        this.exitStatus = null;
        this.listeners = new Set();
        this.child = spawn(executable, [], {
            stdio: ['ignore', 'pipe', 'pipe'],
            env: { ...process.env, HOME: this.home, XDG_CONFIG_HOME: path.join(this.root, 'config'),
                   XDG_CACHE_HOME: path.join(this.root, 'cache'), XDG_DATA_HOME: path.join(this.root, 'data'), VST_PATH: '', ...environment },
        });

        const collect = (chunk) => { this.output += chunk; this.notify(); };
        this.child.stdout.setEncoding('utf8').on('data', collect);
        this.child.stderr.setEncoding('utf8').on('data', collect);
        this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => {
            this.exitStatus = code ?? 128 + os.constants.signals[signal];
            this.notify();
            resolve(this.exitStatus);
        }));
    }

    notify() { this.listeners.forEach((listener) => listener()); }

    /** The first line from `offset` on that matches, or null when none comes in time or the host ends. */
    waitForLine(pattern, timeoutMs, offset = 0) {
        const find = () => this.output.slice(offset).split('\n').slice(0, -1).find((line) => pattern.test(line)) ?? null;

        return new Promise((resolve) => {
            const check = () => {
                const line = find();

                if (line !== null || this.exitStatus !== null) {
                    this.listeners.delete(check);
                    clearTimeout(timer);
                    resolve(line);
                }
            };
            const timer = setTimeout(() => { this.listeners.delete(check); resolve(find()); }, timeoutMs);
            this.listeners.add(check);
            check();
        });
    }

    /** The control server's port, from its "listening on" line. */
    async waitForListeningPort(timeoutMs = 20000) {
        const line = await this.waitForLine(/listening on \d+/, timeoutMs);
        return line === null ? null : Number(line.match(/listening on (\d+)/)[1]);
    }

    /** Asks the host to quit (SIGINT, as Ctrl+C); its exit status, or null when it did not end in time. */
    async quit(timeoutMs = 20000) {
        if (this.exitStatus === null)
            this.child.kill('SIGINT');

        let timer;
        const timeOut = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
        const status = await Promise.race([this.exited, timeOut]);
        clearTimeout(timer);
        return status;
    }

    /** Quits, kills what does not end, and removes the temporary folder. */
    async dispose() {
        if (await this.quit() === null) {
            this.child.kill('SIGKILL');
            await this.exited;
        }

        fs.rmSync(this.root, { recursive: true, force: true });
    }
}

/** Processes whose parent is `pid` and whose command line holds `argument`. */
export function childProcesses(pid, argument) {
    const found = [];

    for (const entry of fs.readdirSync('/proc')) {
        if (! /^\d+$/.test(entry))
            continue;

        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            const commandLine = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');

            if (parent === pid && commandLine.includes(argument))
                found.push(Number(entry));
        } catch {
            // The process ended while it was read.
        }
    }

    return found;
}
