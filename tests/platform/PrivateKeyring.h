#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace keyring
{
/** Whether the session bus has a Secret Service with an unlocked default keyring, checked
    without starting one: a service that D-Bus would start on demand would ask for a keyring
    password and hang the test. scripts/with-private-session.sh provides one. */
inline ::testing::AssertionResult secretServiceIsReady()
{
    static constexpr const char* hint = "; run the tests through scripts/with-private-session.sh (or scripts/test.sh)";

    if (std::getenv ("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        return ::testing::AssertionFailure() << "No D-Bus session bus" << hint;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);

    if (bus == nullptr)
    {
        auto failure = ::testing::AssertionFailure() << "Cannot reach the session bus: " << error->message << hint;
        g_error_free (error);
        return failure;
    }

    // A keyring daemon that was just started may take a moment to take its name on the bus.
    GVariant* reply = nullptr;

    for (int attempt = 0; attempt < 50 && reply == nullptr; ++attempt)
    {
        if (attempt > 0)
        {
            g_clear_error (&error);
            g_usleep (100 * 1000);
        }

        reply = g_dbus_connection_call_sync (bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                                             "org.freedesktop.DBus.Properties", "Get",
                                             g_variant_new ("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                             G_VARIANT_TYPE ("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    }

    g_object_unref (bus);

    if (reply == nullptr)
    {
        auto failure = ::testing::AssertionFailure() << "No Secret Service with a default keyring: " << error->message << hint;
        g_error_free (error);
        return failure;
    }

    GVariant* locked = nullptr;
    g_variant_get (reply, "(v)", &locked);
    const bool isLocked = g_variant_get_boolean (locked);
    g_variant_unref (locked);
    g_variant_unref (reply);

    if (isLocked)
        return ::testing::AssertionFailure() << "The default keyring is locked" << hint;

    return ::testing::AssertionSuccess();
}

/** An account name no earlier run has used. */
inline std::string makeUniqueAccount (const char* purpose)
{
    return std::string ("com.quorvel.derido.tests.") + purpose + "." + std::to_string (g_random_int());
}
} // namespace keyring
