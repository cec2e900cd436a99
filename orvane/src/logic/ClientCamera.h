#pragma once

// What the client's console commands set on the scene's camera. The camera
// applies its own limits: the field of view is clamped to 10..170 degrees, a
// near plane beyond the far plane and a far plane before the near plane are
// ignored.

class ClientCamera
{
public:
    virtual ~ClientCamera() = default;

    virtual void setFov(float radians) = 0;
    virtual void setNearPlane(float distance) = 0;
    virtual void setFarPlane(float distance) = 0;
};
