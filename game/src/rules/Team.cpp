/*
 * Resolves a team's name and colour by appending a fixed suffix to its section.
 */
#include "rules/Team.h"

#include "Color.h"
#include "GlobalParameters.h"

std::string Team::getName() const
{
    return *GlobalParameters::instance().get<std::string>(section_ + ".name");
}

Color Team::getColor() const { return *GlobalParameters::instance().get<Color>(section_ + ".color"); }
