// How long an audio block waits when it is sent right after a "loadState" of 1, 4 and 16 MiB:
// a real worker process with the fixture gain plug-in, one client on loopback. Against it, in
// the same run: the same block alone, and this process's own time for the parts of a load,
// the JSON envelope's parse (what the worker's real-time thread still does) and the base64
// decoding and signature check (what its state decoder thread does).

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"
#include "bench/support/BenchWorkerChild.h"
#include "bench/support/GainPluginSettings.h"
#include "scanning/PluginLists.h"
#include "protocol/Base64Decoding.h"
#include "protocol/ControlMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t blockSize = 128;
constexpr int loadsPerSize = 7;
const std::string token (64, 'c');
const std::string seed (32, '\x44');

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void appendU32 (std::string& frame, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        frame.push_back (static_cast<char> (value >> (8 * i)));
}

constexpr std::uint32_t probeSample = 10;

float inputSample (std::uint32_t i)
{
    return 0.001f * float (i % 100);
}

/** A stereo block in, a stereo block out, no MIDI; with a gain, an automation that sets the
    gain plug-in's one parameter (normalised: gain / 2). */
std::string makeBlockFrame (std::optional<float> gain = std::nullopt)
{
    std::string frame;
    appendU32 (frame, 1);                          // tag
    appendU32 (frame, 0xFFFFFFFF);                 // no MIDI events
    appendU32 (frame, gain.has_value() ? 1 : 0);   // automations
    appendU32 (frame, blockSize);                  // stride

    if (gain.has_value())
    {
        const float value = *gain / 2.0f;
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof bits);
        appendU32 (frame, 0);            // parameter
        appendU32 (frame, 0);            // first step
        appendU32 (frame, 1);            // one value
        appendU32 (frame, bits);
        appendU32 (frame, 0xFFFFFFFF);
    }

    appendU32 (frame, 1);             // one io in
    appendU32 (frame, 1);             // one io out
    appendU32 (frame, blockSize);

    for (std::uint32_t i = 0; i < 2 * blockSize; ++i)
    {
        const float sample = inputSample (i);
        std::uint32_t bits = 0;
        std::memcpy (&bits, &sample, sizeof bits);
        appendU32 (frame, bits);
    }

    return frame;
}

/** A plug-in state padded to about the size given (the gain plug-in's format reads only the
    length its header gives), signed with the worker's key, in the page's "loadState" envelope. */
std::string makeLoadState (const std::string& pluginState, std::size_t size)
{
    auto state = pluginState;
    state.resize (std::max (size, state.size()), 'x');

    const StateIntegrity::SigningContext host (seed.data(), seed.size());
    const auto blob = StateIntegrity::SignedState::sign (host, state);
    const auto encoded = juce::Base64::toBase64 (blob.data(), blob.size()).toStdString();
    return nlohmann::json { { "op", "loadState" }, { "encodedState", encoded } }.dump();
}

/** A page's connection to a worker with the gain plug-in loaded. */
class WorkerSession
{
public:
    explicit WorkerSession (int port) : ws (context)
    {
        ws.next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port) });
        ws.next_layer().set_option (tcp::no_delay (true));
        ws.set_option (websocket::stream_base::decorator ([] (websocket::request_type& request)
        {
            request.set (boost::beast::http::field::origin, "http://localhost:3002");
            request.set (boost::beast::http::field::sec_websocket_protocol, "access_token, " + token);
        }));
        ws.handshake ("127.0.0.1", "/");
        ws.read_message_max (0);

        sendText (std::string (R"({"op":"instantiatePlugin","pluginIdentifier":")") + DERIDO_GAIN_VST3 + "\"}");
        reply.clear();
        ws.read (reply);

        if (boost::beast::buffers_to_string (reply.data()) != R"({"event":"loaded"})")
            throw std::runtime_error ("the plug-in did not load: " + boost::beast::buffers_to_string (reply.data()));
    }

    ~WorkerSession()
    {
        boost::system::error_code ignored;
        ws.close (websocket::close_code::normal, ignored);
    }

    void sendText (const std::string& text)
    {
        ws.text (true);
        ws.write (asio::buffer (text));
    }

    /** One block's round trip; state events that come in between are kept. Returns the gain
        the plug-in applied. */
    float processBlock (const std::string& blockFrame)
    {
        ws.binary (true);
        ws.write (asio::buffer (blockFrame));

        while (readMessage())
        {
        }

        const auto bytes = boost::beast::buffers_to_string (reply.data());
        float output = 0.0f;
        std::memcpy (&output, bytes.data() + 8 + 4 * probeSample, sizeof output);
        return output / inputSample (probeSample);
    }

    float processBlock() { return processBlock (frame); }

    /** The plug-in's own state at a gain, as the worker saves it. */
    std::string stateAtGain (float gain)
    {
        const auto automated = makeBlockFrame (gain);

        while (std::abs (processBlock (automated) - gain) > 1e-4f)
        {
        }

        // The change itself may have brought a save already; the page's save then sends
        // nothing, and a block collects what came.
        const auto saves = savedStates.size();
        sendText (R"({"op":"saveState"})");

        while (savedStates.size() == saves)
            processBlock();

        juce::MemoryOutputStream blob;
        juce::Base64::convertFromBase64 (blob, savedStates.back());
        return std::string (static_cast<const char*> (blob.getData()), blob.getDataSize()).substr (StateIntegrity::SignedState::stateOffset);
    }

private:
    /** Reads one message; true for a text, whose state event is kept. */
    bool readMessage()
    {
        reply.clear();
        ws.read (reply);

        if (! ws.got_text())
            return false;

        const auto event = nlohmann::json::parse (boost::beast::buffers_to_string (reply.data()));

        if (event.contains ("encodedState") && ! event.at ("periodic").get<bool>())
            savedStates.push_back (event.at ("encodedState").get<std::string>());

        return true;
    }

    asio::io_context context;
    websocket::stream<tcp::socket> ws;
    boost::beast::flat_buffer reply;
    const std::string frame = makeBlockFrame();
    std::vector<std::string> savedStates;
};

struct SizeResult
{
    std::size_t stateBytes = 0, messageBytes = 0;
    double blockAloneMs = 0, blockAfterLoadMs = 0, worstBlockAfterLoadMs = 0, blockAfterRefusalMs = 0;
    double envelopeParseMs = 0, decodeAndVerifyMs = 0, libraryParseMs = 0, juceBase64Ms = 0;
};

/** This process's own time for the parts of one load. */
void timeTheParts (const std::string& message, SizeResult& result)
{
    std::vector<double> parse, decode, library, juceDecode;

    for (int i = 0; i < 3; ++i)
    {
        auto start = Clock::now();
        const auto op = decodeClientControlMessage (message);
        auto payload = decodeClientPayload<EncodedStateMessage> (message);
        parse.push_back (millisecondsSince (start));

        if (op != ClientOp::loadState)
            throw std::runtime_error ("not a loadState");

        start = Clock::now();
        const auto blob = decodeBase64 (payload.encodedState);
        StateIntegrity::SignedState::readVerified (blob);
        decode.push_back (millisecondsSince (start));

        start = Clock::now();
        const auto value = nlohmann::json::parse (message);
        library.push_back (millisecondsSince (start));

        start = Clock::now();
        juce::MemoryOutputStream decoded;
        juce::Base64::convertFromBase64 (decoded, juce::String::fromUTF8 (payload.encodedState.data(), int (payload.encodedState.size())));
        juceDecode.push_back (millisecondsSince (start));
    }

    result.envelopeParseMs = median (parse);
    result.decodeAndVerifyMs = median (decode);
    result.libraryParseMs = median (library);
    result.juceBase64Ms = median (juceDecode);
}

SizeResult measureSize (WorkerSession& session, std::size_t stateBytes, const std::string& quarter, const std::string& half)
{
    SizeResult result;
    result.stateBytes = stateBytes;

    std::vector<double> alone;

    for (int i = 0; i < 200; ++i)
    {
        const auto start = Clock::now();
        session.processBlock();
        alone.push_back (millisecondsSince (start));
    }

    result.blockAloneMs = median (alone);

    std::vector<double> afterLoad;

    for (int load = 0; load < loadsPerSize; ++load)
    {
        // A different gain each time, so that every load is applied.
        const auto gain = load % 2 == 0 ? 0.25 : 0.5;
        const auto message = makeLoadState (load % 2 == 0 ? quarter : half, stateBytes);
        result.messageBytes = message.size();

        session.sendText (message);
        const auto start = Clock::now();
        session.processBlock();
        afterLoad.push_back (millisecondsSince (start));

        // Until the state is applied, so that the next load meets an idle worker.
        while (std::abs (session.processBlock() - float (gain)) > 1e-4f)
        {
            if (millisecondsSince (start) > 20000.0)
                throw std::runtime_error ("a loaded state was never applied");

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    result.blockAfterLoadMs = median (afterLoad);

    // The same message with an operation name the worker refuses at once, after reading only
    // "op": what carrying the message to the worker costs (the WebSocket layer's reading of it
    // included), apart from the load.
    auto refused = makeLoadState (quarter, stateBytes);
    refused.replace (refused.find ("\"loadState\""), 11, "\"loadStatX\"");
    std::vector<double> afterRefusal;

    for (int i = 0; i < loadsPerSize; ++i)
    {
        session.sendText (refused);
        const auto start = Clock::now();
        session.processBlock();
        afterRefusal.push_back (millisecondsSince (start));
    }

    result.blockAfterRefusalMs = median (afterRefusal);
    result.worstBlockAfterLoadMs = *std::max_element (afterLoad.begin(), afterLoad.end());
    timeTheParts (makeLoadState (quarter, stateBytes), result);
    return result;
}

} // namespace

int main()
{
    juce::MessageManager::getInstance();
    const auto settingsFolder = writeGainPluginSettings ("derido-state-bench", DERIDO_GAIN_VST3);

    try
    {
        BenchWorkerChild coordinator;
        WorkerSession session (coordinator.start (int (blockSize), token, seed));
        const auto quarter = session.stateAtGain (0.25f);
        const auto half = session.stateAtGain (0.5f);
        std::vector<SizeResult> results;

        for (const std::size_t mebibytes : { 1, 4, 16 })
            results.push_back (measureSize (session, mebibytes * 1024 * 1024, quarter, half));

        std::printf ("A 128-sample block sent right after a loadState (medians of %d loads; worst in brackets), and right\n"
                     "after the same message with an operation name that the worker refuses at once\n", loadsPerSize);
        std::printf ("%9s %10s %12s %20s %8s %12s %15s\n", "state", "message", "block alone", "block after load", "ratio", "added delay",
                     "after refusal");

        for (const auto& r : results)
            std::printf ("%6.0f MiB %6.1f MiB %9.3f ms %9.1f ms (%5.1f) %8.1f %9.1f ms %12.1f ms\n", double (r.stateBytes) / 1048576.0,
                         double (r.messageBytes) / 1048576.0, r.blockAloneMs, r.blockAfterLoadMs, r.worstBlockAfterLoadMs,
                         r.blockAfterLoadMs / r.blockAloneMs, r.blockAfterLoadMs - r.blockAloneMs, r.blockAfterRefusalMs);

        std::printf ("\nThe parts of one load, timed in this process (medians of 3)\n");
        std::printf ("%9s %18s %18s %18s %18s\n", "state", "envelope parse", "decode + verify", "library's parse", "JUCE's base64");

        for (const auto& r : results)
            std::printf ("%6.0f MiB %15.1f ms %15.1f ms %15.1f ms %15.1f ms\n", double (r.stateBytes) / 1048576.0, r.envelopeParseMs,
                         r.decodeAndVerifyMs, r.libraryParseMs, r.juceBase64Ms);

        const auto& largest = results.back();
        std::printf ("\nat 16 MiB: a block after a load waits %.1f ms, after a refused message of the same size %.1f ms;\n"
                     "ratio of the load's own part to the envelope's parse: %.2f (goal: about 1, the whole wait well under 100 ms)\n",
                     largest.blockAfterLoadMs, largest.blockAfterRefusalMs,
                     (largest.blockAfterLoadMs - largest.blockAfterRefusalMs) / largest.envelopeParseMs);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "benchmark failed: %s\n", error.what());
        settingsFolder.deleteRecursively();
        return 1;
    }

    settingsFolder.deleteRecursively();
    return 0;
}
