// The VST3 binary's loader of shared libraries: the program is linked with --wrap=dlopen (cmake/vst3.cmake), so every
// dlopen made by the code in this binary (JUCE's among it) comes here first. The X libraries (which JUCE loads by name
// when it sets up its window system: libX11, and libXext, through which it would reach libX11's functions too) are
// refused until an editor is wanted (QbShell/DisplayGate.h); everything else, and the X libraries after that, are
// loaded as asked.
#include "QbShell/DisplayGate.h"

#include <cstring>
#include <dlfcn.h>

extern "C" void* __real_dlopen(const char* file, int mode);

extern "C" void* __wrap_dlopen(const char* file, int mode)
{
    if (file != nullptr)
    {
        const char* slash = std::strrchr(file, '/');
        const char* name = slash != nullptr ? slash + 1 : file;
        if (std::strncmp(name, "libX", 4) == 0 && !qb::displayGate::mayLoadXLibrary()) return nullptr;
    }
    return __real_dlopen(file, mode);
}
