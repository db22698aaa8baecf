#pragma once

#include "protocol/LimitedJsonReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

/*  The JSON control messages that a page sends to the host's control server and to a worker's
    server, the structures their operations carry, and the way every JSON reply and event is written.

    Every function here is stateless and may be called on any thread.
*/

/** The operations a control message can name. The numbers are part of the protocol's history
    and stay fixed; on the wire an operation travels as its name. */
enum class ClientOp : std::int32_t
{
    scanPlugins = 0,
    listPlugins = 1,
    startWorker = 2,
    instantiatePlugin = 3,
    listInstanceParameters = 4,
    setTransportState = 5,
    loadState = 6,
    saveState = 7,
    openEditor = 8,
    closeEditor = 9,
    setAlwaysOnTop = 10,
    resolvePlugin = 11,
    resetPlugin = 12,
};

struct ClientOpName
{
    ClientOp op;
    std::string_view name;
};

/** The 13 operations with their wire names, in ascending order of their values. */
const std::array<ClientOpName, 13>& getClientOpNames();

/** True for the five operations the host serves; the other eight belong to a worker. */
bool isHandledByHost (ClientOp op);

/** The envelope of every control message: its key "op". The operation's payload members stand
    beside "op" in the same object. */
struct ClientControlMessage
{
    ClientOp op {};
};

struct ClientStartWorkerMessage
{
    std::int32_t bufferSize = 0;
    std::int32_t sampleRate = 0;
    std::string architecture;
};

struct AlwaysOnTopMessage
{
    bool alwaysOnTop = false;
};

struct ClientResolvePluginMessage
{
    std::string identifier;
    std::string name;
    std::string manufacturer;
};

struct ClientInstantiatePluginMessage
{
    std::string pluginIdentifier;
};

struct ShmSetTransportData
{
    float bpm = 0.0f;
    std::int32_t beatNumerator = 0;
    std::int32_t beatDenominator = 0;
    std::int64_t samplePosition = 0;
    std::int64_t sampleLoopStart = 0;
    std::int64_t sampleLoopEnd = 0;
    bool playing = false;
    bool recording = false;
    bool looping = false;
};

struct EncodedStateMessage
{
    std::string encodedState;
    bool periodic = false;
};

/** Both keys must be present; null stands for "no position". */
struct ClientOpenEditorMessage
{
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
};

/** Reads the operation of a control message. Throws DecodeError when the text is not JSON
    (a NUL byte outside a string, or too many values, included), not an object with the key
    "op", or names no known operation. Comments are skipped. */
ClientOp decodeClientControlMessage (std::string_view text, const DecodeOptions& options = {});

/** Reads the whole control message text once more as one operation's payload structure, for
    example decodeClientPayload<ShmSetTransportData> (text). Members the structure does not know
    are ignored. Throws DecodeError when the text is not JSON, not an object, misses a required
    key, or holds a value that does not convert (a number out of its member's range included). */
template <typename Payload>
Payload decodeClientPayload (std::string_view text, const DecodeOptions& options = {});

template <> ClientStartWorkerMessage decodeClientPayload<ClientStartWorkerMessage> (std::string_view, const DecodeOptions&);
template <> AlwaysOnTopMessage decodeClientPayload<AlwaysOnTopMessage> (std::string_view, const DecodeOptions&);
template <> ClientResolvePluginMessage decodeClientPayload<ClientResolvePluginMessage> (std::string_view, const DecodeOptions&);
template <> ClientInstantiatePluginMessage decodeClientPayload<ClientInstantiatePluginMessage> (std::string_view, const DecodeOptions&);
template <> ShmSetTransportData decodeClientPayload<ShmSetTransportData> (std::string_view, const DecodeOptions&);
template <> EncodedStateMessage decodeClientPayload<EncodedStateMessage> (std::string_view, const DecodeOptions&);
template <> ClientOpenEditorMessage decodeClientPayload<ClientOpenEditorMessage> (std::string_view, const DecodeOptions&);

/** Writes a reply or event: compact, members in the byte order of their keys (the object type
    keeps them sorted), non-ASCII text as UTF-8. Bytes that are not valid UTF-8, which plug-in
    names and other texts from plug-ins may hold, are written as U+FFFD instead of failing.
    Build the value as an object, e.g. encodeJson ({ { "bearerToken", token }, { "port", port } }). */
std::string encodeJson (const nlohmann::json& value);

/** {"error": text}, the reply to a refused or failed operation. */
std::string encodeErrorMessage (const std::string& text);

/** {"samplesLatency": samples}, the reply to setTransportState and the latency event. */
std::string encodeSamplesLatencyMessage (int samples);
