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
