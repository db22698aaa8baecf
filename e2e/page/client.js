// What a page needs to talk to the host and its workers: a WebSocket whose messages can be
// awaited one at a time, and the binary block frames of the worker's protocol.
'use strict';

const endMark = 0xFFFFFFFF;

/** A WebSocket whose incoming messages queue up until the page asks for the next one. */
class Connection {
    static open(url, protocols, timeoutMs = 10000) {
        return new Promise((resolve, reject) => {
            const socket = protocols ? new WebSocket(url, protocols) : new WebSocket(url);
            socket.binaryType = 'arraybuffer';
            const timer = setTimeout(() => { socket.close(); reject(new Error(`no connection to ${url} within ${timeoutMs} ms`)); }, timeoutMs);
            socket.onopen = () => { clearTimeout(timer); resolve(new Connection(socket)); };
            socket.onerror = () => { clearTimeout(timer); reject(new Error(`the connection to ${url} failed`)); };
        });
    }

    constructor(socket) {
        this.socket = socket;
        this.messages = [];
        this.waiting = null;
        this.closed = false;
        socket.onmessage = (event) => this.arrive(event.data);
        socket.onclose = () => { this.closed = true; this.arrive(null); };
    }

    arrive(data) {
        if (data !== null)
            this.messages.push(data);

        if (this.waiting) {
            const wake = this.waiting;
            this.waiting = null;
            wake();
        }
    }

    /** The next message (a string or an ArrayBuffer); throws when none comes in time. */
    async next(timeoutMs = 10000) {
        const deadline = performance.now() + timeoutMs;

        while (this.messages.length === 0) {
            if (this.closed)
                throw new Error('the connection closed while a message was awaited');

            const left = deadline - performance.now();

            if (left <= 0)
                throw new Error(`no message within ${timeoutMs} ms`);

            await new Promise((resolve) => {
                const timer = setTimeout(resolve, left);
                this.waiting = () => { clearTimeout(timer); resolve(); };
            });
        }

        return this.messages.shift();
    }

    /** The next text message, parsed. */
    async nextJson(timeoutMs = 10000) {
        const message = await this.next(timeoutMs);

        if (typeof message !== 'string')
            throw new Error('a binary message came where text was awaited');

        return JSON.parse(message);
    }

    /** True when nothing arrives for the duration. */
    async isSilentFor(durationMs) {
        await new Promise((resolve) => setTimeout(resolve, durationMs));
        return this.messages.length === 0;
    }

    sendJson(value) { this.socket.send(JSON.stringify(value)); }
    sendBinary(bytes) { this.socket.send(bytes); }

    /** Closes and waits for the close to complete. */
    close() {
        if (this.closed)
            return Promise.resolve();

        return new Promise((resolve) => {
            const previous = this.socket.onclose;
            this.socket.onclose = (event) => { previous(event); resolve(); };
            this.socket.close(1000);
        });
    }
}

/** A block frame: one stereo io in, one out; automations as [{ parameterIndex, points: [[entry, value], ...] }]. */
function makeBlockFrame({ tag, left, right, stride, automations = [] }) {
    const numSamples = left.length;
    let size = 4 + 4 + 4 + 4 + 12 + 8 * numSamples;

    for (const automation of automations)
        size += 4 + 12 * automation.points.length + 4;

    const view = new DataView(new ArrayBuffer(size));
    let position = 0;
    const u32 = (value) => { view.setUint32(position, value, true); position += 4; };
    const f32 = (value) => { view.setFloat32(position, value, true); position += 4; };

    u32(tag);
    u32(endMark);                        // no MIDI events
    u32(automations.length);
    u32(stride ?? numSamples);

    for (const automation of automations) {
        u32(automation.parameterIndex);

        for (const [entry, value] of automation.points) {
            u32(entry);
            u32(1);
            f32(value);
        }

        u32(endMark);
    }

    u32(1);                              // inputs
    u32(1);                              // outputs
    u32(numSamples);
    left.forEach(f32);
    right.forEach(f32);
    return view.buffer;
}

/** A reply frame: its tag, MIDI events and the two channels of its one output io. */
function readReplyFrame(buffer, numSamples) {
    const view = new DataView(buffer);
    let position = 0;
    const u32 = () => { const value = view.getUint32(position, true); position += 4; return value; };
    const tag = u32();
    const midi = [];

    for (let offset = u32(); offset !== endMark; offset = u32()) {
        const size = view.getUint8(position++);
        midi.push({ offset, bytes: Array.from(new Uint8Array(buffer, position, size)) });
        position += size;
    }

    if (buffer.byteLength - position !== 8 * numSamples)
        throw new Error(`a reply of ${buffer.byteLength} bytes for a block of ${numSamples} samples`);

    const channel = () => {
        const samples = new Float32Array(numSamples);

        for (let i = 0; i < numSamples; ++i, position += 4)
            samples[i] = view.getFloat32(position, true);

        return samples;
    };

    const left = channel();
    return { tag, midi, left, right: channel() };
}
