/*
 * Looks up the printable name of a game packet id in a table indexed by the id's distance from the
 * first game id.
 */
#include "network/GamePacketIds.h"

namespace network
{

const char* getGamePacketIdName(std::uint8_t id)
{
    // Rows in id order from FIRST_USER_PACKET_ID; also the rows of the
    // traffic summary.
    static const char* const NAMES[NUM_GAME_PACKET_IDS] = {
        "TPI_CHAT",
        "TPI_LOAD_LEVEL",
        "TPI_SET_PLAYER_NAME",
        "TPI_CREATE_PLAYER",
        "TPI_DELETE_PLAYER",
        "TPI_SET_CONTROLLABLE",
        "TPI_SET_CONTROLLABLE_STATE",
        "TPI_CREATE_GAME_OBJECT",
        "TPI_DELETE_GAME_OBJECT",
        "TPI_REPLACE_GAME_OBJECT",
        "TPI_SET_GAME_OBJECT_STATE_CORE",
        "TPI_SET_GAME_OBJECT_STATE_EXTRA",
        "TPI_SET_GAME_OBJECT_STATE_BOTH",
        "TPI_PLAYER_INPUT",
        "TPI_RESET_GAME",
        "TPI_RCON_CMD",
        "TPI_STRING_MESSAGE_CMD",
        "TPI_SET_GAME_LOGIC_STATE_CMD",
        "TPI_REQUEST_READY",
        "TPI_READY",
        "TPI_KICK",
        "TPI_CUSTOM_SERVER_CMD",
        "TPI_CUSTOM_CLIENT_CMD",
    };
    // The range check must come before the subtraction is used as an index. Id 124 gives row 124 -
    // 111 = 13, TPI_PLAYER_INPUT, while 110 or 134 would fall outside the 23 rows.
    if (id < FIRST_USER_PACKET_ID || id >= LAST_USER_PACKET_ID_END)
        return "";
    return NAMES[id - FIRST_USER_PACKET_ID];
}

} // namespace network
