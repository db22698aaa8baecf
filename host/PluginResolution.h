#pragma once

#include "scanning/PluginLists.h"

#include <optional>
#include <string>

/** The answer to "resolvePlugin": the file or identifier of the matching plug-in type and the
    name of the list (the architecture) it was found in. */
struct ResolvePluginReply
{
    bool found = false;
    std::string identifier;
    std::string architecture;
};

inline constexpr const char* pluginNotResolvedError = "Plugin could not be resolved";

/** Finds the plug-in a page names in the lists, walked in key order and each list in its own
    order. A match on the file or identifier wins over a match on name and manufacturer. Within
    each kind of match a type of the "native" list replaces any earlier match (so the last
    native match counts), while a type of another list is taken only when nothing matched yet.
    Comparisons are exact. Nothing when no type matches. The caller holds the lists' mutex. */
std::optional<ResolvePluginReply> resolvePlugin (const PluginListsByArchitecture& lists,
                                                 const std::string& identifier,
                                                 const std::string& name,
                                                 const std::string& manufacturer);

/** {"architecture":…,"found":true,"identifier":…}, compact, keys in byte order. */
void encodeResolvePluginReply (std::string& out, const ResolvePluginReply& reply);
