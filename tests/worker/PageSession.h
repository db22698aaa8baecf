#pragma once

#include "BlockFrames.h"
#include "WorkerHarness.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>
#include <utility>

/*  A page's session with a worker: its control messages, the events it collects on the way, and
    its audio blocks. */
namespace worker_test
{

class PageSession
{
public:
    explicit PageSession (int port, const std::string& token = makeToken())
        : client (connectPage (port, token))
    {
    }

    void send (const std::string& text) { client->sendText (text); }

    /** The next text message. */
    std::string readText (std::chrono::milliseconds timeout = 10s)
    {
        const auto message = client->read (timeout);
        EXPECT_TRUE (message.isText) << "a binary message instead of text";
        return message.data;
    }

    /** The answer to one text message. */
    std::string request (const std::string& text)
    {
        send (text);
        return readText();
    }

    bool isSilentFor (std::chrono::milliseconds duration) { return client->isSilentFor (duration); }

    std::string instantiate (const std::string& pluginIdentifier)
    {
        return request (nlohmann::json { { "op", "instantiatePlugin" }, { "pluginIdentifier", pluginIdentifier } }.dump());
    }

    /** Sends a block and returns its reply; state events that arrive in between are kept. */
    Reply process (const Block& block)
    {
        client->sendBinary (block.toFrame());

        for (;;)
        {
            auto message = client->read (std::chrono::milliseconds (10000));

            if (! message.isText)
                return readReply (message.data, block.numSamples, block.numOutputs);

            const auto event = nlohmann::json::parse (message.data);

            if (! event.contains ("encodedState"))
                throw std::runtime_error ("unexpected text instead of a block reply: " + message.data);

            savedStates.push_back (event);
        }
    }

    /** Saves and returns the encodedState of the answer, skipping periodic saves. */
    std::string saveState()
    {
        send (R"({"op":"saveState"})");

        for (;;)
        {
            const auto event = nlohmann::json::parse (readText());

            if (event.contains ("encodedState") && ! event.at ("periodic").get<bool>())
                return event.at ("encodedState").get<std::string>();
        }
    }

    void loadState (const std::string& encodedState)
    {
        send (nlohmann::json { { "op", "loadState" }, { "encodedState", encodedState } }.dump());
    }

    /** Sends the block until its output has each sample of the input times the gain (the
        engine's tasks run on another thread than the blocks); false when it never does. */
    bool waitForGain (Block block, float gain, std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (std::chrono::steady_clock::now() < deadline)
        {
            if (hasGain (process (block), block, gain))
                return true;

            std::this_thread::sleep_for (20ms);
        }

        return false;
    }

    static bool hasGain (const Reply& reply, const Block& block, float gain)
    {
        for (std::uint32_t i = 0; i < block.numSamples; ++i)
            if (std::abs (reply.left[i] - gain * block.left[i]) > 1e-6f || std::abs (reply.right[i] - gain * block.right[i]) > 1e-6f)
                return false;

        return true;
    }

    std::unique_ptr<support::WebSocketTestClient> client;
    std::vector<nlohmann::json> savedStates;
};

/** A block of 128 distinct samples per channel, with nothing else. */
inline Block plainBlock (std::uint32_t tag = 1)
{
    Block block;
    block.tag = tag;
    block.left = rampSamples (128, 0.01f);
    block.right = rampSamples (128, -0.2f);
    return block;
}

/** A plain block that also sets the gain plug-in's gain (parameter 0, normalised: gain / 2). */
inline Block gainBlock (float gain)
{
    auto block = plainBlock();
    block.automations.push_back ({ 0, { { 0, gain / 2.0f } } });
    return block;
}

/** Every text the page receives until the reply to one block, and the reply. */
inline std::pair<Reply, std::vector<std::string>> processCollectingTexts (PageSession& page, const Block& block)
{
    page.client->sendBinary (block.toFrame());
    std::vector<std::string> texts;

    for (;;)
    {
        auto message = page.client->read (std::chrono::seconds (10));

        if (! message.isText)
            return { readReply (message.data, block.numSamples), texts };

        texts.push_back (message.data);
    }
}

/** A worker at the rate and block size, whose list holds the VST2 plug-in file's types, with a
    page that has instantiated it. */
struct RealPluginWorker
{
    RealPluginWorker (WorkerFolder& folder, const std::string& pluginFile, int sampleRate, int bufferSize = 128)
    {
        juce::VSTPluginFormat format;
        folder.storePluginLists ({ { "native", scanTypes (format, pluginFile) } });

        Startup startup;
        startup.sampleRate = std::to_string (sampleRate);
        startup.bufferSize = std::to_string (bufferSize);
        started = worker.start (folder, startup);

        if (started)
        {
            page = std::make_unique<PageSession> (worker.port);
            loaded = page->instantiate (pluginFile);
        }
    }

    StartedWorker worker;
    bool started = false;
    std::unique_ptr<PageSession> page;
    std::string loaded;
};

} // namespace worker_test
