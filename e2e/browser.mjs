// Debian's Chromium, headless, in a profile of its own that is removed afterwards.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const flags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'];

/** A browser context; close it with the returned close(), which also removes its profile. */
export async function launchBrowser() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'derido-e2e-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: flags,
        // Off the session bus: Chromium would otherwise start desktop portals there, whose
        // document store mounts itself in the session's runtime folder.
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:' },
    });

    return {
        context,
        async close() {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}
