#include "protocol/LimitedJsonReader.h"

#include <algorithm>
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

} // namespace

nlohmann::json readLimitedJson (std::string_view text, const DecodeOptions& options, LongStrings longStrings)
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
    const auto message = holdsNoValue (text) ? unableToConvertText : describeParseFailure (failure, text);
    fail (withPosition (message, text, lastCharacterRead));
}
