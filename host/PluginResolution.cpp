/*
 * Looks up a plug-in across the per-architecture lists and encodes the answer as JSON.
 * resolvePlugin walks every type once and feeds two independent slots through takeMatch: one for
 * file-or-identifier matches and one for name-and-manufacturer matches.
 */
#include "host/PluginResolution.h"

#include "process/ChildProcessArguments.h"
#include "protocol/ControlMessages.h"

#include <nlohmann/json.hpp>

namespace
{
void takeMatch (ResolvePluginReply& slot, const juce::PluginDescription& type, const std::string& architecture)
{
    // Example: a match in a non-native list fills the empty slot. A later match in another
    // non-native list returns here, while a later native match falls through and overwrites it.
    if (slot.found && architecture != nativeArchitecture)
        return;

    slot.found = true;
    slot.identifier = type.fileOrIdentifier.toStdString();
    slot.architecture = architecture;
}
} // namespace

std::optional<ResolvePluginReply> resolvePlugin (const PluginListsByArchitecture& lists,
                                                 const std::string& identifier,
                                                 const std::string& name,
                                                 const std::string& manufacturer)
{
    // Both slots are filled over the whole walk, with no early return, so a name match seen first
    // cannot beat an identifier match found later.
    ResolvePluginReply byIdentifier, byName;

    for (auto& [architecture, list] : lists)
    {
        for (auto& type : list->getTypes())
        {
            // toStdString gives the UTF-8 bytes, so the comparison is byte for byte.
            if (type.fileOrIdentifier.toStdString() == identifier)
                takeMatch (byIdentifier, type, architecture);

            // Not an else: one type can fill both slots.
            if (type.name.toStdString() == name && type.manufacturerName.toStdString() == manufacturer)
                takeMatch (byName, type, architecture);
        }
    }

    if (byIdentifier.found)
        return byIdentifier;

    if (byName.found)
        return byName;

    return std::nullopt;
}

void encodeResolvePluginReply (std::string& out, const ResolvePluginReply& reply)
{
    out = encodeJson ({ { "architecture", reply.architecture },
                        { "found", reply.found },
                        { "identifier", reply.identifier } });
}
