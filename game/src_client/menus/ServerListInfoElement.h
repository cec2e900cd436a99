#pragma once

#include "menus/MenuListboxItem.h"
#include "lobby/ServerInfo.h"

// The name cell of a server browser row: shows the server's name and keeps
// its whole record, from which the browser fills its details panel and
// connects.
class ServerListInfoElement : public MenuListboxItem
{
public:
    explicit ServerListInfoElement(const network::master::ServerInfo& info);

    const network::master::ServerInfo& getInfo() const { return info_; }

private:
    network::master::ServerInfo info_;
};
