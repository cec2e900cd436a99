#pragma once

#include <array>
#include <cstdint>

#include "rules/PlayerScore.h"

// The equipment every soccer player drives with, in slot order: the soccer
// cannon, the tractor beam, the ram bucket and the boost. The server gives
// it to each player it adds; a client starts each player it learns of with
// it too, because a newcomer is handed the tanks already in play before the
// server's equipment command for their players, and fits each on arrival.
inline constexpr std::array<std::uint8_t, NUM_EQUIPMENT_SLOTS> SOCCER_EQUIPMENT = {3, 3, 1, 2};
