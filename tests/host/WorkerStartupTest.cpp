/*
 * Checks that checkWorkerStartRequest accepts block sizes and sample rates within its limits only
 * for an architecture it is offered, throwing a runtime_error with a fixed text otherwise. Further
 * tests check the layout of the XML startup message sent to a worker, and that bearer tokens are
 * 64 lower-case hex characters that differ each time. A random source that cannot be read, or is
 * too short, must give the fixed token error.
 */
#include "host/BearerToken.h"
#include "host/WorkerStartup.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace
{
TEST (WorkerStartup, RequestsNoWorkerCouldServeAreRefused)
{
    // The host offers only "native" here.
    const std::list<std::string> architectures { "native" };

    struct Case
    {
        const char* name;
        ClientStartWorkerMessage request;
        const char* error;   // nullptr: accepted
    };

    // Requests are { bufferSize, sampleRate, architecture }: blocks from 1 to 4096 pass while 0,
    // negative and 4097 fail; sample rates of 0 or below fail; the architecture must match
    // exactly, letter case included.
    const Case cases[] = {
        { "a usual request", { 512, 48000, "native" }, nullptr },
        { "the smallest block", { 1, 44100, "native" }, nullptr },
        { "the largest block", { 4096, 192000, "native" }, nullptr },
        { "an architecture the host cannot run", { 512, 48000, "x86_64" }, architectureNotAvailableError },
        { "an architecture in another letter case", { 512, 48000, "Native" }, architectureNotAvailableError },
        { "an empty architecture", { 512, 48000, "" }, architectureNotAvailableError },
        { "an empty block", { 0, 48000, "native" }, bufferSizeError },
        { "a negative block", { -512, 48000, "native" }, bufferSizeError },
        { "a block above 4096", { 4097, 48000, "native" }, bufferSizeError },
        { "a sample rate of 0", { 512, 0, "native" }, sampleRateError },
        { "a negative sample rate", { 512, -48000, "native" }, sampleRateError },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.error == nullptr)
        {
            EXPECT_NO_THROW (checkWorkerStartRequest (c.request, architectures));
            continue;
        }

        // Any refusal must be a runtime_error; an exception of another type escapes the loop and
        // fails the test.
        try
        {
            checkWorkerStartRequest (c.request, architectures);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& error)
        {
            // The text is compared, not the pointer, so any equal message passes.
            EXPECT_STREQ (error.what(), c.error);
        }
    }
}

TEST (WorkerStartup, TheStartupMessageCarriesTheRequestTheTokenAndTheSeed)
{
    const std::string seed (32, '\x5a');
    const auto token = makeBearerToken();
    const auto message = makeWorkerStartupMessage ({ 256, 44100, "native" }, token.view(), seed);

    const auto text = juce::String::fromUTF8 (message.view().data(), (int) message.size());
    // The exact declaration, the blank line of CR LF pairs and the root tag that the message
    // starts with.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<WorkerSubprocess "));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "WorkerSubprocess");
    // Exactly five attributes, checked below in this order.
    ASSERT_EQ (xml->getNumAttributes(), 5);

    const char* names[] = { "bufferSize", "sampleRate", "bearerToken", "deridoKeySeed", "architecture" };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (xml->getAttributeName (i), names[i]);

    EXPECT_EQ (xml->getStringAttribute ("bufferSize"), "256");
    EXPECT_EQ (xml->getStringAttribute ("sampleRate"), "44100");
    EXPECT_EQ (xml->getStringAttribute ("bearerToken").toStdString(), token.view());
    // The seed appears base64-encoded; 32 bytes give 44 characters ending in one '='.
    EXPECT_EQ (xml->getStringAttribute ("deridoKeySeed"), "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=");
    EXPECT_EQ (xml->getStringAttribute ("architecture"), "native");
}

TEST (BearerToken, IsSixtyFourLowerCaseHexCharactersAndNeverRepeats)
{
    const auto first = makeBearerToken();
    const auto second = makeBearerToken();

    // Both tokens must match the format, not only the first.
    EXPECT_TRUE (std::regex_match (std::string (first.view()), std::regex ("[0-9a-f]{64}")));
    EXPECT_TRUE (std::regex_match (std::string (second.view()), std::regex ("[0-9a-f]{64}")));
    // Two tokens made one after the other must differ.
    EXPECT_NE (first.view(), second.view());
}

TEST (BearerToken, ARandomSourceThatFailsGivesTheFixedError)
{
    // A source that exists but holds too few bytes to make a token from.
    juce::TemporaryFile shortSource;
    ASSERT_TRUE (shortSource.getFile().replaceWithText ("only a few bytes"));

    // A missing source and a short one must both fail with the same fixed text.
    for (const auto& source : { std::string ("/no/such/random/source"), shortSource.getFile().getFullPathName().toStdString() })
    {
        SCOPED_TRACE (source);

        try
        {
            // The source path replaces the default random source used above.
            makeBearerToken (source.c_str());
            ADD_FAILURE() << "a token was made";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ (error.what(), bearerTokenError);
        }
    }
}
} // namespace
