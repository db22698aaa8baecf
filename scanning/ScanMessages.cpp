/*
 * Turns scan requests and replies into bytes and back. A request is two strings in a JUCE memory
 * stream, read back in the same order. A reply is the XML text of one description per plug-in type
 * under the tag below, and readScanReply takes that reply once it is already parsed.
 */
#include "scanning/ScanMessages.h"

namespace
{
constexpr const char* replyTag = "LIST";
}

juce::MemoryBlock writeScanRequest (const ScanRequest& request)
{
    juce::MemoryOutputStream stream;
    stream.writeString (request.formatName);
    stream.writeString (request.fileOrIdentifier);
    return stream.getMemoryBlock();
}

ScanRequest readScanRequest (const juce::MemoryBlock& message)
{
    juce::MemoryInputStream stream (message, false);
    ScanRequest request;
    request.formatName = stream.readString();
    request.fileOrIdentifier = stream.readString();
    return request;
}

juce::MemoryBlock writeScanReply (const juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::XmlElement list (replyTag);

    for (auto* type : types)
        list.addChildElement (type->createXml().release());

    const auto text = list.toString();
    // The size comes from the UTF-8 byte count, so the block ends without a zero byte.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

int readScanReply (const juce::XmlElement& reply,
                   const juce::String& fileOrIdentifier,
                   juce::OwnedArray<juce::PluginDescription>& types)
{
    int dropped = 0;

    for (auto* element : reply.getChildIterator())
    {
        auto type = std::make_unique<juce::PluginDescription>();

        // An element that does not load as a description is skipped and is not counted in dropped.
        if (! type->loadFromXml (*element))
            continue;

        if (type->fileOrIdentifier != fileOrIdentifier)
        {
            ++dropped;
            continue;
        }

        types.add (type.release());
    }

    return dropped;
}
