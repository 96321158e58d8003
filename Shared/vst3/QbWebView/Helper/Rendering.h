// Rendering: whether the web view helper lets WebKit draw with the graphics card or draws in software. Pure
// functions, any thread; the helper asks the display once at start-up (see main.cpp) and decides here.
//
// WebKit's hardware path pays off only on a real GPU. On a software OpenGL (Mesa's llvmpipe, softpipe or swrast, as
// under Xvfb or in a virtual machine without a GPU) it costs more than drawing in software: every frame is rasterised
// by the CPU and then copied once more. So acceleration is used only when the display offers OpenGL from a renderer
// that is not one of these; a user can force either way with QB_WEBVIEW_GPU=on|off.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace qb::rendering
{

// What the display offers: whether an OpenGL context could be made at all, and its GL_RENDERER string.
struct DisplayGl
{
    bool available = false;
    std::string renderer;
};

// Renderer names of Mesa's software rasterisers (and of other CPU-only drivers), matched without regard to case.
inline bool isSoftwareRenderer(const std::string& renderer)
{
    std::string lower;
    for (char c : renderer) lower.push_back((char)std::tolower((unsigned char)c));
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

// The choice: override is QB_WEBVIEW_GPU's value (null or empty when unset); "on" and "off" win, anything else
// leaves the choice to the display.
inline bool useHardwareAcceleration(const DisplayGl& gl, const char* override)
{
    if (override != nullptr && std::strcmp(override, "on") == 0) return true;
    if (override != nullptr && std::strcmp(override, "off") == 0) return false;
    return gl.available && !gl.renderer.empty() && !isSoftwareRenderer(gl.renderer);
}

} // namespace qb::rendering
