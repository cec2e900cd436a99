/*
 * Hands out the scored team, treating an unset one as a caller's mistake.
 */
#include "rules/TeamScore.h"

#include "Assert.h"

Team* TeamScore::getTeam() const
{
    OMBREL_ASSERT(team_);
    return team_;
}
