// A static file server for the test page, as a development server serves the web application.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

/** Serves the files of `folder` on 127.0.0.1:`port`; resolves to the server once it listens.
    The port is fixed (the page's origin names it), so while another program holds it this
    tries again, for up to `waitMs`. */
export async function serveFolder(folder, port, waitMs = 120000) {
    const deadline = Date.now() + waitMs;

    for (;;) {
        try {
            return await listen(folder, port);
        } catch (error) {
            if (error.code !== 'EADDRINUSE' || Date.now() > deadline)
                throw error;

            await new Promise((resolve) => setTimeout(resolve, 500));
        }
    }
}

function listen(folder, port) {
    const root = path.resolve(folder);

    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
        const file = path.resolve(root, '.' + (name === '/' ? '/index.html' : name));

        if (request.method !== 'GET' || ! file.startsWith(root + path.sep) || ! fs.existsSync(file) || ! fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }

        // Cross-origin isolation gives the page a fine-grained clock for the round-trip figures.
        response.writeHead(200, {
            'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
            'Cache-Control': 'no-store',
            'Cross-Origin-Opener-Policy': 'same-origin',
            'Cross-Origin-Embedder-Policy': 'require-corp',
        });
        fs.createReadStream(file).pipe(response);
    });

    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server));
    });
}
