#include "protocol/XmlSafety.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace XmlSafety
{

namespace
{

/** Well-formed UTF-8 (no overlong forms, surrogates or code points past 0x10FFFF) without NUL
    bytes. The framework's character pointer steps over as many bytes as a lead byte announces
    without looking for the end of the text, so a cut-short sequence would take it past it. */
bool isValidUtf8WithoutNul (std::string_view bytes)
{
    const auto size = bytes.size();

    for (std::size_t at = 0; at < size;)
    {
        const auto lead = static_cast<std::uint8_t> (bytes[at]);

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++at;
            continue;
        }

        std::size_t following = 0;
        std::uint32_t codePoint = 0, smallest = 0;

        if ((lead & 0xe0) == 0xc0)      { following = 1; codePoint = lead & 0x1fu; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { following = 2; codePoint = lead & 0x0fu; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { following = 3; codePoint = lead & 0x07u; smallest = 0x10000; }
        else                            return false;

        if (size - at <= following)
            return false;

        for (std::size_t i = 1; i <= following; ++i)
        {
            const auto next = static_cast<std::uint8_t> (bytes[at + i]);

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        at += following + 1;
    }

    return true;
}

/** The ASCII characters the reader takes as part of a name. Beyond ASCII it asks the locale,
    so a name must end in one of the characters that end it everywhere. */
bool isNameCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == ':' || c == '.' || c == '-';
}

/** White space by every definition the reader may use. */
bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int digitValue (char c, bool hexadecimal)
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (hexadecimal && c >= 'a' && c <= 'f')
        return c - 'a' + 10;

    if (hexadecimal && c >= 'A' && c <= 'F')
        return c - 'A' + 10;

    return -1;
}

class Checker
{
public:
    Checker (std::string_view textToCheck, Source sourceOfText) : text (textToCheck), source (sourceOfText) {}

    bool isSafe()
    {
        if (! isValidUtf8WithoutNul (text))
            return false;

        if (source == Source::file && startsWith ("\xef\xbb\xbf"))
            at = 3;

        if (! skipBlanksCommentsAndInstructions() || peek() != '<' || ! isNameCharacter (peek (1)))
            return false;

        ++at;
        Element root;
        bool isEmpty = false;

        if (! readStartTag (root, isEmpty))
            return false;

        if (source == Source::file && at > fileRootTagWindowBytes)
            return false;

        if (! isEmpty)
            open.push_back (root);

        while (! open.empty())
            if (! readContent())
                return false;

        return skipBlanksCommentsAndInstructions() && at == text.size();
    }

private:
    struct Element
    {
        std::string_view name;
        bool hasChildElement = false;
        bool hasText = false;
    };

    char peek (std::size_t ahead = 0) const
    {
        return at + ahead < text.size() ? text[at + ahead] : '\0';
    }

    bool startsWith (std::string_view prefix) const
    {
        return text.substr (at).starts_with (prefix);
    }

    std::size_t skipBlanks()
    {
        const auto start = at;

        while (at < text.size() && isBlank (text[at]))
            ++at;

        return at - start;
    }

    /** From an opener such as "<!--" to just past its closer; false when it is never closed. */
    bool skipSection (std::string_view opener, std::string_view closer)
    {
        const auto end = text.find (closer, at + opener.size());

        if (end == std::string_view::npos)
            return false;

        at = end + closer.size();
        return true;
    }

    /** What the reader skips between elements outside the root. */
    bool skipBlanksCommentsAndInstructions()
    {
        for (;;)
        {
            skipBlanks();

            if (startsWith ("<!--"))
            {
                if (! skipSection ("<!--", "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipSection ("<?", "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    std::string_view readName()
    {
        const auto start = at;

        while (at < text.size() && isNameCharacter (text[at]))
            ++at;

        return text.substr (start, at - start);
    }

    /** One of the five predefined entities or a character reference the reader decodes to a
        code point of 1 to 0x10FFFF. The reader takes up to 8 hexadecimal or 12 decimal digits;
        it would step past a missing ";" at the end of the text. */
    bool readReference()
    {
        for (const std::string_view entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (entity))
            {
                at += entity.size();
                return true;
            }
        }

        if (peek (1) != '#')
            return false;

        auto position = at + 2;
        const auto hexadecimal = peek (2) == 'x' || peek (2) == 'X';

        if (hexadecimal)
            ++position;

        const auto maxDigits = hexadecimal ? 8 : 12;
        std::uint64_t codePoint = 0;
        int digits = 0;

        for (; position < text.size() && text[position] != ';'; ++position)
        {
            const auto digit = digitValue (text[position], hexadecimal);

            if (digit < 0 || ++digits > maxDigits)
                return false;

            codePoint = codePoint * (hexadecimal ? 16u : 10u) + static_cast<std::uint64_t> (digit);
        }

        if (position == text.size() || digits == 0 || codePoint < 1 || codePoint > 0x10ffff)
            return false;

        at = position + 1;
        return true;
    }

    /** From just past "<" to just past ">" or "/>". */
    bool readStartTag (Element& element, bool& isEmpty)
    {
        element.name = readName();

        if (element.name.empty())
            return false;

        for (;;)
        {
            const auto blanks = skipBlanks();

            if (startsWith ("/>"))
            {
                at += 2;
                isEmpty = true;
                return true;
            }

            if (peek() == '>')
            {
                ++at;
                isEmpty = false;
                return true;
            }

            if (blanks == 0 || readName().empty())
                return false;

            skipBlanks();

            if (peek() != '=')
                return false;

            ++at;
            skipBlanks();
            const auto quote = peek();

            if (quote != '"' && quote != '\'')
                return false;

            for (++at;;)
            {
                if (at >= text.size())
                    return false;

                if (text[at] == quote)
                {
                    ++at;
                    break;
                }

                if (text[at] == '&')
                {
                    if (! readReference())
                        return false;
                }
                else
                {
                    ++at;
                }
            }
        }
    }

    /** The writer crashes on an element whose text comes before a child element; the program
        never writes text and elements side by side. */
    bool noteText()
    {
        open.back().hasText = true;
        return ! open.back().hasChildElement;
    }

    /** One step inside the innermost open element. */
    bool readContent()
    {
        if (at >= text.size())
            return false;

        const auto c = text[at];

        if (c == '&')
            return readReference() && noteText();

        if (c != '<')
        {
            ++at;
            return isBlank (c) || noteText();
        }

        if (startsWith ("</"))
        {
            at += 2;

            if (readName() != open.back().name)
                return false;

            skipBlanks();

            if (peek() != '>')
                return false;

            ++at;
            open.pop_back();
            return true;
        }

        if (startsWith ("<!--"))
            return skipSection ("<!--", "-->");

        if (startsWith ("<![CDATA["))
            return skipSection ("<![CDATA[", "]]>") && noteText();

        // A processing instruction here makes the reader loop for ever when text follows it.
        if (! isNameCharacter (peek (1)))
            return false;

        open.back().hasChildElement = true;

        if (open.back().hasText || open.size() >= static_cast<std::size_t> (maxElementDepth))
            return false;

        ++at;
        Element child;
        bool isEmpty = false;

        if (! readStartTag (child, isEmpty))
            return false;

        if (! isEmpty)
            open.push_back (child);

        return true;
    }

    const std::string_view text;
    const Source source;
    std::size_t at = 0;
    std::vector<Element> open;
};

} // namespace

bool isSafe (std::string_view bytes, Source source)
{
    return Checker (bytes, source).isSafe();
}

std::unique_ptr<juce::XmlElement> parse (std::string_view bytes)
{
    if (bytes.size() > static_cast<std::size_t> (INT_MAX) || ! isSafe (bytes))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())));
}

std::unique_ptr<juce::XmlElement> parseString (const juce::String& text)
{
    return parse (std::string_view (text.toRawUTF8()));
}

} // namespace XmlSafety
