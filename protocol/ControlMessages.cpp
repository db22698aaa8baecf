#include "protocol/ControlMessages.h"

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

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{

using Json = nlohmann::json;

constexpr std::string_view unableToConvert = "Unable to convert into the provided type";
constexpr std::string_view notAnInteger = "Not an integer";
constexpr std::string_view notABool = "Not a bool";
constexpr std::string_view notADouble = "Not a double";
constexpr std::string_view stringToDoubleFailed = "Convert string to double failed";
constexpr std::string_view integerOverflow = "Integer overflow";
constexpr std::string_view invalidInteger = "Invalid integer";

constexpr std::string_view unexpectedEndOfFile = "Unexpected end of file";
constexpr std::string_view singleQuotes = "JSON strings cannot be quoted with single quotes";
constexpr std::string_view expectedCommaOrRightBrace = "Expected comma or right brace '}'";
constexpr std::string_view expectedCommaOrRightBracket = "Expected comma or right bracket ']'";
constexpr std::string_view unexpectedRightBracket = "Unexpected right bracket ']'";
constexpr std::string_view unexpectedRightBrace = "Unexpected right brace '}'";
constexpr std::string_view expectedKey = "Expected a member name";
constexpr std::string_view expectedColon = "Expected colon ':'";
constexpr std::string_view expectedValue = "Expected a value";
constexpr std::string_view invalidValue = "Invalid value";
constexpr std::string_view invalidNumber = "Invalid number";
constexpr std::string_view numberOutOfRange = "Number out of range";
constexpr std::string_view illegalUtf8 = "Illegal UTF-8 in string";
constexpr std::string_view illegalControlCharacter = "Illegal control character in string";
constexpr std::string_view illegalEscape = "Illegal escaped character in string";
constexpr std::string_view invalidUnicodeEscape = "Invalid \\u escape in string";
constexpr std::string_view illegalComment = "Illegal comment";
constexpr std::string_view textAfterValue = "Unexpected text after the JSON value";
constexpr std::string_view nestingTooDeep = "Maximum nesting depth exceeded";
constexpr std::string_view tooManyValues = "Maximum number of values exceeded";
constexpr std::string_view illegalNul = "Illegal NUL character";

[[noreturn]] void fail (std::string_view text)
{
    throw DecodeError (std::string (text));
}

[[noreturn]] void failNotA (std::string_view typeName)
{
    fail (std::string ("Not a ").append (typeName).append (": ").append (unableToConvert));
}

//==============================================================================
/** Where the parser stopped (the characters it had read, the end of the text counting as one)
    and its own description of the problem. */
struct ParseFailure
{
    std::size_t charactersRead = 0;
    std::string libraryText;
};

/** A string token whose characters the parser is spared: its content's offset and length in
    the text, and its place among the text's string tokens (member names included). */
struct LongString
{
    std::size_t tokenIndex = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

/** Builds the value from the parser's events, refusing containers nested beyond the limit
    (the parser itself has none, and a deep text would cost memory and time on the server thread). */
class ValueBuilder
{
public:
    ValueBuilder (int maxDepth, std::size_t maxValues) : maxDepth (maxDepth), maxValues (maxValues) {}

    bool null() { return place (Json (nullptr)); }
    bool boolean (bool value) { return place (Json (value)); }
    bool number_integer (Json::number_integer_t value) { return place (Json (value)); }
    bool number_unsigned (Json::number_unsigned_t value) { return place (Json (value)); }
    bool number_float (Json::number_float_t value, const Json::string_t&) { return place (Json (value)); }
    bool string (Json::string_t& value)
    {
        restoreLongString (value);
        return place (Json (std::move (value)));
    }
    bool binary (Json::binary_t&) { return false; } // a JSON text holds no binary values

    bool start_object (std::size_t) { return open (Json::object()); }
    bool start_array (std::size_t) { return open (Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key (Json::string_t& name)
    {
        if (! count())
            return false;

        restoreLongString (name);

        // A repeated key keeps its last value.
        pendingMember = &(*openContainers.back())[name];
        return true;
    }

    bool parse_error (std::size_t charactersRead, const std::string&, const Json::exception& error)
    {
        failure = ParseFailure { charactersRead, error.what() };
        return false;
    }

    /** The text's long strings reach the parser empty (see parseSparingLongStrings); each is
        put back when its token comes by, unless the caller needs none of them. */
    void restoreLongStrings (std::string_view originalText, const std::vector<LongString>& strings, bool leaveThemEmpty)
    {
        text = originalText;
        longStrings = &strings;
        leaveLongStringsEmpty = leaveThemEmpty;
    }

    /** False when the parser's string tokens were not the ones the scan found. */
    bool restoredEveryLongString (std::size_t stringTokensFound) const
    {
        return ! restoreOutOfStep && stringTokens == stringTokensFound
               && (longStrings == nullptr || nextLongString == longStrings->size());
    }

    bool hasExceededDepth() const { return exceededDepth; }
    bool hasTooManyValues() const { return valueCount > maxValues; }
    const ParseFailure& getFailure() const { return failure; }
    Json takeValue() { return std::move (root); }

private:
    void restoreLongString (Json::string_t& value)
    {
        if (longStrings != nullptr && nextLongString < longStrings->size() && (*longStrings)[nextLongString].tokenIndex == stringTokens)
        {
            const auto& elided = (*longStrings)[nextLongString++];

            if (! value.empty())
                restoreOutOfStep = true;
            else if (! leaveLongStringsEmpty)
                value.assign (text.substr (elided.offset, elided.length));
        }

        ++stringTokens;
    }

    Json* insert (Json&& value)
    {
        if (openContainers.empty())
        {
            root = std::move (value);
            return &root;
        }

        // Elements are only ever added to the innermost open container, so the pointers kept to
        // the outer ones stay valid while their arrays or objects grow.
        auto& parent = *openContainers.back();

        if (parent.is_array())
        {
            parent.push_back (std::move (value));
            return &parent.back();
        }

        *pendingMember = std::move (value);
        return pendingMember;
    }

    bool place (Json&& value)
    {
        if (! count())
            return false;

        insert (std::move (value));
        return true;
    }

    /** Each value costs a JSON node that is many times the size of its text ("0," is two bytes),
        so the count, not the text's length, is what keeps a message's memory near its size. */
    bool count()
    {
        return ++valueCount <= maxValues;
    }

    bool open (Json&& container)
    {
        if (! count())
            return false;

        if (static_cast<int> (openContainers.size()) >= maxDepth)
        {
            exceededDepth = true;
            return false;
        }

        openContainers.push_back (insert (std::move (container)));
        return true;
    }

    bool close()
    {
        openContainers.pop_back();
        return true;
    }

    const int maxDepth;
    const std::size_t maxValues;
    std::size_t valueCount = 0;
    Json root;
    std::vector<Json*> openContainers;
    Json* pendingMember = nullptr;
    bool exceededDepth = false;
    ParseFailure failure;

    std::string_view text;
    const std::vector<LongString>* longStrings = nullptr;
    std::size_t nextLongString = 0;
    std::size_t stringTokens = 0;
    bool restoreOutOfStep = false;
    bool leaveLongStringsEmpty = false;
};

//==============================================================================
std::string withPosition (std::string_view message, std::string_view text, std::size_t offset)
{
    offset = std::min (offset, text.size());
    const auto before = text.substr (0, offset);
    const auto line = 1 + static_cast<std::size_t> (std::count (before.begin(), before.end(), '\n'));
    const auto lineStart = before.rfind ('\n');
    const auto column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;

    return std::string (message) + " at line " + std::to_string (line) + " and column " + std::to_string (column);
}

/** Finds the bracket that opened one level too many. The parser stopped right there, so the
    text before it is well-formed and only strings and comments need skipping. */
std::size_t findOpeningBeyondDepth (std::string_view text, int maxDepth)
{
    int depth = 0;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];
        const auto next = i + 1 < text.size() ? text[i + 1] : '\0';

        if (c == '"')
        {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
        }
        else if (c == '/' && next == '/')
        {
            i = text.find ('\n', i);
        }
        else if (c == '/' && next == '*')
        {
            i = text.find ("*/", i + 2);
            if (i != std::string_view::npos)
                ++i;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return i;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }

        if (i == std::string_view::npos)
            break;
    }

    return text.size();
}

/** Our message for a parse failure. The parser's own texts are long and name its internals,
    so they are only read here to tell the kinds of failure apart. */
std::string_view describeParseFailure (const ParseFailure& failure, std::string_view text)
{
    if (failure.charactersRead > text.size())
        return unexpectedEndOfFile;

    // The parser stopped on the character it read last.
    const auto stoppedOn = failure.charactersRead > 0 ? text[failure.charactersRead - 1] : '\0';

    if (stoppedOn == '\'')
        return singleQuotes;

    const auto mentions = [&] (std::string_view part) { return failure.libraryText.find (part) != std::string::npos; };

    const std::pair<std::string_view, std::string_view> lexerFailures[] = {
        { "ill-formed UTF-8", illegalUtf8 },
        { "control character", illegalControlCharacter },
        { "after backslash", illegalEscape },
        { "must be followed by 4 hex digits", invalidUnicodeEscape },
        { "surrogate", invalidUnicodeEscape },
        { "invalid comment", illegalComment },
        { "invalid number", invalidNumber },
        { "number overflow", numberOutOfRange },
        { "invalid literal", invalidValue },
        { "invalid BOM", invalidValue },
    };

    for (const auto& [libraryPart, message] : lexerFailures)
        if (mentions (libraryPart))
            return message;

    if (mentions ("expected end of input"))
        return textAfterValue;

    if (mentions ("while parsing object key "))
        return expectedKey;

    if (mentions ("while parsing object separator "))
        return expectedColon;

    if (mentions ("while parsing object "))
        return expectedCommaOrRightBrace;

    if (mentions ("while parsing array "))
        return expectedCommaOrRightBracket;

    if (stoppedOn == ']')
        return unexpectedRightBracket;

    if (stoppedOn == '}')
        return unexpectedRightBrace;

    return expectedValue;
}

/** The end of the comment that starts at offset start, just past its closing characters; npos
    when it is not closed. A line comment also ends at the end of the text. */
std::size_t skipComment (std::string_view text, std::size_t start)
{
    if (text.compare (start, 2, "//") == 0)
    {
        const auto lineEnd = text.find ('\n', start);
        return lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }

    if (text.compare (start, 2, "/*") == 0)
    {
        const auto commentEnd = text.find ("*/", start + 2);
        return commentEnd == std::string_view::npos ? std::string_view::npos : commentEnd + 2;
    }

    return std::string_view::npos;
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** True for a text of only blanks and complete comments, which the parser reports as an early
    end of the text although nothing in it was cut off. */
bool holdsNoValue (std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        if (isBlank (text[i]))
            ++i;
        else if (text[i] == '/')
            i = skipComment (text, i);
        else
            return false;

        if (i == std::string_view::npos)
            return false;
    }

    return true;
}

/** Where a run of ordinary string characters that starts at offset `from` ends: at the first
    quote or backslash, and also at the first byte the test says stops it (text.size() when
    there is none). A signed state is tens of megabytes of one string, so the run is looked
    through sixteen bytes at a time where the processor allows. */
template <typename IsStop, typename StopMask>
std::size_t endOfStringRun (std::string_view text, std::size_t from, IsStop isStop, [[maybe_unused]] StopMask stopMask)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    auto i = from;

#if defined (__SSE2__)
    for (; i + 16 <= text.size(); i += 16)
    {
        const auto chunk = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + i));
        const auto stops = _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (chunk, _mm_set1_epi8 ('"')), _mm_cmpeq_epi8 (chunk, _mm_set1_epi8 ('\\'))),
                                         stopMask (chunk));

        if (const auto mask = _mm_movemask_epi8 (stops); mask != 0)
            return i + static_cast<std::size_t> (__builtin_ctz (static_cast<unsigned> (mask)));
    }
#endif

    while (i < text.size() && bytes[i] != '"' && bytes[i] != '\\' && ! isStop (bytes[i]))
        ++i;

    return i;
}

/** A run that a NUL also ends. */
std::size_t endOfRunBeforeNul (std::string_view text, std::size_t from)
{
    return endOfStringRun (text, from, [] (unsigned char byte) { return byte == 0; },
#if defined (__SSE2__)
                           [] (__m128i chunk) { return _mm_cmpeq_epi8 (chunk, _mm_setzero_si128()); }
#else
                           nullptr
#endif
    );
}

/** A run of plain printable ASCII: a control character, DEL or a non-ASCII byte also ends it. */
std::size_t endOfPlainRun (std::string_view text, std::size_t from)
{
    return endOfStringRun (text, from, [] (unsigned char byte) { return byte < 0x20 || byte > 0x7E; },
#if defined (__SSE2__)
                           // Compared as signed bytes, those from 0x80 up are below 0x20 too.
                           [] (__m128i chunk) { return _mm_or_si128 (_mm_cmplt_epi8 (chunk, _mm_set1_epi8 (0x20)), _mm_cmpeq_epi8 (chunk, _mm_set1_epi8 (0x7F))); }
#else
                           nullptr
#endif
    );
}

/** The offset of the first NUL byte outside a string, or npos. The parser takes such a byte
    for the end of the text and would silently ignore the rest of the message; a NUL inside
    a string it refuses itself, as a control character. */
std::size_t findNulOutsideStrings (std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (c == '\0')
            return i;

        if (c == '"')
        {
            // Runs of ordinary characters at memory speed: a signed state is one long string.
            for (++i; i < text.size() && text[i] != '"'; ++i)
            {
                i = endOfRunBeforeNul (text, i);

                if (i >= text.size() || text[i] == '"')
                    break;

                if (text[i] == '\\')
                    ++i;
                else
                    return std::string_view::npos;
            }
        }
        else if (c == '/')
        {
            const auto commentEnd = skipComment (text, i);
            const auto comment = text.substr (i, commentEnd == std::string_view::npos ? commentEnd : commentEnd - i);

            if (const auto nul = comment.find ('\0'); nul != std::string_view::npos)
                return i + nul;

            if (commentEnd == std::string_view::npos)
                return std::string_view::npos;

            i = commentEnd - 1;
        }
    }

    return std::string_view::npos;
}

/** The parser reads a string at a few tens of megabytes a second, and a signed plug-in state
    arrives as one string of tens of megabytes. Strings at least this long, of plain printable
    ASCII (no escapes), are found by a scan at memory speed and handed to the parser empty. */
constexpr std::size_t longStringLength = 1024;

/** Whether a parse gives long strings their characters, or leaves them empty for a caller
    that reads none of them (the operation's name is never that long). */
enum class LongStrings
{
    kept,
    leftEmpty
};

struct StringScan
{
    std::vector<LongString> longStrings;
    std::size_t stringTokens = 0;
};

// The string tokens of a text as the parser's lexer meets them: outside strings, a slash and a
// slash open a comment up to a line feed or carriage return, a slash and a star one up to a
// star and a slash. Nothing is returned for a text the parser would refuse on the way (a NUL,
// a lone slash, an open string or comment): that text takes the plain path and gets the
// parser's own error.
std::optional<StringScan> scanStrings (std::string_view text)
{
    StringScan scan;
    const auto size = text.size();

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto c = text[i];

        if (c == '"')
        {
            const auto start = ++i;
            bool plain = true;

            for (;;)
            {
                i = endOfPlainRun (text, i);

                if (i >= size)
                    return std::nullopt;

                if (text[i] == '"')
                    break;

                plain = false;
                i += text[i] == '\\' ? 2 : 1;
            }

            if (plain && i - start >= longStringLength)
                scan.longStrings.push_back ({ scan.stringTokens, start, i - start });

            ++scan.stringTokens;
        }
        else if (c == '/')
        {
            const auto next = i + 1 < size ? text[i + 1] : '\0';

            if (next == '/')
                i = text.find_first_of ("\n\r", i + 2);
            else if (next == '*')
                i = text.find ("*/", i + 2);
            else
                return std::nullopt;

            if (i == std::string_view::npos)
                return next == '/' ? std::optional<StringScan> (std::move (scan)) : std::nullopt;

            if (next == '*')
                ++i;
        }
        else if (c == '\0')
        {
            return std::nullopt;
        }
    }

    return scan;
}

/** The value of a text with long strings, parsed with those strings empty and then given their
    characters back. Nothing when the text does not parse that way, or when the parser's string
    tokens were not the scan's: the caller then parses the whole text, for its exact error. */
std::optional<Json> parseSparingLongStrings (std::string_view text, const StringScan& scan, const DecodeOptions& options,
                                             LongStrings longStrings)
{
    std::string shortened;
    std::size_t copied = 0;

    for (const auto& elided : scan.longStrings)
    {
        shortened.append (text.substr (copied, elided.offset - copied));
        copied = elided.offset + elided.length;
    }

    shortened.append (text.substr (copied));

    ValueBuilder builder (options.maxNestingDepth, options.maxValues);
    builder.restoreLongStrings (text, scan.longStrings, longStrings == LongStrings::leftEmpty);

    if (! Json::sax_parse (shortened.begin(), shortened.end(), &builder, Json::input_format_t::json, true, true)
        || ! builder.restoredEveryLongString (scan.stringTokens))
        return std::nullopt;

    return builder.takeValue();
}

Json parseJson (std::string_view text, const DecodeOptions& options, LongStrings longStrings = LongStrings::kept)
{
    if (const auto nul = findNulOutsideStrings (text); nul != std::string_view::npos)
        fail (withPosition (illegalNul, text, nul));

    if (text.size() >= longStringLength)
        if (const auto scan = scanStrings (text); scan.has_value() && ! scan->longStrings.empty())
            if (auto value = parseSparingLongStrings (text, *scan, options, longStrings))
                return std::move (*value);

    ValueBuilder builder (options.maxNestingDepth, options.maxValues);

    if (Json::sax_parse (text.begin(), text.end(), &builder, Json::input_format_t::json, true, true))
        return builder.takeValue();

    if (builder.hasTooManyValues())
        fail (tooManyValues);

    if (builder.hasExceededDepth())
        fail (withPosition (nestingTooDeep, text, findOpeningBeyondDepth (text, options.maxNestingDepth)));

    const auto& failure = builder.getFailure();
    const auto lastCharacterRead = failure.charactersRead > 0 ? failure.charactersRead - 1 : 0;
    const auto message = holdsNoValue (text) ? unableToConvert : describeParseFailure (failure, text);
    fail (withPosition (message, text, lastCharacterRead));
}

//==============================================================================
void requireMembers (const Json& value, std::string_view structureName, std::initializer_list<std::string_view> keys)
{
    if (! value.is_object())
        failNotA (structureName);

    for (const auto key : keys)
        if (value.find (key) == value.end())
            failNotA (structureName);
}

const Json& member (const Json& object, std::string_view key)
{
    return *object.find (key);
}

/** An integer member takes any number (a fraction is cut off), a boolean or a string holding an
    integer, and refuses a value outside its type's range rather than wrapping it. */
template <typename Integer>
Integer toInteger (const Json& value)
{
    constexpr auto lowest = std::numeric_limits<Integer>::min();
    constexpr auto highest = std::numeric_limits<Integer>::max();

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
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);

        if (error == std::errc::result_out_of_range)
            fail (integerOverflow);
        if (error != std::errc() || end != text.data() + text.size())
            fail (invalidInteger);
        return number;
    }

    fail (notAnInteger);
}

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

    if (value.is_number())
    {
        number = value.get<double>();
    }
    else if (value.is_string())
    {
        const auto& text = value.get_ref<const std::string&>();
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

    if (! std::isfinite (number) || std::abs (number) > static_cast<double> (std::numeric_limits<float>::max()))
        fail (notADouble);

    return static_cast<float> (number);
}

/** A string member takes a string, and any other value as its compact JSON text. */
std::string toString (const Json& value)
{
    return value.is_string() ? value.get<std::string>() : encodeJson (value);
}

std::optional<std::int32_t> toOptionalInteger (const Json& value)
{
    if (value.is_null())
        return std::nullopt;

    return toInteger<std::int32_t> (value);
}

} // namespace

//==============================================================================
const std::array<ClientOpName, 13>& getClientOpNames()
{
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
    const auto value = parseJson (text, options, LongStrings::leftEmpty);
    requireMembers (value, "ClientControlMessage", { "op" });

    const auto& op = member (value, "op");

    if (op.is_string())
        for (const auto& entry : getClientOpNames())
            if (op.get_ref<const std::string&>() == entry.name)
                return entry.op;

    failNotA ("ClientOp");
}

template <>
ClientStartWorkerMessage decodeClientPayload<ClientStartWorkerMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = parseJson (text, options);
    requireMembers (value, "ClientStartWorkerMessage", { "bufferSize", "sampleRate", "architecture" });

    ClientStartWorkerMessage message;
    message.bufferSize = toInteger<std::int32_t> (member (value, "bufferSize"));
    message.sampleRate = toInteger<std::int32_t> (member (value, "sampleRate"));
    message.architecture = toString (member (value, "architecture"));
    return message;
}

template <>
AlwaysOnTopMessage decodeClientPayload<AlwaysOnTopMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = parseJson (text, options);
    requireMembers (value, "AlwaysOnTopMessage", { "alwaysOnTop" });

    AlwaysOnTopMessage message;
    message.alwaysOnTop = toBool (member (value, "alwaysOnTop"));
    return message;
}

template <>
ClientResolvePluginMessage decodeClientPayload<ClientResolvePluginMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = parseJson (text, options);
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
    const auto value = parseJson (text, options);
    requireMembers (value, "ClientInstantiatePluginMessage", { "pluginIdentifier" });

    ClientInstantiatePluginMessage message;
    message.pluginIdentifier = toString (member (value, "pluginIdentifier"));
    return message;
}

template <>
ShmSetTransportData decodeClientPayload<ShmSetTransportData> (std::string_view text, const DecodeOptions& options)
{
    const auto value = parseJson (text, options);
    requireMembers (value, "ShmSetTransportData", { "bpm", "beatNumerator", "beatDenominator", "samplePosition",
                                                    "sampleLoopStart", "sampleLoopEnd", "playing", "recording", "looping" });

    ShmSetTransportData transport;
    transport.bpm = toFloat (member (value, "bpm"));
    transport.beatNumerator = toInteger<std::int32_t> (member (value, "beatNumerator"));
    transport.beatDenominator = toInteger<std::int32_t> (member (value, "beatDenominator"));
    transport.samplePosition = toInteger<std::int64_t> (member (value, "samplePosition"));
    transport.sampleLoopStart = toInteger<std::int64_t> (member (value, "sampleLoopStart"));
    transport.sampleLoopEnd = toInteger<std::int64_t> (member (value, "sampleLoopEnd"));
    transport.playing = toBool (member (value, "playing"));
    transport.recording = toBool (member (value, "recording"));
    transport.looping = toBool (member (value, "looping"));
    return transport;
}

template <>
EncodedStateMessage decodeClientPayload<EncodedStateMessage> (std::string_view text, const DecodeOptions& options)
{
    auto value = parseJson (text, options);
    requireMembers (value, "EncodedStateMessage", { "encodedState" });

    EncodedStateMessage message;
    auto& encodedState = value.find ("encodedState").value();

    // Tens of megabytes at times: moved out, not copied.
    if (encodedState.is_string())
        message.encodedState = std::move (encodedState.get_ref<std::string&>());
    else
        message.encodedState = toString (encodedState);

    if (const auto periodic = value.find ("periodic"); periodic != value.end())
        message.periodic = toBool (*periodic);

    return message;
}

template <>
ClientOpenEditorMessage decodeClientPayload<ClientOpenEditorMessage> (std::string_view text, const DecodeOptions& options)
{
    const auto value = parseJson (text, options);
    requireMembers (value, "ClientOpenEditorMessage", { "x", "y" });

    ClientOpenEditorMessage message;
    message.x = toOptionalInteger (member (value, "x"));
    message.y = toOptionalInteger (member (value, "y"));
    return message;
}

//==============================================================================
std::string encodeJson (const nlohmann::json& value)
{
    return value.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodeErrorMessage (const std::string& text)
{
    return encodeJson ({ { "error", text } });
}

std::string encodeSamplesLatencyMessage (int samples)
{
    return encodeJson ({ { "samplesLatency", samples } });
}
