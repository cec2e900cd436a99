/*
 * Tests the text areas of the HUD and the GameHud built from four of them. A HudNotificationArea
 * is a ring of text slots: each new line takes the slot below the newest one, and rows are counted
 * from the newest line upwards. The GameHud uses such areas for chat, chat entry, messages and
 * status, edits the entry key by key and passes finished text to a callback. The settings of an
 * area must be set before it is constructed, and the GameHud tests let time pass by updating the
 * Scheduler.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/MatrixTransform>

#include "Color.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "HudTestFolder.h"
#include "LogCapture.h"
#include "Scheduler.h"
#include "hud/GameHud.h"
#include "hud/HudNotificationArea.h"
#include "hud/HudTextElement.h"

namespace
{

const Color RED(1, 0, 0, 1);
const Color WHITE(1, 1, 1, 1);

class HudNotificationAreaTest : public HudTestFolder
{
protected:
    void SetUp() override
    {
        HudTestFolder::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped())
            return;
        geode_ = new osg::Geode;
    }

    osg::ref_ptr<osg::Geode> geode_;
};

TEST_F(HudNotificationAreaTest, LinesRotateDownwardThroughTheSlots)
{
    setTextKeys("three", Vector2d(0, 0), Vector2d(-1, -1), 20.0f, 3);
    HudNotificationArea area("three", geode_.get());
    EXPECT_EQ(geode_->getNumDrawables(), 3u);
    EXPECT_EQ(area.getNewestSlot(), 2u);
    EXPECT_EQ(area.getLastTextSlot(), 2u);
    EXPECT_EQ(area.getSlot(2)->getUtf8Text(), "");

    // The slot each new line takes, and the rows from the bottom after it.
    struct Step
    {
        std::string line;
        unsigned slot;
        std::vector<std::string> rows;
    };
    // Each line moves the newest slot down by one and wraps from 0 to 2; row r is slot (newest +
    // r) % 3. After C the newest slot is 2, so the rows are slots 2, 0 and 1, holding C, B and A.
    // D then takes slot 1 and overwrites A.
    const std::vector<Step> steps = {
        {"A", 1, {"A", "", ""}},
        {"B", 0, {"B", "A", ""}},
        {"C", 2, {"C", "B", "A"}},
        {"D", 1, {"D", "C", "B"}},
    };
    for (const Step& step : steps)
    {
        area.addLine(step.line, RED);
        EXPECT_EQ(area.getNewestSlot(), step.slot) << step.line;
        for (unsigned r = 0; r < 3; ++r)
            EXPECT_EQ(area.getRowText(r), step.rows[r]) << step.line << " row " << r;
    }
    EXPECT_EQ(area.getSlot(1)->getColor(), osg::Vec4(1, 0, 0, 1));
}

TEST_F(HudNotificationAreaTest, NewestRowAtTheAnchorOlderRowsOneCharacterHigher)
{
    // Positions are divided by a reference height of 768: 76.8 gives 0.1 and the character size
    // 38.4 gives 0.05. The rows thus lie at 0.1, 0.15 and 0.2, the third one even though no line
    // has reached it.
    setTextKeys("rows", Vector2d(0, 76.8f), Vector2d(-1, -1), 38.4f, 3);
    HudNotificationArea area("rows", geode_.get());
    area.addLine("old", WHITE);
    area.addLine("new", WHITE);
    auto rowY = [&](unsigned row) {
        return area.getSlot((area.getNewestSlot() + row) % 3)->getPosition().y();
    };
    EXPECT_NEAR(rowY(0), 0.1f, 1e-6f);
    EXPECT_NEAR(rowY(1), 0.15f, 1e-6f);
    EXPECT_NEAR(rowY(2), 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(area.getSlot(area.getNewestSlot())->getPosition().z(), 1.0f);
}

TEST_F(HudNotificationAreaTest, WrappedLineGetsPlaceholdersAndPushesOlderLinesOut)
{
    setTextKeys("narrow", Vector2d(0, 0), Vector2d(-1, -1), 20.0f, 3);
    // Has to be set before the area is constructed. 400 / 768 gives the width of 0.5208333 checked
    // below.
    GlobalParameters::instance().set<unsigned>("hud.narrow.text_width", 400);
    HudNotificationArea area("narrow", geode_.get());
    EXPECT_NEAR(area.getSlot(0)->getMaximumWidth(), 0.5208333f, 1e-6f);
    area.addLine("older", WHITE);
    // Long enough for three rows of 400 reference pixels at 20 pixels a
    // character, short enough not to need four.
    const std::string line =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen";
    area.addLine(line, WHITE);
    // The wrapping depends on the font, so this confirms the precondition of the checks below and
    // stops the test if it does not hold.
    ASSERT_EQ(area.getSlot(area.getLastTextSlot())->getLineCount(), 3u) << "adjust the line to the font";
    // The text goes in first and two placeholders follow as newer rows, which keeps the space of
    // its lower lines free. Together they fill all three slots, so "older" is gone.
    EXPECT_EQ(area.getRowText(0), HudNotificationArea::PLACEHOLDER);
    EXPECT_EQ(area.getRowText(1), HudNotificationArea::PLACEHOLDER);
    EXPECT_EQ(area.getRowText(2), line);
}

TEST_F(HudNotificationAreaTest, AreaWithoutTextWidthNeverWraps)
{
    setTextKeys("wide_area", Vector2d(0, 0), Vector2d(-1, -1), 20.0f, 2);
    HudNotificationArea area("wide_area", geode_.get());
    EXPECT_FLOAT_EQ(area.getSlot(0)->getMaximumWidth(), 0.0f);
    area.addLine(std::string(300, 'x'), WHITE);
    // The text itself is in row 0, not a placeholder, so it took a single row.
    EXPECT_EQ(area.getRowText(0), std::string(300, 'x'));
}

TEST_F(HudNotificationAreaTest, AppendAfterClearWritesTheAppendedTextAlone)
{
    setTextKeys("append", Vector2d(0, 0), Vector2d(-1, -1), 20.0f, 3);
    HudNotificationArea area("append", geode_.get());
    area.addLine("You got 5 points", WHITE);
    area.appendToLastLine(" (+5 UP)");
    EXPECT_EQ(area.getRowText(0), "You got 5 points (+5 UP)");
    area.clear();
    EXPECT_EQ(area.getRowText(0), "");
    // The append has to start from the emptied row. If the text from before clear() were still
    // remembered, it would come back here.
    area.appendToLastLine(" (+2 UP)");
    EXPECT_EQ(area.getRowText(0), " (+2 UP)");
}

TEST_F(HudNotificationAreaTest, MissingOrZeroSlotCountIsRefused)
{
    setTextKeys("zero", Vector2d(0, 0), Vector2d(-1, -1), 20.0f, 0);
    // A count of zero that is present and a key that is absent are separate failures with separate
    // exceptions: an area without slots would have no newest row.
    EXPECT_THROW(HudNotificationArea("zero", geode_.get()), Exception);
    EXPECT_THROW(HudNotificationArea("unconfigured", geode_.get()), ParamNotFoundException);
}

TEST_F(HudNotificationAreaTest, DestructionTakesTheLinesOutOfTheGeode)
{
    setTextKeys("gone", Vector2d(0, 0), Vector2d(-1, -1), 20.0f, 4);
    {
        // The inner block ends the life of the area while the geode lives on to be looked at.
        HudNotificationArea area("gone", geode_.get());
        EXPECT_EQ(geode_->getNumDrawables(), 4u);
    }
    EXPECT_EQ(geode_->getNumDrawables(), 0u);
}

// ---- the GameHud ----

class GameHudTest : public HudTestFolder
{
protected:
    void SetUp() override
    {
        HudTestFolder::SetUp();
        if (IsSkipped())
            return;
        // The GameHud reads the settings of all four areas in its constructor, so they come first.
        for (const char* name : {"chat_area", "chat_label", "message_area", "status_line"})
            setTextKeys(name, Vector2d(10, 100), Vector2d(-1, -1), 16.0f, 4);
        hud_ = std::make_unique<GameHud>([this](const std::string& text) { sent_.push_back(text); });
    }

    void TearDown() override
    {
        // The HUD's callback writes to sent_, which is declared after hud_ and so would be
        // destroyed before it. Resetting here ends the HUD while sent_ still exists.
        hud_.reset();
        HudTestFolder::TearDown();
    }

    // Presses a key: symbol and the character it types.
    bool press(unsigned symbol, std::uint16_t unicode = 0)
    {
        // True means that the key closed the entry.
        return hud_->handleChatKey(0, symbol, 0, unicode);
    }
    bool type(const std::string& ascii)
    {
        // Only the answer to the last character is returned; an empty string gives false. The
        // casts through unsigned char keep characters above 127 from turning negative.
        bool closed = false;
        for (char c : ascii)
            closed = press(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
        return closed;
    }
    std::string entry() const { return hud_->getChatLabel().getRowText(0); }

    // Rounds to whole steps of 0.1 s. For 6.9 the sum is about 69.5 and is cut to 69 steps;
    // without the added half, a product just under 69 would lose a step.
    static void advance(float seconds)
    {
        // In steps, as frames come.
        for (int i = 0; i < static_cast<int>(seconds * 10.0f + 0.5f); ++i)
            Scheduler::instance().update(0.1f);
    }

    std::unique_ptr<GameHud> hud_;
    std::vector<std::string> sent_;
};

TEST_F(GameHudTest, HangsItsGeodeBelowTheHudRootAndTakesItAwayAgain)
{
    osg::Geode* geode = hud_->getGeode();
    EXPECT_EQ(geode->getName(), "GameHud geode");
    // Four areas of four slots each.
    EXPECT_EQ(geode->getNumDrawables(), 16u);
    ASSERT_EQ(geode->getNumParents(), 1u);
    EXPECT_EQ(geode->getParent(0), static_cast<osg::Group*>(SceneManager::instance().getHudRoot()));
    // A reference of its own keeps the geode alive after the HUD has gone, so that its parents and
    // drawables can still be counted.
    osg::ref_ptr<osg::Geode> kept = geode;
    hud_.reset();
    EXPECT_EQ(kept->getNumParents(), 0u);
    EXPECT_EQ(kept->getNumDrawables(), 0u);
}

TEST_F(GameHudTest, ChatEntryEditsSendsAndCloses)
{
    hud_->startChat();
    EXPECT_EQ(entry(), "say:|");
    EXPECT_FALSE(type("hi!"));
    EXPECT_EQ(entry(), "say:hi!|");
    EXPECT_FALSE(press(8));
    EXPECT_EQ(entry(), "say:hi|");
    // A key without a character (a cursor key) changes nothing.
    EXPECT_FALSE(press(273, 0));
    EXPECT_EQ(hud_->getChatText(), "hi");
    EXPECT_TRUE(press(13));
    // Only the typed text is sent, without the prompt "say:" and the cursor bar.
    EXPECT_EQ(sent_, std::vector<std::string>{"hi"});
    EXPECT_EQ(entry(), "");
    EXPECT_EQ(hud_->getChatText(), "");
}

TEST_F(GameHudTest, EmptyEntryAndEscapeSendNothing)
{
    // Backspace on nothing leaves the entry open; return on nothing closes it.
    hud_->startChat();
    EXPECT_FALSE(press(8));
    EXPECT_EQ(entry(), "say:|");
    EXPECT_TRUE(press(13));
    hud_->startChat();
    type("secret");
    EXPECT_TRUE(press(27));
    // Covers both ways of closing: return on an empty entry and escape after text was typed.
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(entry(), "");
    EXPECT_EQ(hud_->getChatText(), "");
}

// Characters beyond 7 bits are kept whole as UTF-8 rather than cut to a
// byte, and backspace removes a whole character.
TEST_F(GameHudTest, CharactersBeyondLatin1AreKeptWhole)
{
    hud_->startChat();
    // The key symbol and the character differ on purpose: the text must come from the character.
    press('a', 0x20AC); // euro sign
    press('b', 0x00E9); // e acute
    // The euro sign takes three bytes in UTF-8 and the accented e two. Backspace below has to
    // remove both bytes of the latter, since removing one would leave a broken sequence.
    EXPECT_EQ(hud_->getChatText(), "\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(entry(), "say:\xE2\x82\xAC\xC3\xA9|");
    press(8);
    EXPECT_EQ(hud_->getChatText(), "\xE2\x82\xAC");
    press(13);
    EXPECT_EQ(sent_, std::vector<std::string>{"\xE2\x82\xAC"});
}

// osgText draws what it is given; nothing reads markup in other players'
// names or lines.
TEST_F(GameHudTest, MarkupInNamesAndChatIsShownAsPlainText)
{
    const std::vector<std::string> lines = {
        "[colour='FFFF0000']Evil: hi",
        "<b>bold</b> [font='big'] [image='x']",
        "\\[escaped] and [[double]]",
    };
    for (const std::string& line : lines)
    {
        hud_->addChatLine(line, WHITE);
        EXPECT_EQ(hud_->getChatArea().getRowText(0), line);
        hud_->addMessage(line + " connected.", WHITE);
        EXPECT_EQ(hud_->getMessageArea().getRowText(0), line + " connected.");
    }
    hud_->startChat();
    type("[colour='FF00FF00']x");
    EXPECT_EQ(entry(), "say:[colour='FF00FF00']x|");
}

TEST_F(GameHudTest, ChatAndMessagesClearTwelveSecondsAfterTheirNewestLine)
{
    LogCapture log;
    hud_->addChatLine("first", WHITE);
    advance(5.0f);
    hud_->addMessage("joined", RED);
    EXPECT_TRUE(log.contains("MSG: joined\n"));
    advance(5.0f);
    hud_->addChatLine("second", WHITE); // at 10 s
    // The message from 5 s is due at 17 s and the chat, restarted at 10 s, at 22 s. Each is
    // checked 0.1 s before and after, which leaves room for rounding in the summed steps.
    advance(6.9f);                      // 16.9 s
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "joined");
    advance(0.2f); // 17.1 s
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "");
    EXPECT_EQ(hud_->getChatArea().getRowText(0), "second");
    // This line is 17.1 s old and still shown: the newest line sets the time for the whole area,
    // not each line for itself.
    EXPECT_EQ(hud_->getChatArea().getRowText(1), "first");
    advance(4.8f); // 21.9 s
    EXPECT_EQ(hud_->getChatArea().getRowText(0), "second");
    advance(0.2f); // 22.1 s
    EXPECT_EQ(hud_->getChatArea().getRowText(0), "");
    EXPECT_EQ(hud_->getChatArea().getRowText(1), "");
}

// A server can send messages as fast as it likes: every one is shown, and
// the log takes the first of each interval and a count of the rest at its
// end, or when the HUD goes with the connection.
TEST_F(GameHudTest, MessagesAreAllShownAndLoggedWithinABound)
{
    LogCapture log;
    const unsigned bound = GameHud::MESSAGES_LOGGED_PER_INTERVAL;
    for (unsigned i = 0; i < bound + 200; ++i)
    {
        hud_->addMessage("flood " + std::to_string(i), WHITE);
        // ASSERT stops at the first wrong line instead of reporting hundreds.
        ASSERT_EQ(hud_->getMessageArea().getRowText(0), "flood " + std::to_string(i));
    }
    EXPECT_EQ(log.count("MSG: flood "), bound);
    // Counting starts at 0, so this is the last line within the bound: the first ones are logged,
    // not the latest.
    EXPECT_TRUE(log.contains("MSG: flood " + std::to_string(bound - 1) + "\n"));
    EXPECT_FALSE(log.contains("not logged"));
    // Stops 0.2 s short of the interval's end; the next step goes 0.2 s past it.
    advance(GameHud::MESSAGE_LOG_INTERVAL - 0.2f);
    EXPECT_FALSE(log.contains("not logged"));
    advance(0.4f);
    EXPECT_EQ(log.count("200 more HUD messages in the last 10 s not logged\n"), 1u) << log.text();

    // A new interval logs again; the HUD's end logs what it had not.
    log.clear();
    for (unsigned i = 0; i < bound + 3; ++i)
        hud_->addMessage("again " + std::to_string(i), WHITE);
    EXPECT_EQ(log.count("MSG: again "), bound);
    // The second interval is still running, so only the end of the HUD can write the count of 3.
    hud_.reset();
    EXPECT_EQ(log.count("3 more HUD messages in the last 10 s not logged\n"), 1u) << log.text();
}

TEST_F(GameHudTest, AppendMessageDoesNotPutTheClearingOff)
{
    hud_->addMessage("Killed a tank", WHITE);
    advance(10.0f);
    hud_->appendMessage(" (+3 UP)");
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "Killed a tank (+3 UP)");
    // Now 12.1 s after the message but only 2.1 s after the append. Had the append restarted the
    // time, the text would stay until 22 s.
    advance(2.1f);
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "");
}

// The replication manager's reset empties the messages; a message that
// comes right after stays its full twelve seconds.
TEST_F(GameHudTest, ClearMessagesDropsThePendingClearing)
{
    hud_->addMessage("old", WHITE);
    advance(6.0f);
    hud_->addStatusLine("");
    hud_->clearMessages();
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "");
    hud_->addMessage("new", WHITE);
    // Now 12.5 s after the old message, past the time its clearing was due, but only 6.5 s after
    // the new one. A clearing left pending would have emptied the area at 12 s.
    advance(6.5f);
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "new");
    advance(6.0f);
    EXPECT_EQ(hud_->getMessageArea().getRowText(0), "");
}

TEST_F(GameHudTest, StatusLineIsWhiteAndStays)
{
    hud_->addStatusLine("Connection problem");
    HudNotificationArea& status = hud_->getStatusLine();
    EXPECT_EQ(status.getRowText(0), "Connection problem");
    EXPECT_EQ(status.getSlot(status.getNewestSlot())->getColor(), osg::Vec4(1, 1, 1, 1));
    // Well past the twelve seconds after which chat and messages clear.
    advance(20.0f);
    EXPECT_EQ(status.getRowText(0), "Connection problem");
    hud_->addStatusLine("");
    EXPECT_EQ(status.getRowText(0), "");
}

// A new status text replaces the old one on every row: the respawn hint
// "Respawning.... " is gone once the tank has come and blanked the line.
TEST_F(GameHudTest, AStatusTextReplacesTheOneBefore)
{
    HudNotificationArea& status = hud_->getStatusLine();
    // Reads every row, because in a scrolling area the old text would move up to row 1, where a
    // check of row 0 alone would miss it.
    auto rows = [&status] {
        std::vector<std::string> list;
        for (unsigned row = 0; row < status.getNumSlots(); ++row)
            list.push_back(status.getRowText(row));
        return list;
    };
    // With a single slot there would be no older row for a text to linger in, and the test would
    // show nothing.
    ASSERT_GE(status.getNumSlots(), 2u);
    const std::vector<std::string> blank(status.getNumSlots(), "");
    hud_->addStatusLine("Press fire to respawn in 2 seconds");
    hud_->addStatusLine("Respawning.... ");
    std::vector<std::string> expected = blank;
    expected[0] = "Respawning.... ";
    EXPECT_EQ(rows(), expected);
    hud_->addStatusLine("");
    EXPECT_EQ(rows(), blank);
}

TEST_F(GameHudTest, ResizingTheWindowReplacesAllFourAreas)
{
    hud_->addChatLine("x", WHITE);
    auto x = [](HudNotificationArea& a) { return a.getSlot(a.getNewestSlot())->getPosition().x(); };
    // The left edge lies at (1 - aspect) / 2: -1/6 for a window of 4:3 and -0.5 for 1280 by 640,
    // whose aspect is 2. The margin of 10 reference pixels adds 10 / 768 in both.
    EXPECT_NEAR(x(hud_->getChatArea()), -1.0f / 6.0f + 10.0f / 768.0f, 1e-5f);
    // No call to the HUD follows: the change of window size alone has to move the areas.
    SceneManager::instance().setWindowSize(1280, 640);
    for (HudNotificationArea* a :
         {&hud_->getChatArea(), &hud_->getChatLabel(), &hud_->getMessageArea(), &hud_->getStatusLine()})
        EXPECT_NEAR(x(*a), -0.5f + 10.0f / 768.0f, 1e-5f) << a->getName();
}

TEST_F(GameHudTest, MissingAreaKeysFailTheConstruction)
{
    // Overrides the count that SetUp gave this one area. The fixture's HUD already exists and the
    // other three areas keep valid settings, so the second HUD fails on the status line alone.
    setTextKeys("status_line", Vector2d(10, 100), Vector2d(-1, -1), 16.0f, 0);
    EXPECT_THROW(GameHud([](const std::string&) {}), Exception);
}

} // namespace
