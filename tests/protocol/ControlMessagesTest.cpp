/*
 * Checks the JSON side of the control messages. decodeClientControlMessage picks the operation
 * from a text's "op" member, decodeClientPayload reads a whole text into one payload structure,
 * and the encoders write compact replies. Decoding accepts comments and extra or repeated members.
 * It refuses with exact texts, most with a line and column, under limits on nesting depth and
 * value count that DecodeOptions can change. whatOf turns each decode into its exception text or
 * "(decoded)", and texts with long strings are compared against nlohmann::json itself.
 */
#include "protocol/ControlMessages.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{

using Decoder = std::function<void (std::string_view)>;

template <typename Payload>
Decoder payloadDecoder()
{
    // Wraps a payload decode in the Decoder shape and drops the result.
    return [] (std::string_view text) { decodeClientPayload<Payload> (text); };
}

const Decoder operationDecoder = [] (std::string_view text) { decodeClientControlMessage (text); };

std::string whatOf (const Decoder& decode, std::string_view text)
{
    try
    {
        decode (text);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }

    // Reached only when decoding threw nothing.
    return "(decoded)";
}

std::string nested (int depth)
{
    // Opens depth brackets, then closes them: nested(2) is "[[]]".
    return std::string (static_cast<std::size_t> (depth), '[') + std::string (static_cast<std::size_t> (depth), ']');
}

/** "0,0,...,0" with the given number of zeros. */
std::string manyZeros (std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text.append (i == 0 ? "0" : ",0");
    return text;
}

// Every transport member after bpm, with values that decode.
constexpr auto transportTail = R"(,"beatNumerator":4,"beatDenominator":4,"samplePosition":0,)"
                               R"("sampleLoopStart":0,"sampleLoopEnd":0,"playing":true,"recording":false,"looping":false})";

std::string transportWith (std::string_view bpm)
{
    return std::string (R"({"op":"setTransportState","bpm":)") + std::string (bpm) + transportTail;
}

// The same transport message with beatNumerator moved last and set to the given text.
std::string transportWithNumerator (std::string_view numerator)
{
    return std::string (R"({"op":"setTransportState","bpm":120,"beatDenominator":4,"samplePosition":0,)")
           + R"("sampleLoopStart":0,"sampleLoopEnd":0,"playing":true,"recording":false,"looping":false,"beatNumerator":)"
           + std::string (numerator) + "}";
}

std::string transportWithPosition (std::string_view position)
{
    return std::string (R"({"op":"setTransportState","bpm":120,"beatNumerator":4,"beatDenominator":4,)")
           + R"("sampleLoopStart":0,"sampleLoopEnd":0,"playing":true,"recording":false,"looping":false,"samplePosition":)"
           + std::string (position) + "}";
}

} // namespace

TEST (ControlMessages, EveryOperationNameDecodesToItsValue)
{
    const auto& names = getClientOpNames();

    for (std::size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE (std::string (names[i].name));
        // The table lists operations in the order of their values, so entry i holds op i, and each
        // name decodes back to that op.
        EXPECT_EQ (static_cast<std::size_t> (names[i].op), i);
        EXPECT_EQ (decodeClientControlMessage (R"({"op":")" + std::string (names[i].name) + R"("})"), names[i].op);
    }

    int hostOperations = 0;
    for (const auto& entry : names)
        hostOperations += isHandledByHost (entry.op) ? 1 : 0;

    // Exactly five operations count as handled by the host.
    EXPECT_EQ (hostOperations, 5);
    EXPECT_TRUE (isHandledByHost (ClientOp::resolvePlugin));
    EXPECT_FALSE (isHandledByHost (ClientOp::resetPlugin));
}

TEST (ControlMessages, OperationDecodesBesideOtherMembersAndComments)
{
    // Other members do not disturb the op, whatever their values.
    EXPECT_EQ (decodeClientControlMessage (R"({"op":"saveState","extra":[1,2]})"), ClientOp::saveState);
    EXPECT_EQ (decodeClientControlMessage (R"({"op":"openEditor","x":100,"y":80})"), ClientOp::openEditor);
    // Block and line comments are skipped wherever blanks may stand.
    EXPECT_EQ (decodeClientControlMessage ("/* block */ {\"op\": // line\n \"closeEditor\"}\n"), ClientOp::closeEditor);
    // With a repeated key, the last value wins.
    EXPECT_EQ (decodeClientControlMessage (R"({"op":"loadState","op":"saveState"})"), ClientOp::saveState);
    // The object is one level, so 1023 brackets inside it reach depth 1024, the deepest allowed.
    EXPECT_EQ (decodeClientControlMessage (R"({"x":)" + nested (1023) + R"(,"op":"resetPlugin"})"), ClientOp::resetPlugin);
}

TEST (ControlMessages, RefusedTextsGiveTheirErrorText)
{
    struct Case
    {
        const char* name;
        Decoder decode;
        std::string text;
        std::string expected;
    };

    // The first text is for valid JSON that is not an object with an op; the second is for an op
    // value that names no operation.
    const std::string notAControlMessage = "Not a ClientControlMessage: Unable to convert into the provided type";
    const std::string notAClientOp = "Not a ClientOp: Unable to convert into the provided type";

    // Lines and columns count from 1, and a text that is cut short reports the column just past
    // its end: "{\"op\":\"saveState\"," is 18 characters long, so the error is at column 19. Depth
    // errors point at the bracket that opens the level one too deep. In the row with a second
    // line, "b": takes 4 columns and the object is level one, so the 1024th bracket, at column 4 +
    // 1024 = 1028, opens level 1025. The "[{" inside the string on the first line is not counted.
    const Case cases[] = {
        // Envelope
        { "empty object", operationDecoder, "{}", notAControlMessage },
        { "array", operationDecoder, "[1,2]", notAControlMessage },
        { "bare string", operationDecoder, R"("saveState")", notAControlMessage },
        { "deepest allowed nesting", operationDecoder, nested (1024), notAControlMessage },
        { "op empty", operationDecoder, R"({"op":""})", notAClientOp },
        { "op in other case", operationDecoder, R"({"op":"SaveState"})", notAClientOp },
        { "op a number", operationDecoder, R"({"op":7})", notAClientOp },
        { "op null", operationDecoder, R"({"op":null})", notAClientOp },
        { "op an object", operationDecoder, R"({"op":{"name":"saveState"}})", notAClientOp },

        // Not JSON
        { "cut off inside object", operationDecoder, R"({"op":"saveState",)", "Unexpected end of file at line 1 and column 19" },
        { "cut off on a later line", operationDecoder, "{\n\"op\":\n", "Unexpected end of file at line 3 and column 1" },
        { "cut off inside string", operationDecoder, R"({"op":"save)", "Unexpected end of file at line 1 and column 12" },
        { "cut off inside comment", operationDecoder, R"({"op":"saveState"} /* note)", "Unexpected end of file at line 1 and column 27" },
        { "empty text", operationDecoder, "", "Unable to convert into the provided type at line 1 and column 1" },
        { "only blanks", operationDecoder, "  \n ", "Unable to convert into the provided type at line 2 and column 2" },
        { "only comments", operationDecoder, "/* a */ // b\n", "Unable to convert into the provided type at line 2 and column 1" },
        { "only an open comment", operationDecoder, "/* a", "Unexpected end of file at line 1 and column 5" },
        { "NUL after the value", operationDecoder, std::string ("{\"op\":\"saveState\"}\0{", 20), "Illegal NUL character at line 1 and column 19" },
        { "NUL between members", operationDecoder, std::string ("{\"op\":\"saveState\"\0,\"x\":1}", 25), "Illegal NUL character at line 1 and column 18" },
        { "NUL in a comment", operationDecoder, std::string ("{\"op\":\"saveState\"} // \"\0\n", 24), "Illegal NUL character at line 1 and column 24" },
        { "NUL in a string", operationDecoder, std::string ("{\"op\":\"a\0\"}", 11), "Illegal control character in string at line 1 and column 9" },
        { "too many values", operationDecoder, "[" + manyZeros (100000) + "]", "Maximum number of values exceeded" },
        { "missing comma", operationDecoder, R"({"op":"saveState" "x":1})", "Expected comma or right brace '}' at line 1 and column 21" },
        { "bracket closes object", operationDecoder, R"({"op":"saveState"])", "Expected comma or right brace '}' at line 1 and column 18" },
        { "bracket where value", operationDecoder, R"({"op":])", "Unexpected right bracket ']' at line 1 and column 7" },
        { "trailing comma in array", operationDecoder, "[1,]", "Unexpected right bracket ']' at line 1 and column 4" },
        { "single quotes", operationDecoder, "{'op':'saveState'}", "JSON strings cannot be quoted with single quotes at line 1 and column 2" },
        { "single-quoted value", operationDecoder, "{\"op\":\n  'saveState'}", "JSON strings cannot be quoted with single quotes at line 2 and column 3" },
        { "brace where value", operationDecoder, R"({"op":})", "Unexpected right brace '}' at line 1 and column 7" },
        { "missing colon", operationDecoder, R"({"op" "saveState"})", "Expected colon ':' at line 1 and column 17" },
        { "missing key", operationDecoder, R"({"op":"saveState",})", "Expected a member name at line 1 and column 19" },
        { "missing comma in array", operationDecoder, "[1 2]", "Expected comma or right bracket ']' at line 1 and column 4" },
        { "text after value", operationDecoder, R"({"op":"saveState"} {})", "Unexpected text after the JSON value at line 1 and column 20" },
        { "bad literal", operationDecoder, R"({"op":nul})", "Invalid value at line 1 and column 10" },
        { "bad number", operationDecoder, R"({"op":-x})", "Invalid number at line 1 and column 8" },
        { "number out of double range", operationDecoder, R"({"op":1e400})", "Number out of range at line 1 and column 11" },
        { "raw control character", operationDecoder, "{\"op\":\"a\x01\"}", "Illegal control character in string at line 1 and column 9" },
        { "bad escape", operationDecoder, R"({"op":"\q"})", "Illegal escaped character in string at line 1 and column 9" },
        { "bad unicode escape", operationDecoder, R"({"op":"\u12x4"})", "Invalid \\u escape in string at line 1 and column 12" },
        { "invalid UTF-8", operationDecoder, "{\"op\":\"\xff\"}", "Illegal UTF-8 in string at line 1 and column 8" },
        { "stray slash", operationDecoder, R"({"op":/x})", "Illegal comment at line 1 and column 8" },
        { "nesting too deep", operationDecoder, nested (1025), "Maximum nesting depth exceeded at line 1 and column 1025" },
        { "nesting too deep after a line", operationDecoder, "{\"a\":\"[{\",\n\"b\":" + nested (1024) + "}",
          "Maximum nesting depth exceeded at line 2 and column 1028" },

        // Payload structures
        { "payload not an object", payloadDecoder<ShmSetTransportData>(), "[1]",
          "Not a ShmSetTransportData: Unable to convert into the provided type" },
        { "transport member missing", payloadDecoder<ShmSetTransportData>(), R"({"op":"setTransportState","bpm":true})",
          "Not a ShmSetTransportData: Unable to convert into the provided type" },
        { "editor without y", payloadDecoder<ClientOpenEditorMessage>(), R"({"op":"openEditor","x":5})",
          "Not a ClientOpenEditorMessage: Unable to convert into the provided type" },
        { "start without architecture", payloadDecoder<ClientStartWorkerMessage>(), R"({"op":"startWorker","bufferSize":128,"sampleRate":48000})",
          "Not a ClientStartWorkerMessage: Unable to convert into the provided type" },
        { "always on top missing", payloadDecoder<AlwaysOnTopMessage>(), R"({"op":"setAlwaysOnTop"})",
          "Not a AlwaysOnTopMessage: Unable to convert into the provided type" },
        { "resolve without manufacturer", payloadDecoder<ClientResolvePluginMessage>(), R"({"op":"resolvePlugin","identifier":"a","name":"b"})",
          "Not a ClientResolvePluginMessage: Unable to convert into the provided type" },
        { "instantiate without identifier", payloadDecoder<ClientInstantiatePluginMessage>(), R"({"op":"instantiatePlugin"})",
          "Not a ClientInstantiatePluginMessage: Unable to convert into the provided type" },
        { "state without encodedState", payloadDecoder<EncodedStateMessage>(), R"({"op":"loadState","periodic":true})",
          "Not a EncodedStateMessage: Unable to convert into the provided type" },
        { "payload not JSON", payloadDecoder<EncodedStateMessage>(), R"({"op":"loadState","encodedState":)",
          "Unexpected end of file at line 1 and column 34" },

        // Member values
        { "bpm a boolean", payloadDecoder<ShmSetTransportData>(), transportWith ("true"), "Not a double" },
        { "bpm null", payloadDecoder<ShmSetTransportData>(), transportWith ("null"), "Not a double" },
        { "bpm a word", payloadDecoder<ShmSetTransportData>(), transportWith (R"("fast")"), "Convert string to double failed" },
        { "bpm a number and a word", payloadDecoder<ShmSetTransportData>(), transportWith (R"("120bpm")"), "Convert string to double failed" },
        { "bpm beyond float", payloadDecoder<ShmSetTransportData>(), transportWith ("1e39"), "Not a double" },
        { "bpm beyond float as text", payloadDecoder<ShmSetTransportData>(), transportWith (R"("-1e39")"), "Not a double" },
        { "bpm beyond double as text", payloadDecoder<ShmSetTransportData>(), transportWith (R"("1e400")"), "Not a double" },
        { "bpm infinite as text", payloadDecoder<ShmSetTransportData>(), transportWith (R"("inf")"), "Not a double" },
        { "bpm NaN as text", payloadDecoder<ShmSetTransportData>(), transportWith (R"("nan")"), "Not a double" },
        { "int32 just above range", payloadDecoder<ShmSetTransportData>(), transportWithNumerator ("2147483648"), "Not an integer" },
        { "int32 just below range", payloadDecoder<ShmSetTransportData>(), transportWithNumerator ("-2147483649"), "Not an integer" },
        { "int32 fraction above range", payloadDecoder<ShmSetTransportData>(), transportWithNumerator ("2147483648.5"), "Not an integer" },
        { "int32 far out of range", payloadDecoder<ShmSetTransportData>(), transportWithNumerator ("1e300"), "Not an integer" },
        { "int32 text out of range", payloadDecoder<ShmSetTransportData>(), transportWithNumerator (R"("4294967296")"), "Integer overflow" },
        { "int32 text not a number", payloadDecoder<ShmSetTransportData>(), transportWithNumerator (R"("four")"), "Invalid integer" },
        { "int32 null", payloadDecoder<ShmSetTransportData>(), transportWithNumerator ("null"), "Not an integer" },
        { "int32 an array", payloadDecoder<ShmSetTransportData>(), transportWithNumerator ("[4]"), "Not an integer" },
        { "int64 above range", payloadDecoder<ShmSetTransportData>(), transportWithPosition ("9223372036854775808"), "Not an integer" },
        { "int64 fraction above range", payloadDecoder<ShmSetTransportData>(), transportWithPosition ("9.3e18"), "Not an integer" },
        { "editor x out of range", payloadDecoder<ClientOpenEditorMessage>(), R"({"op":"openEditor","x":4294967396,"y":0})", "Not an integer" },
        { "bool a string", payloadDecoder<AlwaysOnTopMessage>(), R"({"op":"setAlwaysOnTop","alwaysOnTop":"true"})", "Not a bool" },
        { "bool a fraction", payloadDecoder<AlwaysOnTopMessage>(), R"({"op":"setAlwaysOnTop","alwaysOnTop":1.0})", "Not a bool" },
        { "optional bool null", payloadDecoder<EncodedStateMessage>(), R"({"op":"loadState","encodedState":"","periodic":null})", "Not a bool" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Op names must match their case exactly. A NUL after a complete value is reported as a
        // NUL and not as text after it. A missing member is reported for the whole structure even
        // where a present member also has the wrong type. Numbers must fit the member's type: bpm
        // must fit a float, so 1e39 is refused, and 2147483648 does not fit an int32 numerator,
        // while its string form fails as an overflow.
        EXPECT_EQ (whatOf (c.decode, c.text), c.expected);
    }
}

TEST (ControlMessages, TransportMembersConvertLikeTheirTypes)
{
    // bpm takes integers, fractions and numeric strings, up to about the float maximum of 3.4e38.
    EXPECT_FLOAT_EQ (decodeClientPayload<ShmSetTransportData> (transportWith ("120")).bpm, 120.0f);
    EXPECT_FLOAT_EQ (decodeClientPayload<ShmSetTransportData> (transportWith ("120.5")).bpm, 120.5f);
    EXPECT_FLOAT_EQ (decodeClientPayload<ShmSetTransportData> (transportWith (R"("120")")).bpm, 120.0f);
    EXPECT_FLOAT_EQ (decodeClientPayload<ShmSetTransportData> (transportWith ("3.4e38")).bpm, 3.4e38f);

    // Fractions truncate toward zero, true reads as 1 and numeric strings are parsed, all within
    // int32. 2147483647.9 truncates to the maximum, while 2147483648.5 is refused in the table
    // above.
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator ("3.9")).beatNumerator, 3);
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator ("-3.9")).beatNumerator, -3);
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator ("true")).beatNumerator, 1);
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator (R"("-7")")).beatNumerator, -7);
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator ("2147483647")).beatNumerator, 2147483647);
    // Written as -2147483647 - 1 because 2147483648 is not an int literal, so -2147483648 would
    // not have type int.
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator ("-2147483648")).beatNumerator, -2147483647 - 1);
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithNumerator ("2147483647.9")).beatNumerator, 2147483647);
    // samplePosition takes the full int64 range at both ends.
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithPosition ("9223372036854775807")).samplePosition,
               std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ (decodeClientPayload<ShmSetTransportData> (transportWithPosition ("-9223372036854775808")).samplePosition,
               std::numeric_limits<std::int64_t>::min());

    const auto transport = decodeClientPayload<ShmSetTransportData> (
        R"({"op":"setTransportState","bpm":90,"beatNumerator":7,"beatDenominator":8,"samplePosition":48000,)"
        R"("sampleLoopStart":96000,"sampleLoopEnd":192000,"playing":1,"recording":0,"looping":true})");
    EXPECT_FLOAT_EQ (transport.bpm, 90.0f);
    EXPECT_EQ (transport.beatNumerator, 7);
    EXPECT_EQ (transport.beatDenominator, 8);
    EXPECT_EQ (transport.samplePosition, 48000);
    EXPECT_EQ (transport.sampleLoopStart, 96000);
    EXPECT_EQ (transport.sampleLoopEnd, 192000);
    // playing given as 1 and recording as 0 read as booleans.
    EXPECT_TRUE (transport.playing);
    EXPECT_FALSE (transport.recording);
    EXPECT_TRUE (transport.looping);
}

TEST (ControlMessages, PayloadsTakeOptionalAndLooseMembers)
{
    // null in an optional member means no value.
    const auto noPosition = decodeClientPayload<ClientOpenEditorMessage> (R"({"op":"openEditor","x":null,"y":null})");
    EXPECT_FALSE (noPosition.x.has_value());
    EXPECT_FALSE (noPosition.y.has_value());

    const auto halfPosition = decodeClientPayload<ClientOpenEditorMessage> (R"({"op":"openEditor","x":100,"y":null})");
    EXPECT_EQ (halfPosition.x, 100);
    EXPECT_FALSE (halfPosition.y.has_value());

    const auto state = decodeClientPayload<EncodedStateMessage> (R"({"op":"loadState","encodedState":"AAAA"})");
    EXPECT_EQ (state.encodedState, "AAAA");
    // A missing periodic reads as false, and 2 reads as true; a null periodic is refused in the
    // table above.
    EXPECT_FALSE (state.periodic);
    EXPECT_TRUE (decodeClientPayload<EncodedStateMessage> (R"({"op":"loadState","encodedState":"","periodic":2})").periodic);

    // A string member takes any other value as its JSON text.
    EXPECT_EQ (decodeClientPayload<ClientInstantiatePluginMessage> (R"({"op":"instantiatePlugin","pluginIdentifier":5})").pluginIdentifier, "5");
    // An object given for a string member is written back as text with its keys sorted.
    EXPECT_EQ (decodeClientPayload<ClientInstantiatePluginMessage> (R"({"op":"instantiatePlugin","pluginIdentifier":{"b":1,"a":[true]}})")
                   .pluginIdentifier,
               R"({"a":[true],"b":1})");

    const auto start = decodeClientPayload<ClientStartWorkerMessage> (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
    EXPECT_EQ (start.bufferSize, 128);
    EXPECT_EQ (start.sampleRate, 48000);
    EXPECT_EQ (start.architecture, "native");

    const auto resolve = decodeClientPayload<ClientResolvePluginMessage> (
        R"({"op":"resolvePlugin","identifier":"/usr/lib/vst3/A.vst3","name":"Délai \u00e9","manufacturer":"M"})");
    EXPECT_EQ (resolve.identifier, "/usr/lib/vst3/A.vst3");
    EXPECT_EQ (resolve.name, "Délai é");
    EXPECT_EQ (resolve.manufacturer, "M");

    // 0 reads as false.
    EXPECT_FALSE (decodeClientPayload<AlwaysOnTopMessage> (R"({"op":"setAlwaysOnTop","alwaysOnTop":0})").alwaysOnTop);
}

TEST (ControlMessages, ValueLimitCountsValuesNotBytes)
{
    // One large string is a single value: a big signed state passes whatever its size.
    const std::string largeState (32 * 1024 * 1024, 'A');
    const auto state = decodeClientPayload<EncodedStateMessage> (R"({"op":"loadState","encodedState":")" + largeState + R"("})");
    EXPECT_EQ (state.encodedState.size(), largeState.size());

    // 99990 zeros beside the op pass, while 100000 zeros in the refusal table exceed the default
    // value limit.
    EXPECT_EQ (decodeClientControlMessage (R"({"op":"saveState","extra":[)" + manyZeros (99990) + "]}"), ClientOp::saveState);

    // The first option is the nesting depth and the second the value count: a count of four admits
    // {"op":"saveState"} but not one more member.
    const DecodeOptions few { 1024, 4 };
    EXPECT_EQ (decodeClientControlMessage (R"({"op":"saveState"})", few), ClientOp::saveState);
    EXPECT_EQ (whatOf ([&] (std::string_view text) { decodeClientControlMessage (text, few); }, R"({"op":"saveState","a":1})"),
               "Maximum number of values exceeded");
}

TEST (ControlMessages, NestingLimitFollowsTheOptions)
{
    // Depth 2 allows the object and one array. A second array opens level 3 at column 24, the
    // second '[' of "[[1]]".
    const DecodeOptions shallow { 2 };
    EXPECT_EQ (decodeClientControlMessage (R"({"op":"saveState","a":[1]})", shallow), ClientOp::saveState);
    EXPECT_EQ (whatOf ([&] (std::string_view text) { decodeClientControlMessage (text, shallow); }, R"({"op":"saveState","a":[[1]]})"),
               "Maximum nesting depth exceeded at line 1 and column 24");
}

TEST (ControlMessages, RepliesAreCompactWithKeysInByteOrder)
{
    EXPECT_EQ (encodeErrorMessage ("No plugin instance"), R"({"error":"No plugin instance"})");
    EXPECT_EQ (encodeErrorMessage ("Failed to initialize plugin!\n"), R"({"error":"Failed to initialize plugin!\n"})");
    EXPECT_EQ (encodeSamplesLatencyMessage (0), R"({"samplesLatency":0})");
    EXPECT_EQ (encodeSamplesLatencyMessage (-64), R"({"samplesLatency":-64})");

    // Keys come out sorted, whatever order they were given in, and with no spaces.
    EXPECT_EQ (encodeJson ({ { "identifier", "/a.vst3" }, { "found", true }, { "architecture", "native" } }),
               R"({"architecture":"native","found":true,"identifier":"/a.vst3"})");
    EXPECT_EQ (encodeJson ({ { "port", 9020 }, { "bearerToken", "ab" } }), R"({"bearerToken":"ab","port":9020})");
    EXPECT_EQ (encodeJson ({ { "periodic", false }, { "encodedState", "AA==" } }), R"({"encodedState":"AA==","periodic":false})");
    EXPECT_EQ (encodeJson ({ { "keyDown", true }, { "keyDescription", "a" } }), R"({"keyDescription":"a","keyDown":true})");
    EXPECT_EQ (encodeJson ({ { "y", 20 }, { "x", 10 }, { "moved", true } }), R"({"moved":true,"x":10,"y":20})");
    EXPECT_EQ (encodeJson ({ { "event", "loaded" } }), R"({"event":"loaded"})");

    // Upper case sorts before lower case, and multi-byte UTF-8 after ASCII.
    EXPECT_EQ (encodeJson ({ { "b", 1 }, { "\xc3\xa9", 2 }, { "B", 3 } }), "{\"B\":3,\"b\":1,\"\xc3\xa9\":2}");

    // Slashes and non-ASCII text are written as they are; quotes, backslashes and controls escaped.
    EXPECT_EQ (encodeErrorMessage ("/usr/lib/vst3/Délai \"x\" \\ \t\x01"), "{\"error\":\"/usr/lib/vst3/Délai \\\"x\\\" \\\\ \\t\\u0001\"}");
}

TEST (ControlMessages, InvalidUtf8FromAPluginIsReplacedNotThrown)
{
    // Two invalid bytes, then a multi-byte lead byte cut off at the end.
    const std::string badName = "Synth \xff\xfe end \xc3";
    std::string written;
    EXPECT_NO_THROW (written = encodeJson ({ { "index", 3 }, { "name", badName } }));
    // Each of the three bad spots becomes one U+FFFD replacement character, written as three
    // bytes.
    EXPECT_EQ (written, "{\"index\":3,\"name\":\"Synth \xef\xbf\xbd\xef\xbf\xbd end \xef\xbf\xbd\"}");

    // The replacement is valid JSON that reads back.
    EXPECT_EQ (nlohmann::json::parse (written)["name"], "Synth \xef\xbf\xbd\xef\xbf\xbd end \xef\xbf\xbd");
}

namespace
{

/** The whole text through the JSON library alone, as the reference for texts that parse. */
nlohmann::json parsedByTheLibrary (const std::string& text)
{
    // No callback, exceptions on and comments allowed, so the reference accepts the same comment
    // syntax the decoder does.
    return nlohmann::json::parse (text, nullptr, true, true);
}

TEST (ControlMessages, LongStringsDecodeAsTheLibraryReadsThem)
{
    const std::string state (4096, 'Q');
    const std::string other (2000, 'z');

    // All of these texts parse. For each one the decoded encodedState must equal the library's,
    // including which of two repeated keys wins.
    const std::string texts[] {
        R"({"op":"loadState","encodedState":")" + state + R"("})",
        // Long member names, a long string elsewhere, and repeated keys.
        R"({")" + other + R"(":")" + state + R"(","op":"loadState","encodedState":")" + other + R"("})",
        R"({"encodedState":")" + other + R"(","op":"loadState","encodedState":")" + state + R"("})",
        // Long strings with escapes or non-ASCII characters take the library's own path.
        R"({"op":"loadState","encodedState":")" + state + R"(\n\u00e9"})",
        R"({"op":"loadState","encodedState":"é)" + state + R"("})",
        // Comments, with quotes and long strings inside them; a line comment that ends at a
        // carriage return, followed by a block comment that spans a line feed.
        "{\"op\":\"loadState\", // \"" + other + "\"\n\"encodedState\":/* \"" + other + "\" */\"" + state + "\"}",
        "{\"op\":\"loadState\", //x\r/* \n\"" + other + "\" */ \"encodedState\":\"" + state + "\"}",
        "{\"op\":\"loadState\",\"encodedState\":\"" + state + "\"} // \"" + other,
    };

    for (const auto& text : texts)
    {
        // Only the first 80 characters, since the texts run to thousands.
        SCOPED_TRACE (text.substr (0, 80));
        const auto reference = parsedByTheLibrary (text);
        EXPECT_EQ (decodeClientControlMessage (text), ClientOp::loadState);
        EXPECT_EQ (decodeClientPayload<EncodedStateMessage> (text).encodedState, reference.at ("encodedState").get<std::string>());
    }
}

TEST (ControlMessages, TextsWithLongStringsFailWithTheirPositions)
{
    const std::string state (3000, 'A');
    const auto prefix = std::string (R"({"op":"loadState","encodedState":")") + state;

    // prefix is 34 characters followed by 3000 A's, 3034 in all. In the first row the closing
    // quote and a blank put x at column 3037. On the second line of the multi-line row, the
    // closing quote of the 3000-A string lands at column 3002, where the error is reported.
    const std::pair<std::string, std::string> cases[] {
        { prefix + R"(" x})", "Invalid value at line 1 and column " + std::to_string (prefix.size() + 3) },
        { prefix + R"(" 1})", "Expected comma or right brace '}' at line 1 and column " + std::to_string (prefix.size() + 3) },
        { prefix + R"(")", "Unexpected end of file at line 1 and column " + std::to_string (prefix.size() + 2) },
        { prefix, "Unexpected end of file at line 1 and column " + std::to_string (prefix.size() + 1) },
        { prefix + R"("} /* open)", "Unexpected end of file at line 1 and column " + std::to_string (prefix.size() + 11) },
        { prefix + "\"}\n\"" + state + "\"", "Unexpected text after the JSON value at line 2 and column " + std::to_string (state.size() + 2) },
        { std::string (R"({"op":")") + state + R"("})", "Not a ClientOp: Unable to convert into the provided type" },
        // A NUL far into a long string, and one after it.
        { prefix + std::string (1, '\0') + R"("})", "Illegal control character in string at line 1 and column " + std::to_string (prefix.size() + 1) },
        { prefix + R"("})" + std::string (1, '\0'), "Illegal NUL character at line 1 and column " + std::to_string (prefix.size() + 3) },
        { prefix + "\x7f" + R"("})", "(decoded)" },   // DEL is allowed in a string
    };

    for (const auto& [text, expected] : cases)
    {
        // The last 40 characters, where the rows differ.
        SCOPED_TRACE (text.substr (text.size() > 40 ? text.size() - 40 : 0));
        EXPECT_EQ (whatOf (operationDecoder, text), expected);
    }
}

} // namespace
