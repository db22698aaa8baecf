/*
 * Tests a tray item that publishes itself over D-Bus, using a private bus and a stub watcher that
 * registers the item, reads its properties, icon and menu, and clicks entries. The fixture builds
 * each item with four menu entries, the last with a shortcut. Their actions count clicks by entry
 * text and record any run off the message thread, and the item's shown and hidden callbacks are
 * counted. Tests check registration and property values, the pixel and byte order of the icon, and
 * that each click runs one action on the message thread. They also check that the item follows a
 * watcher or bus appearing and vanishing, and that nothing runs once the item is destroyed.
 */
#include "platform/StatusNotifierItem.h"

#include "support/MessageLoop.h"
#include "support/PrivateBus.h"
#include "support/StatusNotifierWatcherStub.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <map>

namespace
{

using support::StatusNotifierWatcherStub;
using namespace std::chrono_literals;

/** An item on a bus of the test's own, with its menu actions and its callbacks counted. */
class StatusNotifierItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test needs the private bus, so each stops here with the bus's reason if it failed
        // to start.
        ASSERT_EQ (bus.failure(), "");
    }

    std::unique_ptr<platform::StatusNotifierItem> makeItem (std::string busAddress)
    {
        std::vector<platform::MenuItem> menu;

        // Only the last entry gets a shortcut; the comparison is by pointer, which picks out one
        // entry because the four texts are distinct literals.
        for (const auto* text : menuTexts)
            menu.push_back ({ text, text == menuTexts.back() ? "Ctrl+Q" : "", [this, text] {
                                 offMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
                                 ++actions[text];
                             } });

        return std::make_unique<platform::StatusNotifierItem> (
            platform::StatusNotifierItem::Appearance { "Item id", "Item title", "Item tooltip", icon() },
            std::move (menu),
            platform::StatusNotifierItem::Callbacks { .shown = [this] { ++shown; }, .hidden = [this] { ++hidden; } },
            std::move (busAddress));
    }

    /** Four pixels of four colours, so that the order of pixels and of bytes both show. */
    static juce::Image icon()
    {
        // Starts fully transparent; the last pixel stays transparent black, so a zero alpha is
        // checked as well.
        juce::Image image (juce::Image::ARGB, 2, 2, true);
        image.setPixelAt (0, 0, juce::Colour (0xff102030));
        image.setPixelAt (1, 0, juce::Colour (0xff405060));
        image.setPixelAt (0, 1, juce::Colour (0xff708090));
        image.setPixelAt (1, 1, juce::Colour (0x00000000));
        return image;
    }

    static void runUntil (const std::function<bool()>& done)
    {
        support::runMessageLoopUntil (done, std::chrono::seconds (10));
    }

    // Includes an underscore and an ellipsis besides plain words, to check that the menu carries
    // these through.
    const std::vector<const char*> menuTexts { "First", "Second_one", "Third...", "Last" };

    support::PrivateBus bus;
    juce::ScopedJuceInitialiser_GUI juce;
    std::map<std::string, int> actions;
    bool offMessageThread = false;
    int shown = 0;
    int hidden = 0;
};

TEST_F (StatusNotifierItemTest, RegistersWithTheWatcherAndRunsEachClickedEntryOnceOnTheMessageThread)
{
    StatusNotifierWatcherStub watcher (bus.address());
    ASSERT_EQ (watcher.failure(), "");

    const auto item = makeItem (bus.address());
    // Waits up to ten seconds; exactly one registration means the item registered once.
    const auto registrations = watcher.waitForRegistrations (1, 10s);
    ASSERT_EQ (registrations.size(), 1u);
    const auto& registration = registrations.front();
    runUntil ([&] { return shown > 0; });
    EXPECT_EQ (shown, 1);
    EXPECT_EQ (hidden, 0);

    EXPECT_EQ (watcher.stringProperty (registration, "Id"), "Item id");
    EXPECT_EQ (watcher.stringProperty (registration, "Title"), "Item title");
    EXPECT_EQ (watcher.stringProperty (registration, "Status"), "Active");
    EXPECT_EQ (watcher.toolTipTitle (registration), "Item tooltip");

    const auto pixmaps = watcher.iconPixmaps (registration);
    ASSERT_EQ (pixmaps.size(), 1u);
    EXPECT_EQ (pixmaps[0].width, 2);
    EXPECT_EQ (pixmaps[0].height, 2);
    // Each pixel arrives as four bytes, alpha then red, green, blue, row by row: the first pixel
    // 0xff102030 becomes 0xff, 0x10, 0x20, 0x30, and the transparent last one becomes four zeros.
    EXPECT_EQ (pixmaps[0].bytes, (std::vector<std::uint8_t> { 0xff, 0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60,
                                                              0xff, 0x70, 0x80, 0x90, 0x00, 0x00, 0x00, 0x00 }));

    // dbusmenu reads a single '_' as a mnemonic mark, so a literal one goes doubled.
    EXPECT_EQ (watcher.menuEntries (registration),
               (std::vector<StatusNotifierWatcherStub::MenuEntry> { { 1, "First" }, { 2, "Second__one" }, { 3, "Third..." }, { 4, "Last" } }));
    // The item's Ctrl+Q is expected on the bus as Control+q, while an entry without a shortcut
    // reports an empty one.
    EXPECT_EQ (watcher.menuShortcut (registration, 4), "Control+q");
    EXPECT_EQ (watcher.menuShortcut (registration, 1), "");

    // Menu ids start at 1 in entry order, so id 1 maps to menuTexts[0].
    for (int id = 1; id <= 4; ++id)
    {
        const auto* text = menuTexts[(std::size_t) id - 1];
        SCOPED_TRACE (text);
        actions.clear();

        EXPECT_EQ (watcher.clickMenuEntry (registration, id), "");
        runUntil ([&] { return ! actions.empty(); });
        // After the first action arrives, the loop runs another 100 ms so that a second run of the
        // same action would be caught.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (actions, (std::map<std::string, int> { { text, 1 } }));
    }

    // Ids that name no entry, the root among them, run nothing; an unknown one is an error.
    actions.clear();
    // Id 5 names nothing and must return an error, while 0, the root, is accepted but runs no
    // action; the 200 ms of loop afterwards gives any stray action time to show.
    EXPECT_NE (watcher.clickMenuEntry (registration, 5), "");
    EXPECT_EQ (watcher.clickMenuEntry (registration, 0), "");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (actions.empty());
    EXPECT_FALSE (offMessageThread);
}

TEST_F (StatusNotifierItemTest, FollowsTheWatcherAsItComesAndGoes)
{
    const auto item = makeItem (bus.address());
    // With no watcher on the bus yet, the item reports hidden once and never shown.
    runUntil ([&] { return hidden > 0; });
    EXPECT_EQ (hidden, 1);
    EXPECT_EQ (shown, 0);

    // A panel that starts, restarts, and starts once more: each watcher gets the item.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        {
            StatusNotifierWatcherStub watcher (bus.address());
            ASSERT_EQ (watcher.failure(), "");
            const auto registrations = watcher.waitForRegistrations (1, 10s);
            ASSERT_EQ (registrations.size(), 1u);
            runUntil ([&] { return shown == round; });
            EXPECT_EQ (shown, round);
            EXPECT_EQ (watcher.menuEntries (registrations[0]).size(), menuTexts.size());
        }

        // Destroying the stub at the end of the block removes the watcher, so hidden reaches round
        // + 1: one from startup plus one per round.
        runUntil ([&] { return hidden == round + 1; });
        EXPECT_EQ (hidden, round + 1);
    }
}

TEST_F (StatusNotifierItemTest, ABusThatGoesAwayOrWasNeverThereLeavesItHidden)
{
    {
        StatusNotifierWatcherStub watcher (bus.address());
        const auto item = makeItem (bus.address());
        runUntil ([&] { return shown > 0; });
        ASSERT_EQ (shown, 1);

        // Stopping the whole bus, not just the watcher, must also make the item report hidden.
        bus.stop();
        runUntil ([&] { return hidden > 0; });
        EXPECT_EQ (hidden, 1);
    }

    // Counters are reset so that the second item, given an address with no bus behind it, is
    // judged alone: hidden once and never shown.
    shown = hidden = 0;
    const auto item = makeItem ("unix:path=/nonexistent/bus");
    runUntil ([&] { return hidden > 0; });
    EXPECT_EQ (hidden, 1);
    EXPECT_EQ (shown, 0);
}

TEST_F (StatusNotifierItemTest, NothingRunsOnceTheItemIsGone)
{
    StatusNotifierWatcherStub watcher (bus.address());
    auto item = makeItem (bus.address());
    const auto registrations = watcher.waitForRegistrations (1, 10s);
    ASSERT_EQ (registrations.size(), 1u);

    // The click is taken on the bus thread; the item goes before the message loop runs it.
    EXPECT_EQ (watcher.clickMenuEntry (registrations[0], 1), "");
    // The click's message is still queued when the item is destroyed, so the loop run that follows
    // must not reach any of its actions.
    item.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (actions.empty());
    // No callback at all, shown included, may arrive once the item is gone.
    EXPECT_EQ (shown, 0);
}

} // namespace
