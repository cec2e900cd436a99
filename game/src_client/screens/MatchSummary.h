#pragma once

// The end-of-match statistics page as the client game logic fills it: two
// text blocks side by side, then one row per player. The game's match summary
// screen implements it; soccer creates one through
// GameLogicClientCommon::Services::create_match_summary and owns it.

#include <functional>
#include <string>
#include <utility>

class MatchSummary
{
public:
    virtual ~MatchSummary() = default;

    virtual void setTexts(const std::string& left, const std::string& right) = 0;
    // The headings of the two figure columns (skill and its change unless
    // told otherwise).
    virtual void setColumnTitles(const std::string& second, const std::string& third) = 0;
    // own marks the local player's row.
    virtual void addRow(const std::string& name, const std::string& skill, const std::string& skill_change,
                        bool own) = 0;
    virtual void setVisible(float visible) = 0;
    virtual bool isVisible() const = 0;

    // Called each time the player closes the page.
    void setClosedHandler(std::function<void()> handler) { closed_ = std::move(handler); }

protected:
    void notifyClosed()
    {
        // The handler may replace itself.
        const std::function<void()> handler = closed_;
        if (handler)
            handler();
    }

private:
    std::function<void()> closed_;
};
