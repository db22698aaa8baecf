#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

/** A check of XML bytes before the framework's XML reader sees them, for texts that come from
    outside the process: the settings file, the setting values stored in it as XML text, and
    the pipe messages of worker and scanner children.

    The framework's reader trusts its input. Text that is not valid UTF-8, or that ends inside
    a character reference ("&#X"), makes it read past the end of its buffer; a processing
    instruction inside an element followed by text makes it loop for ever; deep nesting
    overflows its stack, which recurses once per level; and text before a child element
    crashes its single-line writer, which the settings file uses on every value it reads.

    The check accepts a strict form of XML that covers everything the framework's writer
    produces (the settings file, setting values and pipe messages of this program), and refuses
    the rest, which the reader could not take safely or would read differently from what the
    text says:
    - valid UTF-8 without NUL bytes;
    - before and after the one root element only white space, comments and processing
      instructions; no document type declaration;
    - names of ASCII letters, digits, '_', ':', '.' and '-'; attributes separated by white
      space, their values quoted;
    - only the references "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric character
      references ("&#233;", "&#xE9;") of a code point from 1 to 0x10FFFF, as the reader counts
      their digits;
    - end tags that name their element; comments, CDATA sections and text inside elements,
      but no processing instruction there, and never text (other than blanks) beside a child
      element;
    - at most maxElementDepth levels of elements.
*/
namespace XmlSafety
{

/** Deeper than anything this program writes (the settings file nests six levels), and far
    from what the reader's recursion can take. */
inline constexpr int maxElementDepth = 64;

/** How much of a file the framework reads to learn the root element's name before it reads
    the whole file: the root's start tag has to end within it. */
inline constexpr std::size_t fileRootTagWindowBytes = 8192;

enum class Source
{
    text,   // a string handed to the reader as it is
    file    // a file the reader opens itself: a UTF-8 byte order mark may come first, and the
            // root's start tag must end within fileRootTagWindowBytes
};

/** True when the bytes are XML the framework's reader takes safely, as described above. */
bool isSafe (std::string_view bytes, Source source = Source::text);

/** The element the bytes hold, or nullptr when they are not safe or not XML. */
std::unique_ptr<juce::XmlElement> parse (std::string_view bytes);

/** As above, for the UTF-8 text of a string (a setting's value). */
std::unique_ptr<juce::XmlElement> parseString (const juce::String& text);

} // namespace XmlSafety
