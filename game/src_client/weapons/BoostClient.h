#pragma once

#include "weapons/BoostServer.h"

// The boost skill, client half: the same drive change as the server's, so
// that prediction and the mirrored tanks drive as the server does, and the
// boost effect of the tank's visual while it is on.
class BoostClient : public BoostServer
{
public:
    std::string getType() const override;

    bool startFiring() override;
    bool stopFiring() override;

private:
    void showEffect(bool on);
};
