/*
 * Checks the byte layouts of a scan request and a scan reply, and how each one reads back.
 */
#include "scanning/ScanMessages.h"

#include <gtest/gtest.h>

namespace
{
TEST (ScanMessages, ARequestIsTwoZeroTerminatedStringsAndReadsBack)
{
    const auto message = writeScanRequest ({ "VST3", juce::String::fromUTF8 ("/plug-ins/Gr\xc3\xbcn.vst3") });

    // 4 bytes for "VST3", its terminator, 20 bytes for the path ("/plug-ins/" 10, "Grün" 5 because
    // ü takes two UTF-8 bytes, ".vst3" 5) and a final terminator: 26.
    EXPECT_EQ (message.getSize(), 4u + 1u + 20u + 1u);
    EXPECT_EQ (static_cast<const char*> (message.getData())[4], '\0');
    EXPECT_EQ (static_cast<const char*> (message.getData())[message.getSize() - 1], '\0');

    const auto request = readScanRequest (message);
    EXPECT_EQ (request.formatName, "VST3");
    EXPECT_EQ (request.fileOrIdentifier, juce::String::fromUTF8 ("/plug-ins/Gr\xc3\xbcn.vst3"));
}

TEST (ScanMessages, AReplyKeepsOnlyDescriptionsOfTheFileAsked)
{
    juce::OwnedArray<juce::PluginDescription> sent;

    for (auto file : { "/a.so", "/b.so", "/a.so" })
    {
        auto* type = sent.add (new juce::PluginDescription());
        // sent.size() is read after the add, so the names end in 1, 2 and 3.
        type->name = juce::String (file) + juce::String (sent.size());
        type->fileOrIdentifier = file;
        type->pluginFormatName = "VST";
    }

    const auto message = writeScanReply (sent);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (message.getData()), (int) message.getSize());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<LIST>"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // An element that is not a plug-in description is added, to show that reading the reply passes
    // over it.
    xml->addChildElement (new juce::XmlElement ("NOTAPLUGIN"));

    juce::OwnedArray<juce::PluginDescription> received;
    EXPECT_EQ (readScanReply (*xml, "/a.so", received), 1);
    ASSERT_EQ (received.size(), 2);
    // Only the two "/a.so" descriptions are kept, in the order they were sent.
    EXPECT_EQ (received[0]->name, "/a.so1");
    EXPECT_EQ (received[1]->name, "/a.so3");
}
} // namespace
