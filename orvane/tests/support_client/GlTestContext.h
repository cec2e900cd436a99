#pragma once

#include <cstdlib>

#include <osg/GraphicsContext>
#include <osg/State>
#include <osgViewer/GraphicsWindow>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// A realized GL context of the given size made current, kept until the
// process ends; null without a display (run under xvfb-run). Stencil bits
// are for drawings that mask with the stencil buffer.
inline osg::GraphicsContext* createTestContext(int width, int height, bool pbuffer, unsigned stencil = 0)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return nullptr;
#if defined(__SANITIZE_ADDRESS__)
    // The GL driver keeps what it allocates for the context until the
    // process ends, in frames the leak check cannot unwind.
    __lsan::ScopedDisabler driverAllocations;
#endif
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->width = width;
    traits->height = height;
    traits->pbuffer = pbuffer;
    traits->doubleBuffer = false;
    traits->depth = 24;
    traits->alpha = 8;
    traits->stencil = stencil;
    osg::ref_ptr<osg::GraphicsContext> created = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!created || !created->realize() || !created->makeCurrent())
        return nullptr;
    created->getState()->initializeExtensionProcs();
    // Kept until the process ends: closing it unloads the driver before
    // the leak check, whose own leaks could then not be told apart.
    return created.release();
}

// One small window's GL context for the whole test program, made current on
// every call; null without a display (run under xvfb-run). Test programs may
// be folded into one, so the context is shared rather than made per suite.
inline osg::GraphicsContext* glTestContext()
{
    static osg::GraphicsContext* const context = createTestContext(16, 16, false);
    if (context)
        context->makeCurrent();
    return context;
}

// The X11 windowing system lives in osgViewer, which nothing else here
// would pull in.
USE_GRAPHICSWINDOW()
