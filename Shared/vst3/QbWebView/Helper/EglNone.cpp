// qb-webview-egl-none.so: an EGL vendor library for libglvnd that offers displays and no OpenGL at all. The web
// view helper points WebKit's processes at it (through libglvnd's __EGL_VENDOR_LIBRARY_FILENAMES, see main.cpp) when
// pages are drawn in software.
//
// Why: drawing in software, WebKit never draws with OpenGL, but both its UI process (the helper) and its web process
// still open an EGL display when the first page loads, and the web process ends itself when none can be opened. With
// the system's EGL that loads Mesa's driver, which links LLVM: some 40 MB of memory across the two processes (LLVM's
// relocated data and the pages its start-up touches) and 150-200 ms before the first page can load. Here a display
// can be opened and initialised (EGL 1.5, no display extensions) but has no configurations, so no context or surface
// can be made: WebKit finds no OpenGL and keeps to the software path it was already on. (WebKit 2.50 asks for the
// client extensions, a display of the X11 or the surfaceless platform, its initialisation and its extensions, and
// nothing more.)
//
// Every function may be called on any thread; the library keeps no state but the last error of each thread.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace
{
thread_local EGLint lastError = EGL_SUCCESS;

// One display per platform: the native display does not matter, as nothing is ever drawn.
struct Display
{
    EGLenum platform;
};
Display surfaceless{EGL_PLATFORM_SURFACELESS_MESA};
Display x11{EGL_PLATFORM_X11_KHR};

bool isOurs(EGLDisplay dpy)
{
    return dpy == &surfaceless || dpy == &x11;
}

EGLBoolean fail(EGLint error)
{
    lastError = error;
    return EGL_FALSE;
}

EGLBoolean succeed()
{
    lastError = EGL_SUCCESS;
    return EGL_TRUE;
}

// A call about something that cannot exist here (a configuration, surface, context, sync or image): its error, or
// EGL_BAD_DISPLAY for a display that is not ours, and the call's "none".
template <typename T>
T refuse(EGLDisplay dpy, EGLint error, T none)
{
    lastError = isOurs(dpy) ? error : EGL_BAD_DISPLAY;
    return none;
}

// A call about a display: EGL_BAD_DISPLAY unless it is one of ours.
#define QB_CHECK_DISPLAY(dpy)                                                                                          \
    if (!isOurs(dpy)) return fail(EGL_BAD_DISPLAY)

EGLDisplay getPlatformDisplay(EGLenum platform, void*, const EGLAttrib*)
{
    switch (platform)
    {
        case EGL_PLATFORM_SURFACELESS_MESA:
            return &surfaceless;
        case EGL_PLATFORM_X11_KHR:
        case EGL_NONE:
            return &x11; // eglGetDisplay: the default display
        default:
            return EGL_NO_DISPLAY;
    }
}

EGLBoolean getSupportsApi(EGLenum api)
{
    return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API;
}

const char* getVendorString(int name)
{
    return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS
               ? "EGL_KHR_platform_x11 EGL_EXT_platform_x11 EGL_MESA_platform_surfaceless"
               : nullptr;
}

// --- EGL 1.5 ---------------------------------------------------------------------------------------------------------

EGLint EGLAPIENTRY getError()
{
    const EGLint e = lastError;
    lastError = EGL_SUCCESS;
    return e;
}

EGLBoolean EGLAPIENTRY initialize(EGLDisplay dpy, EGLint* major, EGLint* minor)
{
    QB_CHECK_DISPLAY(dpy);
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 5;
    return succeed();
}

EGLBoolean EGLAPIENTRY terminate(EGLDisplay dpy)
{
    QB_CHECK_DISPLAY(dpy);
    return succeed();
}

const char* EGLAPIENTRY queryString(EGLDisplay dpy, EGLint name)
{
    // The client extensions (libglvnd merges them with its own and the other vendors').
    if (dpy == EGL_NO_DISPLAY && name == EGL_EXTENSIONS)
    {
        lastError = EGL_SUCCESS;
        return "EGL_EXT_platform_base EGL_EXT_client_extensions EGL_KHR_platform_x11 EGL_EXT_platform_x11 "
               "EGL_MESA_platform_surfaceless";
    }
    if (!isOurs(dpy))
    {
        lastError = EGL_BAD_DISPLAY;
        return nullptr;
    }
    lastError = EGL_SUCCESS;
    switch (name)
    {
        case EGL_VENDOR:
            return "Quillbrae (no OpenGL)";
        case EGL_VERSION:
            return "1.5";
        case EGL_EXTENSIONS:
            return "";
        case EGL_CLIENT_APIS:
            return "OpenGL_ES OpenGL";
        default:
            lastError = EGL_BAD_PARAMETER;
            return nullptr;
    }
}

EGLBoolean EGLAPIENTRY getConfigs(EGLDisplay dpy, EGLConfig*, EGLint, EGLint* count)
{
    QB_CHECK_DISPLAY(dpy);
    if (count == nullptr) return fail(EGL_BAD_PARAMETER);
    *count = 0;
    return succeed();
}

EGLBoolean EGLAPIENTRY chooseConfig(EGLDisplay dpy, const EGLint*, EGLConfig*, EGLint, EGLint* count)
{
    QB_CHECK_DISPLAY(dpy);
    if (count == nullptr) return fail(EGL_BAD_PARAMETER);
    *count = 0;
    return succeed();
}

EGLBoolean EGLAPIENTRY getConfigAttrib(EGLDisplay dpy, EGLConfig, EGLint, EGLint*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_FALSE);
}

EGLSurface EGLAPIENTRY createWindowSurface(EGLDisplay dpy, EGLConfig, EGLNativeWindowType, const EGLint*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY createPbufferSurface(EGLDisplay dpy, EGLConfig, const EGLint*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY createPixmapSurface(EGLDisplay dpy, EGLConfig, EGLNativePixmapType, const EGLint*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY createPbufferFromClientBuffer(EGLDisplay dpy, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY createPlatformWindowSurface(EGLDisplay dpy, EGLConfig, void*, const EGLAttrib*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY createPlatformPixmapSurface(EGLDisplay dpy, EGLConfig, void*, const EGLAttrib*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLBoolean EGLAPIENTRY destroySurface(EGLDisplay dpy, EGLSurface)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY querySurface(EGLDisplay dpy, EGLSurface, EGLint, EGLint*)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY surfaceAttrib(EGLDisplay dpy, EGLSurface, EGLint, EGLint)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY bindTexImage(EGLDisplay dpy, EGLSurface, EGLint)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY releaseTexImage(EGLDisplay dpy, EGLSurface, EGLint)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY swapBuffers(EGLDisplay dpy, EGLSurface)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY copyBuffers(EGLDisplay dpy, EGLSurface, EGLNativePixmapType)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY swapInterval(EGLDisplay dpy, EGLint)
{
    return refuse(dpy, EGL_BAD_SURFACE, EGL_FALSE); // no surface is ever current
}

EGLBoolean EGLAPIENTRY bindApi(EGLenum api)
{
    return getSupportsApi(api) ? succeed() : fail(EGL_BAD_PARAMETER);
}

EGLenum EGLAPIENTRY queryApi()
{
    return EGL_OPENGL_ES_API;
}

EGLContext EGLAPIENTRY createContext(EGLDisplay dpy, EGLConfig, EGLContext, const EGLint*)
{
    return refuse(dpy, EGL_BAD_CONFIG, EGL_NO_CONTEXT);
}

EGLBoolean EGLAPIENTRY destroyContext(EGLDisplay dpy, EGLContext)
{
    return refuse(dpy, EGL_BAD_CONTEXT, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY queryContext(EGLDisplay dpy, EGLContext, EGLint, EGLint*)
{
    return refuse(dpy, EGL_BAD_CONTEXT, EGL_FALSE);
}

// Releasing (no context, no surfaces) is the only change of current context there can be.
EGLBoolean EGLAPIENTRY makeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context)
{
    QB_CHECK_DISPLAY(dpy);
    if (context != EGL_NO_CONTEXT) return fail(EGL_BAD_CONTEXT);
    if (draw != EGL_NO_SURFACE || read != EGL_NO_SURFACE) return fail(EGL_BAD_MATCH);
    return succeed();
}

EGLBoolean EGLAPIENTRY waitClient()
{
    return succeed();
}

EGLBoolean EGLAPIENTRY waitGl()
{
    return succeed();
}

EGLBoolean EGLAPIENTRY waitNative(EGLint)
{
    return succeed();
}

EGLBoolean EGLAPIENTRY releaseThread()
{
    return succeed();
}

EGLSync EGLAPIENTRY createSync(EGLDisplay dpy, EGLenum, const EGLAttrib*)
{
    return refuse(dpy, EGL_BAD_MATCH, EGL_NO_SYNC); // there is never a current context
}

EGLBoolean EGLAPIENTRY destroySync(EGLDisplay dpy, EGLSync)
{
    return refuse(dpy, EGL_BAD_PARAMETER, EGL_FALSE);
}

EGLint EGLAPIENTRY clientWaitSync(EGLDisplay dpy, EGLSync, EGLint, EGLTime)
{
    return refuse(dpy, EGL_BAD_PARAMETER, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY getSyncAttrib(EGLDisplay dpy, EGLSync, EGLint, EGLAttrib*)
{
    return refuse(dpy, EGL_BAD_PARAMETER, EGL_FALSE);
}

EGLBoolean EGLAPIENTRY waitSync(EGLDisplay dpy, EGLSync, EGLint)
{
    return refuse(dpy, EGL_BAD_PARAMETER, EGL_FALSE);
}

EGLImage EGLAPIENTRY createImage(EGLDisplay dpy, EGLContext, EGLenum, EGLClientBuffer, const EGLAttrib*)
{
    return refuse(dpy, EGL_BAD_PARAMETER, EGL_NO_IMAGE);
}

EGLBoolean EGLAPIENTRY destroyImage(EGLDisplay dpy, EGLImage)
{
    return refuse(dpy, EGL_BAD_PARAMETER, EGL_FALSE);
}

struct Entry
{
    const char* name;
    void* function;
};

#define QB_ENTRY(name, function)                                                                                       \
    {                                                                                                                  \
        name, reinterpret_cast<void*>(&function)                                                                       \
    }
const Entry entries[] = {
    QB_ENTRY("eglGetError", getError),
    QB_ENTRY("eglInitialize", initialize),
    QB_ENTRY("eglTerminate", terminate),
    QB_ENTRY("eglQueryString", queryString),
    QB_ENTRY("eglGetConfigs", getConfigs),
    QB_ENTRY("eglChooseConfig", chooseConfig),
    QB_ENTRY("eglGetConfigAttrib", getConfigAttrib),
    QB_ENTRY("eglCreateWindowSurface", createWindowSurface),
    QB_ENTRY("eglCreatePbufferSurface", createPbufferSurface),
    QB_ENTRY("eglCreatePixmapSurface", createPixmapSurface),
    QB_ENTRY("eglCreatePbufferFromClientBuffer", createPbufferFromClientBuffer),
    QB_ENTRY("eglCreatePlatformWindowSurface", createPlatformWindowSurface),
    QB_ENTRY("eglCreatePlatformPixmapSurface", createPlatformPixmapSurface),
    QB_ENTRY("eglDestroySurface", destroySurface),
    QB_ENTRY("eglQuerySurface", querySurface),
    QB_ENTRY("eglSurfaceAttrib", surfaceAttrib),
    QB_ENTRY("eglBindTexImage", bindTexImage),
    QB_ENTRY("eglReleaseTexImage", releaseTexImage),
    QB_ENTRY("eglSwapBuffers", swapBuffers),
    QB_ENTRY("eglCopyBuffers", copyBuffers),
    QB_ENTRY("eglSwapInterval", swapInterval),
    QB_ENTRY("eglBindAPI", bindApi),
    QB_ENTRY("eglQueryAPI", queryApi),
    QB_ENTRY("eglCreateContext", createContext),
    QB_ENTRY("eglDestroyContext", destroyContext),
    QB_ENTRY("eglQueryContext", queryContext),
    QB_ENTRY("eglMakeCurrent", makeCurrent),
    QB_ENTRY("eglWaitClient", waitClient),
    QB_ENTRY("eglWaitGL", waitGl),
    QB_ENTRY("eglWaitNative", waitNative),
    QB_ENTRY("eglReleaseThread", releaseThread),
    QB_ENTRY("eglCreateSync", createSync),
    QB_ENTRY("eglDestroySync", destroySync),
    QB_ENTRY("eglClientWaitSync", clientWaitSync),
    QB_ENTRY("eglGetSyncAttrib", getSyncAttrib),
    QB_ENTRY("eglWaitSync", waitSync),
    QB_ENTRY("eglCreateImage", createImage),
    QB_ENTRY("eglDestroyImage", destroyImage),
};
#undef QB_ENTRY

void* getProcAddress(const char* name)
{
    for (const auto& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr; // no extension functions, and no OpenGL
}

void* getDispatchAddress(const char*)
{
    return nullptr;
}

void setDispatchIndex(const char*, int) {}

} // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports*,
                                                                        __EGLvendorInfo*, __EGLapiImports* imports)
{
    if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
    imports->getPlatformDisplay = getPlatformDisplay;
    imports->getSupportsAPI = getSupportsApi;
    imports->getVendorString = getVendorString;
    imports->getProcAddress = getProcAddress;
    imports->getDispatchAddress = getDispatchAddress;
    imports->setDispatchIndex = setDispatchIndex;
    return EGL_TRUE;
}
