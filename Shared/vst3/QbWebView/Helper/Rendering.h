// Rendering: whether the web view helper lets WebKit draw with the graphics card or draws in software. Pure
// functions, any thread; the helper asks the display once at start-up, before GTK opens it (see main.cpp), and
// decides here.
//
// WebKit's hardware path pays off only on a real GPU. On a software OpenGL (Mesa's llvmpipe, softpipe or swrast, as
// under Xvfb or in a virtual machine without a GPU) it costs more than drawing in software: every frame is rasterised
// by the CPU and then copied once more. So acceleration is used only when the display offers OpenGL from a renderer
// that is not one of these; a user can force either way with QB_WEBVIEW_GPU=on|off.
//
// Asking for the renderer loads the OpenGL driver (Mesa's software one pulls in LLVM: tens to hundreds of
// milliseconds, and memory for as long as the helper lives). An X server that offers neither DRI2 nor DRI3 gives no
// direct rendering at all (Xvfb, a remote or VNC display), so its OpenGL can only be software or indirect: the
// answer is known from the server's extension list, and no driver is loaded.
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

// The X server's extensions that direct rendering needs, read without loading any OpenGL.
struct DisplayExtensions
{
    bool dri2 = false;
    bool dri3 = false;
};

// Whether the OpenGL renderer must be asked before deciding: only when the user has not decided and the display
// could render directly. Otherwise the decision is useHardwareAcceleration with no OpenGL ({}).
inline bool needsRendererQuery(const DisplayExtensions& x, const char* override)
{
    if (override != nullptr && (std::strcmp(override, "on") == 0 || std::strcmp(override, "off") == 0)) return false;
    return x.dri2 || x.dri3;
}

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
