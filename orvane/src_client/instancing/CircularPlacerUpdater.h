#pragma once

#include <osg/NodeCallback>
#include <osg/observer_ptr>

class CircularPlacer;

// The update callback that hands the frame stamp's simulation time to a
// circular placer. It ends the traversal: callbacks nested behind it and the
// emitter's children are not reached.
class CircularPlacerUpdater : public osg::NodeCallback
{
public:
    explicit CircularPlacerUpdater(CircularPlacer* placer);

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

    CircularPlacer* getPlacer() const { return placer_.get(); }

protected:
    ~CircularPlacerUpdater() override = default;

private:
    // Not owned: the placer's emitter owns both.
    osg::observer_ptr<CircularPlacer> placer_;
};
