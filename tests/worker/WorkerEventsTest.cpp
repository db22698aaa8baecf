/*
 * Pins the exact JSON texts produced for engine events and the rule that decides whether a page's
 * subprotocol header admits it, through table-driven cases. Each event case compares a whole
 * string, so any change in key order, spacing, escaping or base64 output fails it. The token cases
 * fix how the header is split and matched.
 */
#include "worker/AccessTokenOffer.h"
#include "worker/WorkerEvents.h"

#include <gtest/gtest.h>

/*  The exact texts a page receives for the engine's events, and the subprotocol offers that let a
    page in: the page parses the one and builds the other, so neither may drift.
*/
namespace
{

TEST (WorkerEventsTest, EventsAreCompactWithTheirKeysInByteOrder)
{
    struct Case
    {
        std::string text, expected;
    };

    // Keys sort by byte, not by meaning: "keyDescription" precedes "keyDown" because 'e' (0x65) <
    // 'o' (0x6F). State bytes 00 FF 10 become base64 "AP8Q", and the UTF-8 "é" passes through
    // unescaped.
    const Case cases[] {
        { WorkerEvents::encodeLoadedEvent(), R"({"event":"loaded"})" },
        { WorkerEvents::encodeStateSavedEvent (std::string ("\x00\xff\x10", 3), true), R"({"encodedState":"AP8Q","periodic":true})" },
        { WorkerEvents::encodeStateSavedEvent ("ab", false), R"({"encodedState":"YWI=","periodic":false})" },
        { WorkerEvents::encodeParameterGestureEvent ({ 3, "Cut\"off" }), R"({"index":3,"name":"Cut\"off"})" },
        { WorkerEvents::encodeKeyEvent ({ true, "ctrl+s" }), R"({"keyDescription":"ctrl+s","keyDown":true})" },
        { WorkerEvents::encodeKeyEvent ({ false, "\xc3\xa9" }), "{\"keyDescription\":\"\xc3\xa9\",\"keyDown\":false}" },
        { WorkerEvents::encodeEditorClosedEvent(), R"({"closed":true})" },
        { WorkerEvents::encodeEditorMovedEvent ({ 10, -20 }), R"({"moved":true,"x":10,"y":-20})" },
    };

    for (const auto& test : cases)
        EXPECT_EQ (test.text, test.expected);
}

TEST (AccessTokenOfferTest, ThePageMustOfferTheProtocolNameAndExactlyTheToken)
{
    const std::string token (64, 'c');

    struct Case
    {
        std::string header;
        bool admitted;
    };

    // Entries split on commas only and are trimmed of leading blanks or tabs but not trailing
    // ones; order and extra entries don't matter, while case and length must match exactly.
    const Case cases[] {
        { "access_token, " + token, true },
        { token + ",access_token", true },
        { "chat, access_token,\t" + token, true },
        { "access_token,   " + token + ", other", true },
        { "access_token ," + token, false },        // the blank before the comma stays in the entry
        { "access_token", false },
        { token, false },
        { "", false },
        { "access_token, " + token + "c", false },
        { "access_token, " + token.substr (0, 63), false },
        { "access_token, " + std::string (64, 'C'), false },
        { "Access_Token, " + token, false },
        { "access_token; " + token, false },
    };

    for (const auto& test : cases)
        EXPECT_EQ (offersAccessToken (test.header, token), test.admitted) << test.header;

    // Even a header holding an empty entry must not admit an empty token.
    EXPECT_FALSE (offersAccessToken ("access_token, ", "")) << "an empty token never matches";
}

} // namespace
