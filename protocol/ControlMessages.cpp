/*
 * Decodes the page's JSON control messages into operations and payload structures, and encodes
 * JSON replies. decodeClientControlMessage reads only "op"; the caller then decodes the same text
 * again with the decodeClientPayload specialization for that operation. Each specialization parses
 * the text under the given limits and checks its required keys with requireMembers. It then
 * converts each member with toInteger, toBool, toFloat, toString or toOptionalInteger, which
 * accept loose JSON types but refuse out-of-range values. Every failure is thrown as DecodeError
 * through fail.
 */
#include "protocol/ControlMessages.h"

#include "protocol/LimitedJsonReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace
{

using Json = nlohmann::json;

// These are the exact error texts thrown, shared between the converters below.
constexpr std::string_view notAnInteger = "Not an integer";
constexpr std::string_view notABool = "Not a bool";
constexpr std::string_view notADouble = "Not a double";
constexpr std::string_view stringToDoubleFailed = "Convert string to double failed";
constexpr std::string_view integerOverflow = "Integer overflow";
constexpr std::string_view invalidInteger = "Invalid integer";

// Every decoding error in this file leaves through here, so each one is a DecodeError.
[[noreturn]] void fail (std::string_view text)
{
    throw DecodeError (std::string (text));
}

[[noreturn]] void failNotA (std::string_view typeName)
{
    // The message names the structure or type, followed by the shared unableToConvertText.
    fail (std::string ("Not a ").append (typeName).append (": ").append (unableToConvertText));
}

//==============================================================================
void requireMembers (const Json& value, std::string_view structureName, std::initializer_list<std::string_view> keys)
{
    // A non-object and a missing key give the same message, which names only the structure, not
    // the key.
    if (! value.is_object())
        failNotA (structureName);

    for (const auto key : keys)
        if (value.find (key) == value.end())
            failNotA (structureName);
}

const Json& member (const Json& object, std::string_view key)
{
    // Dereferences the result of find without checking it, so call it only for a key
    // requireMembers has confirmed.
    return *object.find (key);
}

/** An integer member takes any number (a fraction is cut off), a boolean or a string holding an
    integer, and refuses a value outside its type's range rather than wrapping it. */
template <typename Integer>
Integer toInteger (const Json& value)
{
    constexpr auto lowest = std::numeric_limits<Integer>::min();
    constexpr auto highest = std::numeric_limits<Integer>::max();

    // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
    // values. Example: for std::int32_t, 3000000000 is refused here.
    if (value.is_number_unsigned())
    {
        const auto number = value.get<Json::number_unsigned_t>();
        if (number > static_cast<std::uint64_t> (highest))
            fail (notAnInteger);
        return static_cast<Integer> (number);
    }

    if (value.is_number_integer())
    {
        const auto number = value.get<Json::number_integer_t>();
        if (number < lowest || number > highest)
            fail (notAnInteger);
        return static_cast<Integer> (number);
    }

    if (value.is_number_float())
    {
        // highest + 1 is a power of two, so it is exact as a double where highest may not be.
        const auto number = std::trunc (value.get<double>());
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // refused too. Example: for std::int32_t, -1.9 truncates to -1 and 2147483647.9 to
        // 2147483647, both kept, while 2147483648.0 is refused.
        if (! (number >= static_cast<double> (lowest) && number < static_cast<double> (highest) + 1.0))
            fail (notAnInteger);
        return static_cast<Integer> (number);
    }

    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;

    if (value.is_string())
    {
        const auto& text = value.get_ref<const std::string&>();
        Integer number {};
        // from_chars reads base 10 with an optional minus sign but no plus sign or whitespace.
        // Example: for std::int32_t, "12" gives 12, "12x" and " 12" are invalid, and "99999999999"
        // overflows.
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);

        if (error == std::errc::result_out_of_range)
            fail (integerOverflow);
        // The whole string must be consumed, and an empty string fails as invalid.
        if (error != std::errc() || end != text.data() + text.size())
            fail (invalidInteger);
        return number;
    }

    fail (notAnInteger);
}

// Booleans pass through and integers are true unless zero; floating-point numbers, strings and
// null are refused.
bool toBool (const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();

    if (value.is_number_integer())
        return value.get<Json::number_integer_t>() != 0;

    if (value.is_number_unsigned())
        return value.get<Json::number_unsigned_t>() != 0;

    fail (notABool);
}

/** A float member takes any number or a string holding one; a value a float cannot hold (and
    infinity or NaN written as a string) is refused rather than turned into infinity. */
float toFloat (const Json& value)
{
    double number = 0.0;

    // Integers are accepted too, converted to double first.
    if (value.is_number())
    {
        number = value.get<double>();
    }
    else if (value.is_string())
    {
        const auto& text = value.get_ref<const std::string&>();
        // Accepts forms like "1.5", "-2e3" and "inf"; an unparsable or partly parsed string is
        // refused, and "1e400" is out of range.
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);

        if (error == std::errc::result_out_of_range)
            fail (notADouble);
        if (error != std::errc() || end != text.data() + text.size())
            fail (stringToDoubleFailed);
    }
    else
    {
        fail (notADouble);
    }

    // Refuses NaN and infinity, which a string can hold, and finite doubles beyond float's range
    // such as 1e39.
    if (! std::isfinite (number) || std::abs (number) > static_cast<double> (std::numeric_limits<float>::max()))
        fail (notADouble);

    return static_cast<float> (number);
}

/** A string member takes a string, and any other value as its compact JSON text. */
std::string toString (const Json& value)
{
    // Example: 42 becomes "42", and {"a":1} becomes its compact text through encodeJson.
    return value.is_string() ? value.get<std::string>() : encodeJson (value);
}

std::optional<std::int32_t> toOptionalInteger (const Json& value)
{
    // Only null gives no value; any other value must convert as a std::int32_t or the decode
    // fails.
    if (value.is_null())
        return std::nullopt;

    return toInteger<std::int32_t> (value);
}

} // namespace

//==============================================================================
const std::array<ClientOpName, 13>& getClientOpNames()
{
    // A function-local static, built once on first use; C++ makes that first initialization
    // thread-safe.
    static const std::array<ClientOpName, 13> names { {
        { ClientOp::scanPlugins, "scanPlugins" },
        { ClientOp::listPlugins, "listPlugins" },
        { ClientOp::startWorker, "startWorker" },
        { ClientOp::instantiatePlugin, "instantiatePlugin" },
        { ClientOp::listInstanceParameters, "listInstanceParameters" },
        { ClientOp::setTransportState, "setTransportState" },
        { ClientOp::loadState, "loadState" },
        { ClientOp::saveState, "saveState" },
        { ClientOp::openEditor, "openEditor" },
        { ClientOp::closeEditor, "closeEditor" },
        { ClientOp::setAlwaysOnTop, "setAlwaysOnTop" },
        { ClientOp::resolvePlugin, "resolvePlugin" },
        { ClientOp::resetPlugin, "resetPlugin" },
    } };

    return names;
}

bool isHandledByHost (ClientOp op)
{
    // Only the cases listed return true; every other operation, including a value outside the
    // enumerators, falls to default.
    switch (op)
    {
        case ClientOp::scanPlugins:
        case ClientOp::listPlugins:
        case ClientOp::startWorker:
        case ClientOp::setAlwaysOnTop:
        case ClientOp::resolvePlugin:
            return true;
        default:
            return false;
    }
}

ClientOp decodeClientControlMessage (std::string_view text, const DecodeOptions& options)
{
    // Only "op" is read: a long string, which no operation's name is, makes no difference.
    const auto value = readLimitedJson (text, options, LongStrings::leftEmpty);
    requireMembers (value, "ClientControlMessage", { "op" });

    const auto& op = member (value, "op");

    // A non-string op, or a string matching no name exactly and case-sensitively, falls through to
    // the failure below.
    if (op.is_string())
        for (const auto& entry : getClientOpNames())
            if (op.get_ref<const std::string&>() == entry.name)
                return entry.op;

    failNotA ("ClientOp");
}

template <>
ClientStartWorkerMessage decodeClientPayload<ClientStartWorkerMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = readLimitedJson (text, options);
    requireMembers (value, "ClientStartWorkerMessage", { "bufferSize", "sampleRate", "architecture" });

    ClientStartWorkerMessage message;
    // Both integers also accept a string such as "48000", through toInteger.
    message.bufferSize = toInteger<std::int32_t> (member (value, "bufferSize"));
    message.sampleRate = toInteger<std::int32_t> (member (value, "sampleRate"));
    // A non-string architecture is kept as its JSON text, e.g. 64 becomes "64".
    message.architecture = toString (member (value, "architecture"));
    return message;
}

template <>
AlwaysOnTopMessage decodeClientPayload<AlwaysOnTopMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = readLimitedJson (text, options);
    requireMembers (value, "AlwaysOnTopMessage", { "alwaysOnTop" });

    AlwaysOnTopMessage message;
    // Accepts 0 or 1 as well as false or true.
    message.alwaysOnTop = toBool (member (value, "alwaysOnTop"));
    return message;
}

template <>
ClientResolvePluginMessage decodeClientPayload<ClientResolvePluginMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = readLimitedJson (text, options);
    requireMembers (value, "ClientResolvePluginMessage", { "identifier", "name", "manufacturer" });

    ClientResolvePluginMessage message;
    message.identifier = toString (member (value, "identifier"));
    message.name = toString (member (value, "name"));
    message.manufacturer = toString (member (value, "manufacturer"));
    return message;
}

template <>
ClientInstantiatePluginMessage decodeClientPayload<ClientInstantiatePluginMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = readLimitedJson (text, options);
    requireMembers (value, "ClientInstantiatePluginMessage", { "pluginIdentifier" });

    ClientInstantiatePluginMessage message;
    message.pluginIdentifier = toString (member (value, "pluginIdentifier"));
    return message;
}

template <>
ShmSetTransportData decodeClientPayload<ShmSetTransportData> (std::string_view text, const DecodeOptions& options)
{
    const auto value = readLimitedJson (text, options);
    requireMembers (value, "ShmSetTransportData", { "bpm", "beatNumerator", "beatDenominator", "samplePosition",
                                                    "sampleLoopStart", "sampleLoopEnd", "playing", "recording", "looping" });

    ShmSetTransportData transport;
    // bpm may also be a string such as "120.5"; the three sample positions below accept the full
    // signed 64-bit range.
    transport.bpm = toFloat (member (value, "bpm"));
    transport.beatNumerator = toInteger<std::int32_t> (member (value, "beatNumerator"));
    transport.beatDenominator = toInteger<std::int32_t> (member (value, "beatDenominator"));
    transport.samplePosition = toInteger<std::int64_t> (member (value, "samplePosition"));
    transport.sampleLoopStart = toInteger<std::int64_t> (member (value, "sampleLoopStart"));
    transport.sampleLoopEnd = toInteger<std::int64_t> (member (value, "sampleLoopEnd"));
    // playing, recording and looping are required like the rest, even when false.
    transport.playing = toBool (member (value, "playing"));
    transport.recording = toBool (member (value, "recording"));
    transport.looping = toBool (member (value, "looping"));
    return transport;
}

template <>
EncodedStateMessage decodeClientPayload<EncodedStateMessage> (std::string_view text, const DecodeOptions& options)
{
    // Not const, so the encoded state's string can be moved out of the parsed tree below.
    auto value = readLimitedJson (text, options);
    requireMembers (value, "EncodedStateMessage", { "encodedState" });

    EncodedStateMessage message;
    // requireMembers has confirmed the key, so this iterator is valid.
    auto& encodedState = value.find ("encodedState").value();

    // Tens of megabytes at times: moved out, not copied.
    if (encodedState.is_string())
        message.encodedState = std::move (encodedState.get_ref<std::string&>());
    else
        message.encodedState = toString (encodedState);

    // periodic is optional and keeps its default of false when absent; when present, it must
    // convert as a boolean.
    if (const auto periodic = value.find ("periodic"); periodic != value.end())
        message.periodic = toBool (*periodic);

    return message;
}

template <>
ClientOpenEditorMessage decodeClientPayload<ClientOpenEditorMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = readLimitedJson (text, options);
    requireMembers (value, "ClientOpenEditorMessage", { "x", "y" });

    ClientOpenEditorMessage message;
    // Each coordinate is an integer or null; a missing key has already failed in requireMembers.
    message.x = toOptionalInteger (member (value, "x"));
    message.y = toOptionalInteger (member (value, "y"));
    return message;
}

//==============================================================================
std::string encodeJson (const nlohmann::json& value)
{
    // Indent -1 writes everything on one line, and false keeps non-ASCII bytes unescaped.
    return value.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodeErrorMessage (const std::string& text)
{
    // nlohmann reads an initializer list of string-keyed pairs as an object, not as an array of
    // arrays.
    return encodeJson ({ { "error", text } });
}

std::string encodeSamplesLatencyMessage (int samples)
{
    return encodeJson ({ { "samplesLatency", samples } });
}
