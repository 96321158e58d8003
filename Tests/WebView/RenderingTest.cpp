// The web view helper's choice between WebKit's hardware path and software drawing, from what the display offers.
#include "QbWebView/Helper/Rendering.h"

#include <gtest/gtest.h>

TEST(Rendering, hardwareOnlyOnARealGpuUnlessTheUserSaysOtherwise)
{
    using qb::rendering::DisplayGl;
    struct Case
    {
        DisplayGl gl;
        const char* override;
        bool hardware;
    };
    const Case cases[] = {
        {{true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, nullptr, false}, // Xvfb and GPU-less machines
        {{true, "softpipe"}, nullptr, false},
        {{true, "Software Rasterizer"}, nullptr, false},
        {{true, "Mesa X11 SWRAST"}, nullptr, false},
        {{false, ""}, nullptr, false}, // no GLX at all
        {{true, ""}, nullptr, false},  // a context without a name
        {{true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)"}, nullptr, true},
        {{true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, nullptr, true},
        {{true, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2"}, nullptr, true},
        {{true, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2"}, "off", false},
        {{true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, "on", true},
        {{false, ""}, "on", true},
        {{true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, "", false},
        {{true, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2"}, "maybe", true}, // not a choice: the display decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::rendering::useHardwareAcceleration(c.gl, c.override), c.hardware)
            << "renderer \"" << c.gl.renderer << "\", override " << (c.override != nullptr ? c.override : "(unset)");
}

TEST(Rendering, asksOpenGlOnlyWhereTheDisplayCanRenderDirectly)
{
    using qb::rendering::DisplayExtensions;
    struct Case
    {
        DisplayExtensions x;
        const char* override;
        bool ask;
    };
    const Case cases[] = {
        {{false, false}, nullptr, false}, // Xvfb, VNC, a remote display: no driver is loaded
        {{true, false}, nullptr, true},   {{false, true}, nullptr, true},
        {{true, true}, nullptr, true},    {{true, true}, "off", false}, // the user has decided
        {{true, true}, "on", false},      {{false, false}, "on", false},
        {{true, true}, "maybe", true},    {{true, true}, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::rendering::needsRendererQuery(c.x, c.override), c.ask)
            << "DRI2 " << c.x.dri2 << ", DRI3 " << c.x.dri3 << ", override "
            << (c.override != nullptr ? c.override : "(unset)");
    // Not asked, the choice is made with no OpenGL at all: software unless the user forces the hardware path.
    EXPECT_FALSE(qb::rendering::useHardwareAcceleration({}, nullptr));
    EXPECT_TRUE(qb::rendering::useHardwareAcceleration({}, "on"));
}
