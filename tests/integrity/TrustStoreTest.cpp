/*
 * Checks the trust store functions: comparePublicKeys orders keys byte by byte as unsigned values,
 * addTrustEntry keeps the first value stored for a key, readTrustStoreXml turns a TrustStore
 * element into a key-to-value map or throws one of three fixed texts, and writeTrustStoreXml
 * writes the map back in key order so that reading it gives the same store. Keys are built from
 * base64 with keyFromBase64 and documents from strings with entry and parse; the tests then
 * compare whole maps, error texts or single-line XML.
 */
#include "integrity/TrustStore.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <optional>

using namespace StateIntegrity;

namespace
{

// Three keys, written in base64 as the store writes them.
const char* keyOnes = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";  // 32 × 0x01
// With key80 this pair sits on either side of 0x7F and 0x80, where comparing signed chars would
// put 0x80 first.
const char* key7F = "fwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";    // 0x7F, then zeros
const char* key80 = "gAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";    // 0x80, then zeros

// Decodes into a fixed-size key: a decoded length other than the key's size is a test failure, and
// at most key.size() bytes are copied, so a longer text cannot overrun the key and a shorter one
// leaves zeros.
PublicKey keyFromBase64 (const char* text)
{
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, text);
    PublicKey key {};
    EXPECT_EQ (decoded.getDataSize(), key.size());
    std::memcpy (key.data(), decoded.getData(), std::min (key.size(), decoded.getDataSize()));
    return key;
}

std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    auto xml = juce::parseXML (juce::String (text));
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

std::string entry (const char* value, const char* trust)
{
    return std::string ("<PublicKey value=\"") + value + "\" trust=\"" + trust + "\"/>";
}

// No XML header and no line breaks, so a whole document can be compared with one string.
std::string singleLine (const juce::XmlElement& xml)
{
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
}

} // namespace

TEST (TrustStore, ComparesKeysAsUnsignedBytes)
{
    const auto ones = keyFromBase64 (keyOnes), low = keyFromBase64 (key7F), high = keyFromBase64 (key80);
    // 0x7F comes before 0x80 only when bytes are compared as unsigned.
    EXPECT_EQ (comparePublicKeys (low, high), -1);
    EXPECT_EQ (comparePublicKeys (high, low), 1);
    EXPECT_EQ (comparePublicKeys (high, high), 0);
    // The first bytes already differ, 0x01 against 0x7F.
    EXPECT_EQ (comparePublicKeys (ones, low), -1);
}

TEST (TrustStore, AnExistingDecisionKeepsItsValue)
{
    TrustStore store;
    const auto key = keyFromBase64 (keyOnes);
    // The second add, with the same key and value 1, is ignored, so the stored value stays 0.
    addTrustEntry (store, { key, 0 });
    addTrustEntry (store, { key, 1 });
    ASSERT_EQ (store.size(), 1u);
    EXPECT_EQ (store.at (key), 0);
}

// Each document either gives a store (key → value) or fails with one of the three texts.
TEST (TrustStore, ReadingTheXmlForm)
{
    using Entries = std::vector<std::pair<const char*, int>>;

    // With expected set, the document must load into exactly those entries in key order; otherwise
    // error holds the exact what() text the load must throw.
    struct Case
    {
        const char* name;
        std::string xml;
        std::optional<Entries> expected;
        const char* error = nullptr;
    };

    // The errors fall into three groups: a root not named exactly TrustStore, a child that is not
    // exactly a PublicKey element (stray text included), and a value that does not decode to 32
    // bytes, which also covers a missing value, missing padding and characters outside base64.
    const Case cases[] = {
        { "empty root", "<TrustStore/>", Entries {} },
        { "blank text between entries", "<TrustStore>\n  " + entry (keyOnes, "1") + "\n</TrustStore>", Entries { { keyOnes, 1 } } },
        { "entries in any order", "<TrustStore>" + entry (key80, "0") + entry (key7F, "1") + "</TrustStore>",
          Entries { { key7F, 1 }, { key80, 0 } } },
        { "first of two entries wins", "<TrustStore>" + entry (keyOnes, "0") + entry (keyOnes, "1") + "</TrustStore>",
          Entries { { keyOnes, 0 } } },
        { "missing trust reads as 0", std::string ("<TrustStore><PublicKey value=\"") + keyOnes + "\"/></TrustStore>",
          Entries { { keyOnes, 0 } } },
        { "extra attributes are ignored", std::string ("<TrustStore><PublicKey trust=\"1\" note=\"x\" value=\"") + keyOnes + "\"/></TrustStore>",
          Entries { { keyOnes, 1 } } },
        { "root tag differs in case", "<truststore/>", std::nullopt, malformedTrustStoreText },
        { "root tag differs in case, with entries", "<TRUSTSTORE>" + entry (keyOnes, "1") + "</TRUSTSTORE>", std::nullopt, malformedTrustStoreText },
        { "another root", "<TrustResolution>" + entry (keyOnes, "1") + "</TrustResolution>", std::nullopt, malformedTrustStoreText },
        { "child tag differs in case", std::string ("<TrustStore><publickey value=\"") + keyOnes + "\" trust=\"1\"/></TrustStore>",
          std::nullopt, malformedTrustEntryText },
        { "another child", "<TrustStore><Key/></TrustStore>", std::nullopt, malformedTrustEntryText },
        { "text inside the root", "<TrustStore>" + entry (keyOnes, "1") + "stray</TrustStore>", std::nullopt, malformedTrustEntryText },
        { "value without its '='", "<TrustStore>" + entry ("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE", "1") + "</TrustStore>",
          std::nullopt, wrongTrustKeyLengthText },
        { "missing value", "<TrustStore><PublicKey trust=\"1\"/></TrustStore>", std::nullopt, wrongTrustKeyLengthText },
        { "31 bytes", "<TrustStore>" + entry ("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "1") + "</TrustStore>",
          std::nullopt, wrongTrustKeyLengthText },
        { "33 bytes", "<TrustStore>" + entry ("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", "1") + "</TrustStore>",
          std::nullopt, wrongTrustKeyLengthText },
        { "not base64", "<TrustStore>" + entry ("!!!!BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=", "1") + "</TrustStore>",
          std::nullopt, wrongTrustKeyLengthText },
        { "bad entry after good ones", "<TrustStore>" + entry (keyOnes, "1") + entry (key7F, "1") + "<Key/></TrustStore>",
          std::nullopt, malformedTrustEntryText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto xml = parse (c.xml);
        ASSERT_NE (xml, nullptr);

        // The store is walked in its own order, ascending keys, so the expected lists are written
        // sorted: key7F before key80 even where the document lists them the other way.
        if (c.expected.has_value())
        {
            const auto store = readTrustStoreXml (*xml);
            ASSERT_EQ (store.size(), c.expected->size());
            auto position = store.begin();

            for (const auto& [key, value] : *c.expected)
            {
                EXPECT_EQ (position->first, keyFromBase64 (key));
                EXPECT_EQ (position->second, value);
                ++position;
            }
        }
        else
        {
            try
            {
                // Reached only if no exception came out.
                readTrustStoreXml (*xml);
                ADD_FAILURE() << "no error";
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ (error.what(), c.error);
            }
        }
    }
}

// "trust" is read as a boolean: only a first non-blank character 1, t, T, y or Y means trusted.
TEST (TrustStore, TrustTexts)
{
    // "10" counts as trusted only because its first character is 1, while "2", "256" and "-1" are
    // untrusted although they are not zero: no other digit is accepted.
    const std::pair<const char*, int> cases[] = {
        { "1", 1 }, { "true", 1 }, { "True", 1 }, { "yes", 1 }, { "Y", 1 }, { "  1", 1 }, { "\t\nyes", 1 }, { "10", 1 },
        { "0", 0 }, { "false", 0 }, { "2", 0 }, { "256", 0 }, { "", 0 }, { "  ", 0 }, { "no", 0 }, { "-1", 0 },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        // Built as an element rather than parsed from text, so each trust string is set exactly as
        // written, leading blanks included.
        juce::XmlElement root ("TrustStore");
        auto* child = root.createNewChildElement ("PublicKey");
        child->setAttribute ("value", keyOnes);
        child->setAttribute ("trust", text);
        EXPECT_EQ (readTrustStoreXml (root).at (keyFromBase64 (keyOnes)), expected);
    }
}

TEST (TrustStore, WritingAndReadingBackGivesTheSameStore)
{
    TrustStore empty;
    const auto emptyXml = writeTrustStoreXml (empty);
    // An empty store is written as a self-closing root and reads back as empty.
    EXPECT_EQ (singleLine (*emptyXml), "<TrustStore/>");
    EXPECT_TRUE (readTrustStoreXml (*emptyXml).empty());

    TrustStore store;
    // Added out of key order; the written form lists them by ascending key, the ones key, then
    // 0x7F, then 0x80.
    addTrustEntry (store, { keyFromBase64 (key80), 0 });
    addTrustEntry (store, { keyFromBase64 (keyOnes), 1 });
    addTrustEntry (store, { keyFromBase64 (key7F), 1 });

    const auto xml = writeTrustStoreXml (store);
    EXPECT_EQ (singleLine (*xml), "<TrustStore>" + entry (keyOnes, "1") + entry (key7F, "1") + entry (key80, "0") + "</TrustStore>");
    // Reading the written form back gives a map equal to the one written.
    EXPECT_EQ (readTrustStoreXml (*xml), store);
}
