/*
 * Checks XmlSafety, which decides whether text may be handed to the framework's XML reader, and
 * its parse functions that read only what passes. Random trees written by the framework's own
 * writer, in both layouts, must pass and read back equal, and a settings file with plug-in lists
 * saved as the program saves it must pass as a file. Hand-written forms the reader handles must
 * pass and parse, while forms that make it overrun, loop, recurse too deep, feed the writer a
 * crash or change meaning are refused by isSafe from either source and by parse. A file source
 * differs from text in allowing a byte order mark and bounding the root tag.
 */
#include "protocol/XmlSafety.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <random>
#include <string>

namespace
{

using XmlSafety::Source;

// Builds levels nested empty elements, so 2 gives "<e><e></e></e>" and 0 an empty string; the
// tests use it exactly at maxElementDepth and one past it.
std::string nested (int levels)
{
    std::string text;

    for (int i = 0; i < levels; ++i)
        text += "<e>";

    for (int i = 0; i < levels; ++i)
        text += "</e>";

    return text;
}

/** A string of code points from every class the writer treats differently: plain ASCII, the
    characters it escapes, control characters, other languages, code points beyond the basic
    plane, and a lone surrogate, which a string made from broken UTF-16 may hold. */
juce::String randomText (std::mt19937& random)
{
    static const juce::juce_wchar samples[] = { 'a', 'Z', '0', ' ', '&', '<', '>', '"', '\'', ';', '#', '\t', '\n', 0x01, 0x1f,
                                          0x7f, 0xe9, 0x3000, 0xfeff, 0xfffe, 0x1f3b9, 0x10ffff, 0xd800 };
    juce::String text;
    // Each of the 1 to 12 picks is uniform over samples, so three pieces joined for an attribute
    // reach at most 39 code points, counting the three trailing "x".
    const auto length = std::uniform_int_distribution<int> (1, 12) (random);

    for (int i = 0; i < length; ++i)
        text += juce::String::charToString (samples[std::uniform_int_distribution<size_t> (0, std::size (samples) - 1) (random)]);

    // The reader leaves out text of blanks alone; this text is always kept.
    return text + "x";
}

// Builds a random tree at most depth levels deep; an element gets zero to four attributes, then
// one to three children, or one text child, or nothing, and depth 1 always yields a leaf.
std::unique_ptr<juce::XmlElement> randomElement (std::mt19937& random, int depth)
{
    // Names from the program's own files plus one using hyphen, dot, underscore and colon and one
    // with a digit, so the name check sees more than letters.
    static const char* names[] = { "PROPERTIES", "VALUE", "PluginLists", "KNOWNPLUGINS", "PLUGIN", "a-b.c_d:e", "X1" };
    auto element = std::make_unique<juce::XmlElement> (names[std::uniform_int_distribution<size_t> (0, std::size (names) - 1) (random)]);

    // Values long enough that the writer wraps its lines.
    for (int i = std::uniform_int_distribution<int> (0, 4) (random); i > 0; --i)
        element->setAttribute ("attribute" + juce::String (i), randomText (random) + randomText (random) + randomText (random));

    // Children come three times in four while depth remains; otherwise, and always at depth 1, the
    // leaf gets text with even odds, so empty leaves occur too.
    if (depth > 1 && std::uniform_int_distribution<int> (0, 3) (random) != 0)
    {
        // The child is released because the parent takes ownership of it.
        for (int i = std::uniform_int_distribution<int> (1, 3) (random); i > 0; --i)
            element->addChildElement (randomElement (random, depth - 1).release());
    }
    else if (std::uniform_int_distribution<int> (0, 1) (random) == 0)
    {
        element->addTextElement (randomText (random));
    }

    return element;
}

TEST (XmlSafety, EverythingTheFrameworksWriterProducesIsAcceptedAndReadBackAsWritten)
{
    // A fixed seed makes the 300 rounds the same on every run, so a failing tree can be replayed.
    std::mt19937 random (20261215);

    for (int round = 0; round < 300; ++round)
    {
        const auto element = randomElement (random, 6);

        // The default format writes a header and wraps long attribute lines; the single-line
        // format without header does neither, so both layouts of the writer are covered.
        for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine().withoutHeader() })
        {
            const auto text = element->toString (format);
            SCOPED_TRACE (text);
            ASSERT_TRUE (XmlSafety::isSafe (text.toRawUTF8()));

            const auto parsed = XmlSafety::parseString (text);
            ASSERT_NE (parsed, nullptr);
            // With false the attributes are compared in order, so reading must keep them as
            // written.
            EXPECT_TRUE (parsed->isEquivalentTo (element.get(), false));
        }
    }
}

// Saves a real settings file in XML through the framework, holding a plug-in list, a blacklist
// entry and a search path element, and checks the file's raw bytes as a file source.
TEST (XmlSafety, TheSettingsFileAndPluginListsAsTheProgramWritesThemAreAccepted)
{
    juce::MessageManager::getInstance();
    const juce::TemporaryFile temporary (".settings");

    juce::KnownPluginList list;
    juce::PluginDescription type;
    // A quote, angle brackets, an ampersand, an accented letter and a character beyond the basic
    // plane make the writer emit escapes and multi-byte UTF-8.
    type.name = juce::String::fromUTF8 ("Réverb \"Hall\" <2> & 🎹");
    type.pluginFormatName = "VST3";
    type.fileOrIdentifier = "/usr/lib/vst3/Reverb & Co.vst3";
    type.manufacturerName = "Äcme";
    list.addType (type);
    list.addToBlacklist ("/usr/lib/vst/Crash.so");

    {
        // The inner scope ends before the file is read, and save is checked so that an empty file
        // cannot pass unnoticed.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (temporary.getFile(), options);
        settings.setValue ("pluginLists", list.createXml().get());
        settings.setValue ("searchPaths", juce::parseXML ("<SearchPathSettings useVstDefault=\"1\"/>").get());
        ASSERT_TRUE (settings.save());
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (temporary.getFile().loadFileAsData (bytes));
    // Read as plain bytes rather than through the framework's loader, so isSafe judges exactly
    // what was written, header included.
    EXPECT_TRUE (XmlSafety::isSafe (bytes.toString().toRawUTF8(), Source::file)) << bytes.toString();
}

TEST (XmlSafety, FormsTheReaderTakesSafelyAreAccepted)
{
    // Each entry exercises one form: an empty root, a header with CRLF, comments and processing
    // instructions around the root, single quotes and blanks around '=', markup characters inside
    // a value, all five named entities and numeric references up to twelve decimal or eight
    // hexadecimal digits, CDATA holding markup, comments among children and in text, a blank
    // before '>' in an end tag, multi-byte UTF-8, and nesting exactly at the limit.
    const std::string accepted[] = {
        "<a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<a/>\r\n",
        " <!-- before --> <?pi x?> <a b='single' c = \"spaced\" d=\"a<b>c\"/> <!-- after --> <?pi?> ",
        "<a>&amp;&lt;&gt;&quot;&apos;&#233;&#xE9;&#Xe9;&#x10FFFF;&#1;&#55296;&#000000000065;&#x00000041;</a>",
        "<a><![CDATA[<b>&not markup]]></a>",
        "<a>\n  <b/>\n  <!-- a comment among children -->\n  <c></c >\n</a>",
        "<a>text <!-- inside --> more</a>",
        "<a>\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9</a>",
        nested (XmlSafety::maxElementDepth),
    };

    for (const auto& text : accepted)
    {
        // Only the first 200 characters are traced, so the deeply nested case does not flood the
        // output.
        SCOPED_TRACE (text.substr (0, 200));
        EXPECT_TRUE (XmlSafety::isSafe (text));
        EXPECT_NE (XmlSafety::parse (std::string_view (text)), nullptr);
    }
}

TEST (XmlSafety, FormsTheReaderWouldMishandleAreRefused)
{
    // Seventy characters make the start tag long enough for the writer's wrapping to come into
    // play in the text-before-child case.
    const std::string longAttribute (70, 'v');

    struct Case
    {
        const char* name;
        std::string text;
    };

    // The digit cases bound the references from the accepted side: twelve decimal or eight
    // hexadecimal digits pass, thirteen or nine are refused.
    const Case cases[] = {
        // The reader would read past its buffer.
        { "a byte that is no UTF-8 after an element", "<a>\xff" },
        { "a UTF-8 sequence cut short", "<a>\xe2\x82</a>" },
        { "a lead byte of a sequence too long", "<a>\xf8\x88\x80\x80\x80</a>" },
        { "an overlong form", "<a>\xc0\xbc</a>" },
        { "an encoded surrogate", "<a>\xed\xa0\x80</a>" },
        { "a NUL byte", std::string ("<a>\0</a>", 8) },
        { "text ending inside a hexadecimal reference", "<a>&#X" },
        { "text ending inside a decimal reference", "<a>&#12" },
        { "an attribute ending inside a reference", "<a b=\"&#x41" },
        { "a reference without digits", "<a>&#x;</a>" },
        { "a reference with a stray character", "<a>&#x4g;</a>" },
        { "a reference to code point 0", "<a>&#0;</a>" },
        { "a reference beyond Unicode", "<a>&#x110000;</a>" },
        { "more hexadecimal digits than the reader takes", "<a>&#x000000041;</a>" },
        { "more decimal digits than the reader takes", "<a>&#0000000000065;</a>" },

        // The reader would loop for ever.
        { "a processing instruction inside an element, then text",
          "<PROPERTIES>e=<?rsoding=\"UT\"0/>\n>\n-/8\"?>\n>" },
        { "a processing instruction inside an element", "<a><?pi?><b/></a>" },

        // The single-line writer would crash on what the reader built.
        { "text before a child element with long attributes",
          "<a>text<b first=\"" + longAttribute + "\" second=\"x\"/></a>" },
        { "a CDATA section before a child element", "<a><![CDATA[]]><b/></a>" },
        { "text after a child element", "<a><b/>text</a>" },

        // The reader would recurse deeper than the program ever writes.
        { "one level deeper than the limit", nested (XmlSafety::maxElementDepth + 1) },
        { "50,000 levels", nested (50000) },

        // The reader would take a different meaning from the text.
        { "a document type with entities", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>" },
        { "an unknown entity", "<a>&nbsp;</a>" },
        { "a bare ampersand", "<a>this & that</a>" },
        { "an end tag naming another element", "<a><b></a></b>" },
        { "two root elements", "<a/><b/>" },
        { "text after the root", "<a/>text" },
        { "a blank after the opening bracket", "< a/>" },
        { "a name that is not ASCII", "<\xc3\xa9/>" },
        { "an attribute without quotes", "<a b=c/>" },
        { "attributes without a blank between them", "<a b=\"1\"c=\"2\"/>" },
        { "an attribute without a value", "<a b/>" },
        { "a declaration other than a comment or CDATA", "<a><!ELEMENT b></a>" },

        // Cut short.
        { "empty", "" },
        { "blanks only", " \n" },
        { "no element", "text" },
        { "an element left open", "<a><b/>" },
        { "a start tag left open", "<a b=\"1\"" },
        { "a value left open", "<a b=\"1/>" },
        { "a comment left open", "<a><!-- x</a>" },
        { "a CDATA section left open", "<a><![CDATA[x</a>" },
        { "a processing instruction left open", "<?xml version=\"1.0\"<a/>" },
    };

    // Every case must be refused from both sources, and parse must return null rather than a
    // partial tree.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (XmlSafety::isSafe (c.text));
        EXPECT_FALSE (XmlSafety::isSafe (c.text, Source::file));
        EXPECT_EQ (XmlSafety::parse (std::string_view (c.text)), nullptr);
    }
}

// A file source allows a leading UTF-8 byte order mark that text refuses, and bounds the root
// start tag to fileRootTagWindowBytes.
TEST (XmlSafety, AFileMayStartWithAByteOrderMarkAndMustNameItsRootEarly)
{
    // The reader skips the mark only where it reads a file.
    EXPECT_TRUE (XmlSafety::isSafe ("\xef\xbb\xbf<a/>", Source::file));
    EXPECT_FALSE (XmlSafety::isSafe ("\xef\xbb\xbf<a/>", Source::text));

    // The framework reads the first 8192 bytes of a file to learn its root's name, and its
    // reader would step past the end of them when a character is cut in two there.
    const auto rootTagOfLength = [] (std::size_t length)
    {
        // Builds a lone root tag of exactly length bytes by padding one attribute value; length
        // must be at least 9, the size of the fixed parts.
        const std::string start = "<a b=\"";
        const std::string end = "\"/>";
        return start + std::string (length - start.size() - end.size(), 'v') + end;
    };

    // A tag filling the window exactly passes; one byte more is refused from a file but still
    // accepted as text, where no window applies.
    EXPECT_TRUE (XmlSafety::isSafe (rootTagOfLength (XmlSafety::fileRootTagWindowBytes), Source::file));
    EXPECT_FALSE (XmlSafety::isSafe (rootTagOfLength (XmlSafety::fileRootTagWindowBytes + 1), Source::file));
    EXPECT_TRUE (XmlSafety::isSafe (rootTagOfLength (XmlSafety::fileRootTagWindowBytes + 1), Source::text));
}

} // namespace
