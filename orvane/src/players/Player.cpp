/*
 * Base record of a participant; a copy begins with an empty registration group, so the original's
 * registrations stay with the original.
 */
#include "players/Player.h"

#include <cmath>

Player::Player(const udpeer::SystemAddress& address) : address_(address) {}

Player::Player(const Player& other)
    : address_(other.address_), name_(other.name_), controllable_(other.controllable_),
      flood_protection_(other.flood_protection_), network_delay_(other.network_delay_)
{}

Player::~Player() { fp_group_.deregisterAll(); }

void Player::setNetworkDelay(float seconds)
{
    // Infinity would pass the comparison with zero alone, so finiteness is tested as well.
    network_delay_ = (std::isfinite(seconds) && seconds > 0.0f) ? seconds : 0.0f;
}
