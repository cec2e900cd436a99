/*
 * Shows the record's name in small type and copies the record.
 */
#include "menus/ServerListInfoElement.h"

ServerListInfoElement::ServerListInfoElement(const network::master::ServerInfo& info)
    : MenuListboxItem(info.name_, 0, SMALL_FONT), info_(info)
{}
