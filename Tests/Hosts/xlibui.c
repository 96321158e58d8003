/* qb_xlibui: a plain Xlib LV2 host that opens a plugin's X11 UI in a window of its own, again and again, with no window
 * manager needed and Xlib's default error handler in place: any X error the plugin's UI causes ends the host, as it
 * would end such a host in use ("X Error of failed request: ..." on stderr, status 1).
 *
 *   qb_xlibui BUNDLE_DIR OPENINGS [--count]
 *
 * The first plugin of the bundle is instantiated (48 kHz) and its first UI opened OPENINGS times, each time idled for
 * 40 calls 25 ms apart (with the host's X events read meanwhile), then closed. With --count an error handler counts the
 * errors instead, and their number is printed at the end ("x errors: N").
 *
 * Exit status: 0 done, 1 an X error (without --count) or a failure, printed; 2 usage. */
#define _DEFAULT_SOURCE // strdup, usleep
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int errors = 0;

static int countError(Display* display, XErrorEvent* event)
{
    (void)display;
    fprintf(stderr, "x error %d (request %d.%d)\n", event->error_code, event->request_code, event->minor_code);
    ++errors;
    return 0;
}

static char* uris[256];
static int numUris = 0;

static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    (void)handle;
    for (int i = 0; i < numUris; ++i)
        if (strcmp(uris[i], uri) == 0) return (LV2_URID)(i + 1);
    if (numUris == 256) return 0;
    uris[numUris] = strdup(uri);
    return (LV2_URID)++numUris;
}

static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void)handle;
    return urid >= 1 && (int)urid <= numUris ? uris[urid - 1] : NULL;
}

static void writeControl(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    (void)controller, (void)port, (void)size, (void)protocol, (void)buffer;
}

static void pumpHostEvents(Display* display)
{
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
    }
}

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: qb_xlibui BUNDLE_DIR OPENINGS [--count]\n");
        return 2;
    }
    const int openings = atoi(argv[2]);
    const int counting = argc > 3 && strcmp(argv[3], "--count") == 0;

    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
    {
        fprintf(stderr, "qb_xlibui: cannot open the display\n");
        return 1;
    }
    if (counting) XSetErrorHandler(countError);

    LilvWorld* world = lilv_world_new();
    char bundleUri[4096];
    snprintf(bundleUri, sizeof bundleUri, "file://%s/", argv[1]);
    LilvNode* bundle = lilv_new_uri(world, bundleUri);
    lilv_world_load_bundle(world, bundle);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LilvIter* first = lilv_plugins_begin(plugins);
    if (lilv_plugins_is_end(plugins, first))
    {
        fprintf(stderr, "qb_xlibui: no plugin in %s\n", argv[1]);
        return 1;
    }
    const LilvPlugin* plugin = lilv_plugins_get(plugins, first);

    LV2_URID_Map map = {NULL, mapUri};
    LV2_URID_Unmap unmap = {NULL, unmapUri};
    const LV2_Feature mapFeature = {LV2_URID__map, &map};
    const LV2_Feature unmapFeature = {LV2_URID__unmap, &unmap};
    const LV2_Feature* pluginFeatures[] = {&mapFeature, &unmapFeature, NULL};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000.0, pluginFeatures);
    if (instance == NULL)
    {
        fprintf(stderr, "qb_xlibui: the plugin did not instantiate\n");
        return 1;
    }

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    LilvIter* u = lilv_uis_begin(uis);
    if (lilv_uis_is_end(uis, u))
    {
        fprintf(stderr, "qb_xlibui: the plugin has no UI\n");
        return 1;
    }
    const LilvUI* ui = lilv_uis_get(uis, u);
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), NULL);
    void* library = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    LV2UI_DescriptorFunction descriptors = library ? (LV2UI_DescriptorFunction)dlsym(library, "lv2ui_descriptor") : NULL;
    const LV2UI_Descriptor* descriptor = NULL;
    const char* uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
    for (uint32_t i = 0; descriptors != NULL && (descriptor = descriptors(i)) != NULL; ++i)
        if (strcmp(descriptor->URI, uiUri) == 0) break;
    if (descriptor == NULL)
    {
        fprintf(stderr, "qb_xlibui: no UI descriptor in %s (%s)\n", binary, dlerror());
        return 1;
    }
    const LV2UI_Idle_Interface* idle =
        descriptor->extension_data ? (const LV2UI_Idle_Interface*)descriptor->extension_data(LV2_UI__idleInterface) : NULL;

    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 560, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    const LV2_Feature parentFeature = {LV2_UI__parent, (void*)(uintptr_t)parent};
    const LV2_Feature accessFeature = {LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance)};
    const LV2_Feature idleFeature = {LV2_UI__idleInterface, NULL};
    const LV2_Feature* uiFeatures[] = {&mapFeature, &unmapFeature, &parentFeature, &accessFeature, &idleFeature, NULL};
    const char* bundlePath = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), NULL);
    for (int opening = 0; opening < openings; ++opening)
    {
        LV2UI_Widget widget = NULL;
        LV2UI_Handle handle =
            descriptor->instantiate(descriptor, lilv_node_as_uri(lilv_plugin_get_uri(plugin)), bundlePath, writeControl,
                                    NULL, &widget, uiFeatures);
        if (handle == NULL)
        {
            fprintf(stderr, "qb_xlibui: the UI did not instantiate (opening %d)\n", opening + 1);
            return 1;
        }
        for (int i = 0; i < 40; ++i)
        {
            if (idle != NULL) idle->idle(handle);
            pumpHostEvents(display);
            usleep(25000);
        }
        descriptor->cleanup(handle);
        XSync(display, False);
        pumpHostEvents(display);
    }
    printf("opened %d times\n", openings);
    if (counting) printf("x errors: %d\n", errors);

    lilv_instance_free(instance);
    lilv_uis_free(uis);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    return 0;
}
