/*
 * Keeps the count of beacons a team may still receive, shows it in the console, and looks up the
 * team's model names by section.
 */
#include "beaconstrike/ServerTeam.h"

#include "Console.h"
#include "GlobalParameters.h"

ServerTeam::ServerTeam()
    : beacon_queue_(*GlobalParameters::instance().get<float>("server.logic_beaconstrike.num_initial_beacons"))
{
    Console::instance().addVariable("beacon_queue_size", &beacon_queue_, handles_);
}

ServerTeam::~ServerTeam() { handles_.deregisterAll(); }

bool ServerTeam::takeBeacon()
{
    // Written as a negation so that a NaN in the queue is refused too.
    if (!(beacon_queue_ >= 1.0f))
        return false;
    beacon_queue_ -= 1.0f;
    return true;
}

std::string ServerTeam::getTankName() const
{
    return *GlobalParameters::instance().get<std::string>(getSection() + ".tank_name");
}

std::string ServerTeam::getBeaconName() const
{
    return *GlobalParameters::instance().get<std::string>(getSection() + ".beacon_name");
}
