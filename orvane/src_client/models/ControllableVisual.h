#pragma once

#include <string>

#include <osg/ref_ptr>

#include "Color.h"
#include "models/RigidBodyVisual.h"

namespace osg
{
class Geode;
}
namespace osgText
{
class Text;
}

// The visual of a body a player drives: a rigid-body visual with a label
// above the model that the client game logic fills with the player's name
// and, in team modes, the team colour. The console variable
// "render_player_names" hides every label.
class ControllableVisual : public RigidBodyVisual
{
public:
    ControllableVisual();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    std::string getType() const override;

    void setLabelText(const std::string& text);
    void setLabelColor(const Color& color);
    // Null before the model is set up.
    osg::Geode* getLabelGeode() const { return label_geode_.get(); }
    osgText::Text* getLabelText() const { return label_text_.get(); }

    // Backs "render_player_names" (true at start).
    static bool& renderPlayerNames();
    // The font of the labels: the one font the data tree carries.
    static const char* const LABEL_FONT;

    // A label is as high as LABEL_HEIGHT_METRES would be where it stands,
    // but never below the smallest height that reads nor above the largest,
    // which stays well below a near tank's size. Whole window pixels.
    static float labelPixelHeight(float pixels_per_metre);
    static constexpr float LABEL_HEIGHT_METRES = 0.6f;
    static constexpr float LABEL_MIN_PIXELS = 14.0f;
    static constexpr float LABEL_MAX_PIXELS = 22.0f;
    // Between the model's top and the label's foot.
    static constexpr float LABEL_GAP_METRES = 0.15f;

protected:
    ~ControllableVisual() override;
    void setupNode() override;

private:
    osg::ref_ptr<osgText::Text> label_text_;
    osg::ref_ptr<osg::Geode> label_geode_;
};
